/*
 * Turns off the real scroll bars and lays an overlay scroller over the right edge of the viewport,
 * fed by the vertical scroll bar and kept on top. Resizes re-place the scroller, wheel events
 * reveal it, and the pointer entering or leaving the view tells it whether to stay shown.
 */
#include "UxOverlayScrollView.h"

#include <QEvent>
#include <QScrollBar>

#include "UxOverlayScroller.h"

UxOverlayScrollView::UxOverlayScrollView(QWidget* parent)
    : QScrollArea(parent), scroller_(new UxOverlayScroller(verticalScrollBar(), this)) {
  // The real scroll bars stay hidden but keep the range and position; the overlay mirrors them.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  placeScroller();
}

void UxOverlayScrollView::placeScroller() {
  const QRect area = viewport()->geometry();
  // Aligned to the viewport's right edge: a viewport 400 wide at x 0 puts the 12-wide scroller at
  // x 388 to 399.
  scroller_->setGeometry(area.right() + 1 - UxOverlayScroller::kWidth, area.top(),
                         UxOverlayScroller::kWidth, area.height());
  scroller_->raise();
}

void UxOverlayScrollView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  placeScroller();
}

bool UxOverlayScrollView::viewportEvent(QEvent* event) {
  // A wheel event reveals the scroller even when the value is already at an end and does not
  // change.
  if (event->type() == QEvent::Wheel) scroller_->reveal();
  return QScrollArea::viewportEvent(event);
}

void UxOverlayScrollView::enterEvent(QEnterEvent* event) {
  scroller_->setPointerInside(true);
  QScrollArea::enterEvent(event);
}

void UxOverlayScrollView::leaveEvent(QEvent* event) {
  scroller_->setPointerInside(false);
  QScrollArea::leaveEvent(event);
}
