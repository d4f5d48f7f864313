#pragma once

#include <QRectF>
#include <QWidget>

#include <optional>

// A thin determinate progress bar: an 8-point high rounded track with a rounded fill whose
// width is the value's share of the range.
//
// Values are fractional (a page may show 94.05 %) and are held inside the range: below the
// minimum shows an empty track, above the maximum a full bar. The bar keeps its height of 8
// points; placeInCell() centres it vertically on a taller layout cell.
//
// Lives on the GUI thread.
class UxProgressBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double minValue READ minValue WRITE setMinValue)
  Q_PROPERTY(double maxValue READ maxValue WRITE setMaxValue)
  Q_PROPERTY(double doubleValue READ doubleValue WRITE setDoubleValue NOTIFY valueChanged)

 public:
  static constexpr int kBarHeight = 8;
  static constexpr qreal kCornerRadius = 4;

  explicit UxProgressBar(QWidget* parent = nullptr);

  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  double doubleValue() const { return value_; }
  void setMinValue(double min);
  void setMaxValue(double max);
  void setDoubleValue(double value);

  // Keeps x, width and the vertical centre of `cell` and makes the bar 8 points high.
  void placeInCell(const QRect& cell);
  static QRect BarRectInCell(const QRect& cell);

  // The track: from x 1 to the right edge, the full height.
  static QRectF TrackRect(const QSizeF& size);
  // The filled part for `value` in [min, max], or none when nothing is filled.
  static std::optional<QRectF> FillRect(double value, double min, double max, const QSizeF& size);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void valueChanged(double value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double clamped(double value) const;

  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
};
