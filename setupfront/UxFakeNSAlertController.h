#pragma once

#include "UxDialogController.h"

class UxFakeNSAlertViewController;

// The cancel-download confirmation, drawn in the installer's own style. The caller sets the
// body text, shows window() as a sheet over the main window, and gets 1 (Continue) or
// 2 (Cancel) in the sheet's completion handler.
//
// Lives on the GUI thread.
class UxFakeNSAlertController : public UxDialogController {
  Q_OBJECT

 public:
  explicit UxFakeNSAlertController(QObject* parent = nullptr);

  UxFakeNSAlertViewController* fakeNSAlertViewController();
  void setContentStr(const QString& text);

 protected:
  UxDialogViewController* makeViewController() override;
};
