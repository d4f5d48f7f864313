#include "UxBorderView.h"

#include <QPainter>

UxBorderView::UxBorderView(const QColor& color, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), color_(color), radius_(cornerRadius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

void UxBorderView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color_, 1));
  painter.setBrush(Qt::NoBrush);
  // Half a point in, so the 1-point line lies on whole pixels.
  const QRectF edge = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.drawRoundedRect(edge, radius_ - 0.5, radius_ - 0.5);
}
