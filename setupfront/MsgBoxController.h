#pragma once

#include "UxDialogController.h"

class MsgBoxViewController;

// The already-installed message box. The caller sets the body text, shows window() as a sheet
// over the main window, and gets 1 (Install), 2 (Open) or 3 (Cancel) in the sheet's
// completion handler.
//
// Lives on the GUI thread.
class MsgBoxController : public UxDialogController {
  Q_OBJECT

 public:
  explicit MsgBoxController(QObject* parent = nullptr);

  MsgBoxViewController* msgBoxViewController();
  void setTextContent(const QString& text);

 protected:
  UxDialogViewController* makeViewController() override;
};
