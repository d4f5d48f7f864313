/*
 * Keeps the latest valid frame from a watched video sink and paints it scaled to cover the view
 * over a dark fill. The frame is converted to an image on each paint. Switching to another sink
 * first drops the connections to the old one.
 */
#include "UxPlayerView.h"

#include <QPainter>

#include "UxBannerImageView.h"

UxPlayerView::UxPlayerView(QWidget* parent) : QWidget(parent) {
  // paintEvent fills every pixel itself, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void UxPlayerView::setVideoSink(QVideoSink* sink) {
  if (sink_) disconnect(sink_, nullptr, this, nullptr);
  sink_ = sink;
  if (sink_) connect(sink_, &QVideoSink::videoFrameChanged, this, &UxPlayerView::onFrame);
}

void UxPlayerView::onFrame(const QVideoFrame& frame) {
  // Invalid frames are skipped, so the last good frame stays on screen.
  if (!frame.isValid()) return;
  frame_ = frame;
  update();
  emit frameShown();
}

QImage UxPlayerView::currentImage() const { return frame_.isValid() ? frame_.toImage() : QImage(); }

void UxPlayerView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(27, 27, 28));
  const QImage image = currentImage();
  if (image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(UxBannerImageView::CoverRect(image.size(), rect()), image);
}
