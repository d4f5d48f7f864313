/*
 * Paints a rounded track and a rounded fill whose width is the value's share of [min, max]. The
 * setters store the value clamped into the range, and changing either bound re-clamps the current
 * value. A real change repaints, notifies accessibility clients when they are active and emits
 * valueChanged. The geometry helpers are static so they can be computed from given values alone.
 */
#include "UxProgressBar.h"

#include "UxAccessible.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kTrackColor(37, 37, 40);
const QColor kFillColor(0, 193, 205);

void FillRounded(QPainter& painter, const QRectF& rect, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(rect, UxProgressBar::kCornerRadius, UxProgressBar::kCornerRadius);
  painter.fillPath(path, color);
}

}  // namespace

UxProgressBar::UxProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  InstallUxAccessibility();
}

double UxProgressBar::clamped(double value) const {
  // NaN and an empty or inverted range (max <= min) both give min; otherwise e.g. 150 in 0..100
  // becomes 100.
  if (std::isnan(value) || max_ <= min_) return min_;
  return std::clamp(value, min_, max_);
}

void UxProgressBar::setMinValue(double min) {
  min_ = min;
  // Re-clamps against the new bound; e.g. value 10 then setMinValue(20) moves the value to 20 and
  // emits valueChanged(20).
  setDoubleValue(value_);
  update();
}

void UxProgressBar::setMaxValue(double max) {
  max_ = max;
  setDoubleValue(value_);
  update();
}

void UxProgressBar::setDoubleValue(double value) {
  const double next = clamped(value);
  if (next == value_) return;
  value_ = next;
  update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
  }
  emit valueChanged(value_);
}

void UxProgressBar::placeInCell(const QRect& cell) { setGeometry(BarRectInCell(cell)); }

QRect UxProgressBar::BarRectInCell(const QRect& cell) {
  // Centres the 8-high bar on the cell, rounded to whole pixels: a cell at y 10 and 30 high gives
  // y = 10 + 15 - 4 = 21.
  const int y = static_cast<int>(std::lround(cell.y() + cell.height() * 0.5 - kBarHeight / 2.0));
  return {cell.x(), y, cell.width(), kBarHeight};
}

QRectF UxProgressBar::TrackRect(const QSizeF& size) {
  return {1, 0, size.width() - 1, size.height()};
}

std::optional<QRectF> UxProgressBar::FillRect(double value, double min, double max,
                                              const QSizeF& size) {
  // Single precision, as the bar has always measured its fill.
  const float span = static_cast<float>(max - min);
  const float done = static_cast<float>(value - min);
  // The negated comparisons also turn NaN into no fill, and a value at or below min draws nothing
  // rather than a zero-width rounded rectangle.
  if (!(span > 0) || !(done > 0)) return std::nullopt;
  // Values above max are capped at the full width; e.g. 94.05 in 0..100 on a width of 240 gives
  // about 225.7.
  const float fraction = std::min(done / span, 1.0f);
  return QRectF(0, 0, fraction * size.width(), size.height());
}

QSize UxProgressBar::sizeHint() const { return {240, kBarHeight}; }

QSize UxProgressBar::minimumSizeHint() const { return {2 * kBarHeight, kBarHeight}; }

void UxProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QSizeF size = this->size();
  FillRounded(painter, TrackRect(size), kTrackColor);
  if (const auto fill = FillRect(value_, min_, max_, size)) {
    FillRounded(painter, *fill, kFillColor);
  }
}
