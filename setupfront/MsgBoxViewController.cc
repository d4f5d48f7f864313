/*
 * Sets up the already-installed panel by handing the dialog base a title key and three button
 * descriptions, then applying per-language font sizes. The accessors look buttons up by the object
 * names given in Buttons(), and the slots press them by position.
 */
#include "MsgBoxViewController.h"

#include "UxButton.h"

namespace {

using Role = UxDialogViewController::Role;

// Each entry carries the button's object name (what button() looks up), its string key, its log
// line, the result the sheet ends with, and its role.
QList<UxDialogViewController::ButtonInfo> Buttons() {
  return {
      {QStringLiteral("btnInstall"), QStringLiteral("CheckInstalledMsgBtnInstall"),
       QStringLiteral("[downloader] msgbox install."), MsgBoxViewController::kResultInstall,
       Role::kDefault},
      {QStringLiteral("btnOpen"), QStringLiteral("CheckInstalledMsgBtnOpen"),
       QStringLiteral("[downloader] msgbox launch."), MsgBoxViewController::kResultOpen,
       Role::kPlain},
      {QStringLiteral("btnCancel"), QStringLiteral("CheckInstalledMsgBtnCancel"),
       QStringLiteral("[downloader] msgbox cancel."), MsgBoxViewController::kResultCancel,
       Role::kCancel},
  };
}

}  // namespace

MsgBoxViewController::MsgBoxViewController(QWidget* parent)
    : UxDialogViewController(QStringLiteral("CheckInstalledMsgTitle"), Buttons(), parent) {
  viewDidLoad(FontRules());
}

// Only Install is resized, and only for these three language codes.
QList<UxDialogViewController::FontRule> MsgBoxViewController::FontRules() {
  return {
      {QStringLiteral("el"), QStringLiteral("btnInstall"), 10},
      {QStringLiteral("ja"), QStringLiteral("btnInstall"), 11},
      {QStringLiteral("ru"), QStringLiteral("btnInstall"), 11},
  };
}

UxButton* MsgBoxViewController::btnInstall() const { return button(QStringLiteral("btnInstall")); }

UxButton* MsgBoxViewController::btnOpen() const { return button(QStringLiteral("btnOpen")); }

UxButton* MsgBoxViewController::btnCancel() const { return button(QStringLiteral("btnCancel")); }

// 0, 1 and 2 are the positions of Install, Open and Cancel in Buttons().
void MsgBoxViewController::installBtn() { pressButton(0); }

void MsgBoxViewController::launchBtn() { pressButton(1); }

void MsgBoxViewController::cancelBtn() { pressButton(2); }
