/*
 * Draws one page dot as a filled circle and turns pointer entry into self-selection followed by an
 * announcement of the dot's index.
 */
#include "PageIndicatorView.h"

#include "UxAccessible.h"

#include <QPainter>

PageIndicatorView::PageIndicatorView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  setAttribute(Qt::WA_NoSystemBackground);
  InstallUxAccessibility();
}

void PageIndicatorView::setSelect(bool selected) {
  selected_ = selected;
  update();
  emit isSelectedChanged(selected_);
}

QColor PageIndicatorView::fillColor() const {
  // Selected gives opaque RGB 0, 193, 205; otherwise white at 12% alpha.
  return selected_ ? QColor(0, 193, 205) : QColor::fromRgbF(1, 1, 1, 0.12f);
}

void PageIndicatorView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor());
  // The ellipse fills the whole widget, so the controller's square 6 by 6 frame draws a circle.
  painter.drawEllipse(QRectF(rect()));
}

void PageIndicatorView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Like the rest of the window, the dots answer the pointer only while the window is active.
  if (!window()->isActiveWindow()) return;
  // It selects itself before announcing, so the highlight has already moved when mouseEntered is
  // emitted.
  setSelect(true);
  emit mouseEntered(itemIndex_);
}
