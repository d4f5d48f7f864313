/*
 * Creates the language box's window lazily: the first call to window() or
 * multiLangViewController() builds both, and the stored path and delegate are handed to the view
 * controller then.
 */
#include "MultiLangBoxController.h"

#include <QVBoxLayout>

#include "BorderlessWindow.h"
#include "MultiLangViewController.h"

MultiLangBoxController::MultiLangBoxController(MainWindowViewDelegateForMultiLangBox* delegate,
                                               QObject* parent)
    : QObject(parent), mainWindowViewMultiLangDelegate_(delegate) {}

// The window has no parent, so it is deleted here; the QPointer yields null if it was already
// destroyed.
MultiLangBoxController::~MultiLangBoxController() { delete window_.data(); }

void MultiLangBoxController::setAppPath(const QString& path) {
  appPath_ = path;
  // Once the view exists, the new path must reach it too.
  if (multiLangViewController_) multiLangViewController_->setAppPath(path);
}

BorderlessWindow* MultiLangBoxController::window() {
  if (!window_) windowDidLoad();
  return window_;
}

MultiLangViewController* MultiLangBoxController::multiLangViewController() {
  // Called only for its side effect of creating the window and view.
  window();
  return multiLangViewController_;
}

void MultiLangBoxController::windowDidLoad() {
  window_ = new BorderlessWindow;
  window_->setObjectName(QStringLiteral("MultiLangBoxController"));
  multiLangViewController_ =
      new MultiLangViewController(mainWindowViewMultiLangDelegate_, appPath_, window_);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(multiLangViewController_);
  // The title label was filled by the view's constructor, so it already holds the localized title.
  window_->setWindowTitle(multiLangViewController_->titleText()->text());
}
