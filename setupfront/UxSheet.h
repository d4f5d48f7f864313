#pragma once

#include <QWidget>

#include <functional>

// Sheets: a window shown over a parent window that blocks input to that parent (window-modal)
// until the sheet ends with a result code, which goes to the completion handler given when the
// sheet began. A window that is not attached as a sheet cannot be ended as one.
//
// All calls on the GUI thread.
class UxSheet {
 public:
  using Completion = std::function<void(int code)>;

  // Attaches `sheet` to `parentWindow`, centres it over the parent and shows it. Returns false,
  // changing nothing, when `sheet` is already attached or either window is missing.
  static bool Begin(QWidget* parentWindow, QWidget* sheet, Completion completion);

  // The window `sheet` is attached to, or nullptr when it is not shown as a sheet.
  static QWidget* ParentOf(const QWidget* sheet);

  // Hides `sheet`, releases its parent and hands `code` to the completion handler. Returns
  // false, doing nothing, when `sheet` is not attached.
  static bool End(QWidget* sheet, int code);
};
