#pragma once

#include <QWidget>

// A top-level window that is always borderless: whatever window flags the creator asks for, it
// gets no system frame or title bar, and its background is left to its content so that rounded
// panels show their corners.
//
// Lives on the GUI thread.
class BorderlessWindow : public QWidget {
  Q_OBJECT

 public:
  // `requestedFlags` is accepted so the window can stand wherever a framed one could, and is
  // ignored.
  explicit BorderlessWindow(QWidget* parent = nullptr, Qt::WindowFlags requestedFlags = {});

  static constexpr Qt::WindowFlags kFlags = Qt::Window | Qt::FramelessWindowHint;
};
