// Draws the demo's promotional banners: a dark gradient card with a headline, a line of
// text, a button-like pill and rings of the accent colour. `phase` (0 to 1) turns the
// rings once, so frames drawn at evenly spaced phases loop without a seam.
//
// Stateless; any thread that may paint on a QImage.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

struct BannerDesign {
  QString headline;
  QString subline;
  QColor accent;
};

QImage PaintBanner(const BannerDesign& design, const QSize& size, double phase);
