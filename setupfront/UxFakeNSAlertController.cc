/*
 * Makes the panel for the cancel-download confirmation and gives callers typed access to it.
 * setContentStr builds the window on first use and passes the text on to the panel.
 */
#include "UxFakeNSAlertController.h"

#include "UxFakeNSAlertViewController.h"

UxFakeNSAlertController::UxFakeNSAlertController(QObject* parent) : UxDialogController(parent) {}

UxDialogViewController* UxFakeNSAlertController::makeViewController() {
  return new UxFakeNSAlertViewController;
}

UxFakeNSAlertViewController* UxFakeNSAlertController::fakeNSAlertViewController() {
  // The cast holds because makeViewController here makes only UxFakeNSAlertViewController.
  return static_cast<UxFakeNSAlertViewController*>(contentViewController());
}

void UxFakeNSAlertController::setContentStr(const QString& text) {
  fakeNSAlertViewController()->setContentText(text);
}
