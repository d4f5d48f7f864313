/*
 * Paints one banner frame into a new RGB32 image, each layer drawn over the last. The layers are a
 * diagonal gradient from near-black to a much darker accent, an accent glow right of the middle,
 * three gapped rings with an orbiting dot, and then the headline, subline and a pill-shaped button
 * at the left. Every position and size is a fraction of the image's width or height, so any image
 * size gives the same layout.
 */
#include "banner_painter.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

QImage PaintBanner(const BannerDesign& design, const QSize& size, double phase) {
  QImage image(size, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const double width = size.width();
  const double height = size.height();

  QLinearGradient base(0, 0, width, height);
  base.setColorAt(0, QColor(20, 20, 24));
  base.setColorAt(1, design.accent.darker(400));
  painter.fillRect(image.rect(), base);

  // The glow, the rings and the dot share this centre, and the dot's orbit radius equals the
  // innermost ring's radius of 0.16 of the height.
  const QPointF centre(width * 0.78, height * 0.45);
  QRadialGradient glow(centre, width * 0.5);
  QColor bright = design.accent;
  bright.setAlpha(140);
  glow.setColorAt(0, bright);
  glow.setColorAt(1, Qt::transparent);
  painter.fillRect(image.rect(), glow);

  // Rings with a gap each, turning at different speeds that are whole multiples of one turn.
  const double turn = phase * 2 * M_PI;
  for (int i = 0; i < 3; ++i) {
    QColor ring = design.accent.lighter(120 + i * 20);
    ring.setAlpha(170 - i * 40);
    QPen pen(ring, height * (0.022 - i * 0.005));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const double radius = height * (0.16 + i * 0.09);
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Ring i turns i+1 times per phase, alternating direction, so at phase 1 every ring is back
    // where it began. For example, ring 1 at phase 0.25 starts at -1 × 2 × 90 = -180 degrees. Qt
    // arcs take sixteenths of a degree, hence the × 16.
    const double start = (i % 2 == 0 ? 1 : -1) * (i + 1) * turn * 180 / M_PI;
    painter.drawArc(box, static_cast<int>(start * 16), (270 - i * 40) * 16);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(design.accent.lighter(150));
  const double dot = height * 0.035;
  // The sine is subtracted because y grows downwards, so the dot circles anticlockwise on screen,
  // once per phase.
  painter.drawEllipse(QPointF(centre.x() + height * 0.16 * std::cos(turn),
                              centre.y() - height * 0.16 * std::sin(turn)),
                      dot, dot);

  const double left = width * 0.07;
  QFont title;
  title.setPixelSize(static_cast<int>(height * 0.085));
  title.setWeight(QFont::Bold);
  painter.setFont(title);
  painter.setPen(QColor(246, 246, 248));
  painter.drawText(QRectF(left, height * 0.30, width * 0.6, height * 0.2),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, design.headline);
  QFont body;
  body.setPixelSize(static_cast<int>(height * 0.048));
  painter.setFont(body);
  painter.setPen(QColor(200, 200, 208));
  painter.drawText(QRectF(left, height * 0.50, width * 0.6, height * 0.14),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, design.subline);

  const QRectF pill(left, height * 0.70, height * 0.42, height * 0.1);
  QPainterPath path;
  path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  painter.fillPath(path, design.accent);
  body.setWeight(QFont::DemiBold);
  body.setPixelSize(static_cast<int>(height * 0.042));
  painter.setFont(body);
  painter.setPen(QColor(12, 20, 24));
  painter.drawText(pill, Qt::AlignCenter, QStringLiteral("Learn more"));
  return image;
}
