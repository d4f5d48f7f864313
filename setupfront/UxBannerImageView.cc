/*
 * Paints one image over a dark fill so that it covers the whole widget. setImage stores the image
 * and schedules a repaint, and paintEvent places it with CoverRect, cropping whatever falls
 * outside.
 */
#include "UxBannerImageView.h"

#include <QPainter>

UxBannerImageView::UxBannerImageView(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel first, so Qt need not clear the background before painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void UxBannerImageView::setImage(const QImage& image) {
  image_ = image;
  update();
}

QRectF UxBannerImageView::CoverRect(const QSizeF& imageSize, const QRectF& bounds) {
  if (imageSize.isEmpty()) return bounds;
  // Expanding keeps the aspect and covers both sides. For example, 200x100 into 100x100 stays
  // 200x100; centred, 50 is cut off on each side.
  const QSizeF scaled = imageSize.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
  QRectF target(QPointF(), scaled);
  target.moveCenter(bounds.center());
  return target;
}

void UxBannerImageView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(27, 27, 28));
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(CoverRect(image_.size(), rect()), image_);
}
