#include "UxFakeNSAlertViewController.h"

#include "UxButton.h"

namespace {

using Role = UxDialogViewController::Role;

// Escape keeps the download going, as Return does: a stray key press must never throw away
// a download, so cancelling it takes a deliberate Tab to its button.
QList<UxDialogViewController::ButtonInfo> Buttons() {
  return {
      {QStringLiteral("btnContinue"), QStringLiteral("CancelDownloadMsgBtnContinue"),
       QStringLiteral("[downloader] nsalrt install."), UxFakeNSAlertViewController::kResultContinue,
       Role::kDefaultAndCancel},
      {QStringLiteral("btnCancel"), QStringLiteral("CancelDownloadMsgBtnCancel"),
       QStringLiteral("[downloader] nsalrt cancel."), UxFakeNSAlertViewController::kResultCancel,
       Role::kPlain},
  };
}

}  // namespace

UxFakeNSAlertViewController::UxFakeNSAlertViewController(QWidget* parent)
    : UxDialogViewController(QStringLiteral("CancelDownloadMsgTitle"), Buttons(), parent) {
  viewDidLoad(FontRules());
}

QList<UxDialogViewController::FontRule> UxFakeNSAlertViewController::FontRules() {
  // Longer translations get a smaller title so it stays on its line.
  static const std::pair<const char*, int> kTitleSizes[] = {
      {"nl", 10}, {"th", 13}, {"it", 12}, {"ja", 11}, {"sv", 13}, {"fil", 9},
      {"uk", 11}, {"ru", 12}, {"fi", 12}, {"tr", 9},  {"pl", 12}, {"fr", 11},
      {"de", 12}, {"ms", 12}, {"id", 12}, {"es", 10}, {"ko", 12},
  };
  QList<FontRule> rules;
  for (const auto& [language, size] : kTitleSizes) {
    rules.append({QString::fromLatin1(language), QStringLiteral("msgTitle"), size});
  }
  rules.append({QStringLiteral("ru"), QStringLiteral("btnContinue"), 11});
  rules.append({QStringLiteral("ru"), QStringLiteral("btnCancel"), 11});
  return rules;
}

UxButton* UxFakeNSAlertViewController::btnContinue() const {
  return button(QStringLiteral("btnContinue"));
}

UxButton* UxFakeNSAlertViewController::btnCancel() const {
  return button(QStringLiteral("btnCancel"));
}

void UxFakeNSAlertViewController::confirmBtn() { pressButton(0); }

void UxFakeNSAlertViewController::cancelBtn() { pressButton(1); }
