#pragma once

#include <QWidget>

// Whether a control shows its keyboard focus ring. The ring marks focus the user moved with
// the keyboard (Tab, Shift+Tab, the arrow keys between buttons, a shortcut); focus that a click
// or the program gave shows none, so a window that opens with its default button focused, or a
// button that was clicked, is drawn as before. A window that loses and regains activation gives
// the ring back as it was.
//
// The control forwards its focus events here and asks isVisible() when it paints.
// Used on the GUI thread.
class UxFocusRing {
 public:
  void focusIn(Qt::FocusReason reason) {
    switch (reason) {
      case Qt::TabFocusReason:
      case Qt::BacktabFocusReason:
      case Qt::ShortcutFocusReason:
        fromKeyboard_ = true;
        break;
      case Qt::ActiveWindowFocusReason:
        break;
      default:
        fromKeyboard_ = false;
        break;
    }
  }

  void focusOut(Qt::FocusReason reason) {
    if (reason != Qt::ActiveWindowFocusReason) fromKeyboard_ = false;
  }

  // True while `widget` holds focus the keyboard gave it.
  bool isVisible(const QWidget& widget) const { return fromKeyboard_ && widget.hasFocus(); }

 private:
  bool fromKeyboard_ = false;
};
