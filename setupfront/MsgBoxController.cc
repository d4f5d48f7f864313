/*
 * Makes the already-installed box's panel through the dialog base's factory hook, then reaches it
 * again by casting the base's content view controller back to set its body text.
 */
#include "MsgBoxController.h"

#include "MsgBoxViewController.h"

MsgBoxController::MsgBoxController(QObject* parent) : UxDialogController(parent) {}

UxDialogViewController* MsgBoxController::makeViewController() { return new MsgBoxViewController; }

MsgBoxViewController* MsgBoxController::msgBoxViewController() {
  return static_cast<MsgBoxViewController*>(contentViewController());
}

void MsgBoxController::setTextContent(const QString& text) {
  msgBoxViewController()->setContentText(text);
}
