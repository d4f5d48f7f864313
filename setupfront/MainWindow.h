#pragma once

#include <QPoint>
#include <functional>

#include "BorderlessWindow.h"

class QAbstractButton;

// The installer's main window: borderless and rounded, with its own close, minimise and zoom
// buttons at the top left and a title strip that moves the window when dragged.
//
// A close by the user (button, keyboard, window system) first asks `shouldClose`; a close
// the flow has already decided on goes through closeWithoutAsking().
//
// Lives on the GUI thread.
class MainWindow : public BorderlessWindow {
  Q_OBJECT

 public:
  // Height of the strip at the top that holds the buttons and the title.
  static constexpr int kTitleBarHeight = 40;
  static constexpr qreal kCornerRadius = 10;

  explicit MainWindow(QWidget* parent = nullptr);

  void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
  void closeWithoutAsking();

  QAbstractButton* closeButton() const { return closeButton_; }
  QAbstractButton* miniaturizeButton() const { return miniaturizeButton_; }
  QAbstractButton* zoomButton() const { return zoomButton_; }

 signals:
  // The window closed (it was allowed to).
  void closed();
  // The user asked to quit the application from this window.
  void quitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void relayoutWindowButtons();

  std::function<bool()> shouldClose_;
  bool closingWithoutAsking_ = false;
  QAbstractButton* closeButton_ = nullptr;
  QAbstractButton* miniaturizeButton_ = nullptr;
  QAbstractButton* zoomButton_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};
