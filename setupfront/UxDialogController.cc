/*
 * Builds, on first demand, a borderless window holding only the subclass's panel, with the window
 * locked to the panel's size. Both window() and contentViewController() trigger the build. The
 * title is read from the panel's title label, so the panel must have its texts loaded when
 * makeViewController returns.
 */
#include "UxDialogController.h"

#include <QVBoxLayout>

#include "BorderlessWindow.h"
#include "UxDialogViewController.h"

UxDialogController::UxDialogController(QObject* parent) : QObject(parent) {}

// QPointer is null if the window was already deleted elsewhere, and deleting null does nothing.
UxDialogController::~UxDialogController() { delete window_.data(); }

BorderlessWindow* UxDialogController::window() {
  if (!window_) windowDidLoad();
  return window_;
}

UxDialogViewController* UxDialogController::contentViewController() {
  window();
  return viewController_;
}

void UxDialogController::windowDidLoad() {
  window_ = new BorderlessWindow;
  viewController_ = makeViewController();
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  // A fixed-size constraint makes the window take and follow the panel's size hint, for example
  // after body text changes.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(viewController_);
  // Taken after makeViewController, whose panels load their localized title in their constructor.
  window_->setWindowTitle(viewController_->msgTitle()->text());
}
