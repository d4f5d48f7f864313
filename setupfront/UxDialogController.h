#pragma once

#include <QObject>
#include <QPointer>

class BorderlessWindow;
class UxDialogViewController;

// The window side of the installer's small dialogs: a borderless, see-through window whose
// only content is the dialog's panel, sized to it. The window is made on first use and shown
// by the caller as a sheet (UxSheet) over the main window.
//
// Lives on the GUI thread. Owns its window.
class UxDialogController : public QObject {
  Q_OBJECT

 public:
  ~UxDialogController() override;

  // The dialog's window, made with its panel the first time it is asked for.
  BorderlessWindow* window();

 protected:
  explicit UxDialogController(QObject* parent);

  virtual UxDialogViewController* makeViewController() = 0;
  UxDialogViewController* contentViewController();

 private:
  void windowDidLoad();

  QPointer<BorderlessWindow> window_;
  QPointer<UxDialogViewController> viewController_;
};
