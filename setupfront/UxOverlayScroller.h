#pragma once

#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

// A thin scroller drawn over the content of a scroll view. It mirrors a (hidden) QScrollBar,
// takes no layout space, fades in while the pointer is over the view or the content scrolls,
// and fades out again a moment later. Its handle can be dragged.
//
// Lives on the GUI thread, as a child of the scroll view it serves.
class UxOverlayScroller : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 12;
  static constexpr int kIdleHideMs = 900;

  UxOverlayScroller(QScrollBar* bar, QWidget* parent);

  // Fades in, and out again after the idle delay unless the pointer stays over the view.
  void reveal();
  void setPointerInside(bool inside);

  // True while the scroller is fading in or shown; false while fading out or gone.
  bool isRevealed() const { return revealed_; }
  qreal opacity() const { return opacity_; }
  bool hasRange() const { return bar_ && bar_->maximum() > bar_->minimum(); }
  // The handle's rectangle in the scroller's coordinates.
  QRectF handleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void fadeTo(qreal target);
  void onIdle();
  int valueForHandleTop(qreal top) const;

  QPointer<QScrollBar> bar_;
  QVariantAnimation fade_;
  QTimer idle_;
  qreal opacity_ = 0;
  bool revealed_ = false;
  bool pointerInside_ = false;
  bool hovered_ = false;
  bool dragging_ = false;
  qreal dragOffset_ = 0;
};
