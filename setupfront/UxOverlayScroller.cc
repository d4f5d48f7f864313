/*
 * Draws a rounded handle that mirrors a scroll bar's range and value, with an opacity animated
 * between 0 and 1. reveal() fades in and restarts a single-shot idle timer. When the timer fires,
 * the scroller fades out unless the pointer is over the view or the scroller, or a drag is under
 * way. Pressing on the handle starts a drag that maps the pointer's y back to a scroll bar value;
 * pressing elsewhere pages the bar. Hovering or dragging widens and brightens the handle.
 */
#include "UxOverlayScroller.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kFadeMs = 180;
constexpr qreal kMinHandle = 24;
constexpr qreal kInset = 2;

}  // namespace

UxOverlayScroller::UxOverlayScroller(QScrollBar* bar, QWidget* parent)
    : QWidget(parent), bar_(bar) {
  setAttribute(Qt::WA_NoSystemBackground);
  setMouseTracking(true);
  fade_.setDuration(kFadeMs);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toReal();
    update();
  });
  idle_.setSingleShot(true);
  idle_.setInterval(kIdleHideMs);
  connect(&idle_, &QTimer::timeout, this, &UxOverlayScroller::onIdle);
  connect(bar_, &QScrollBar::valueChanged, this, &UxOverlayScroller::reveal);
  // Range changes only repaint; unlike value changes, they do not reveal the scroller.
  connect(bar_, &QScrollBar::rangeChanged, this, qOverload<>(&QWidget::update));
}

void UxOverlayScroller::reveal() {
  if (!hasRange()) return;
  fadeTo(1);
  idle_.start();
}

void UxOverlayScroller::setPointerInside(bool inside) {
  pointerInside_ = inside;
  if (inside) {
    reveal();
  } else if (!dragging_) {
    idle_.start();
  }
}

void UxOverlayScroller::onIdle() {
  if (pointerInside_ || hovered_ || dragging_) return;
  fadeTo(0);
}

void UxOverlayScroller::fadeTo(qreal target) {
  const bool reveal = target > 0;
  // Returns without restarting when the scroller has already settled at the target, so repeated
  // reveals leave a finished fade alone.
  if (reveal == revealed_ && fade_.state() == QAbstractAnimation::Stopped && opacity_ == target) {
    return;
  }
  revealed_ = reveal;
  fade_.stop();
  fade_.setStartValue(opacity_);
  fade_.setEndValue(target);
  fade_.start();
}

QRectF UxOverlayScroller::handleRect() const {
  if (!hasRange()) return {};
  const qreal track = height() - 2 * kInset;
  const qreal span = bar_->maximum() - bar_->minimum();
  const qreal page = std::max(1, bar_->pageStep());
  // The handle length is the page's share of page plus range, at least kMinHandle. E.g. height 300
  // (track 296), range 0..900, page 300: length 296*300/1200 = 74; at value 450, top = 2 +
  // 222*450/900 = 113.
  const qreal length = std::clamp(track * page / (span + page), kMinHandle, track);
  const qreal top = kInset + (track - length) * (bar_->value() - bar_->minimum()) / span;
  const qreal thickness = hovered_ || dragging_ ? 8 : 6;
  return {width() - kInset - thickness, top, thickness, length};
}

int UxOverlayScroller::valueForHandleTop(qreal top) const {
  const QRectF handle = handleRect();
  const qreal travel = height() - 2 * kInset - handle.height();
  // When the handle fills the whole track there is no travel to map, so the value stays at the
  // minimum.
  if (travel <= 0) return bar_->minimum();
  // Inverts the top formula of handleRect; clamping pins a drag past either end to the minimum or
  // maximum.
  const qreal share = std::clamp((top - kInset) / travel, 0.0, 1.0);
  return bar_->minimum() + qRound(share * (bar_->maximum() - bar_->minimum()));
}

void UxOverlayScroller::paintEvent(QPaintEvent* /*event*/) {
  if (opacity_ <= 0 || !hasRange()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  const QRectF handle = handleRect();
  QPainterPath path;
  path.addRoundedRect(handle, handle.width() / 2, handle.width() / 2);
  painter.fillPath(path, QColor(255, 255, 255, hovered_ || dragging_ ? 150 : 105));
}

void UxOverlayScroller::mousePressEvent(QMouseEvent* event) {
  if (!hasRange() || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QRectF handle = handleRect();
  const qreal y = event->position().y();
  // Only y is tested against the handle, so a press anywhere across the scroller's width at the
  // handle's height grabs it.
  if (handle.contains(QPointF(handle.center().x(), y))) {
    dragging_ = true;
    // Keeping the grab offset leaves the pressed point of the handle under the pointer while
    // dragging.
    dragOffset_ = y - handle.top();
  } else {
    bar_->triggerAction(y < handle.top() ? QAbstractSlider::SliderPageStepSub
                                         : QAbstractSlider::SliderPageStepAdd);
  }
  reveal();
}

void UxOverlayScroller::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) bar_->setValue(valueForHandleTop(event->position().y() - dragOffset_));
  QWidget::mouseMoveEvent(event);
}

void UxOverlayScroller::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  // The idle timer starts even if the pointer is still inside; onIdle checks the hover flags
  // before fading.
  idle_.start();
  update();
  QWidget::mouseReleaseEvent(event);
}

void UxOverlayScroller::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  reveal();
  QWidget::enterEvent(event);
}

void UxOverlayScroller::leaveEvent(QEvent* event) {
  hovered_ = false;
  idle_.start();
  update();
  QWidget::leaveEvent(event);
}
