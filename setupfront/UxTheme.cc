/*
 * Supplies named colours, read once from a JSON resource, and draws a two-line focus ring inside
 * given bounds. The colour table is loaded on first use and cached for the rest of the program's
 * life. An unreadable file, or an entry that is missing or not a string, gives an invalid QColor.
 */
#include "UxTheme.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QJsonObject& Colors() {
  static const QJsonObject colors = [] {
    QFile file(QStringLiteral(":/theme/colors.json"));
    // If the file fails to open, the table stays empty for good and every lookup returns an
    // invalid colour; loading is not retried.
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
  }();
  return colors;
}

// `bounds` shrunk by `inset` on every side, its corners following.
QPainterPath RoundedInside(const QRectF& bounds, qreal radius, qreal inset) {
  const QRectF rect = bounds.adjusted(inset, inset, -inset, -inset);
  // The radius shrinks with the inset and stays between 0 and half the shorter side; e.g. radius 6
  // and inset 1 on 20x10 give an 18x8 rectangle and r = min(5, 4) = 4.
  const qreal r =
      std::max<qreal>(0, std::min(radius - inset, std::min(rect.width(), rect.height()) / 2));
  QPainterPath path;
  path.addRoundedRect(rect, r, r);
  return path;
}

}  // namespace

QColor UxTheme::NamedColor(const QString& name) {
  const QJsonValue value = Colors().value(name);
  return value.isString() ? QColor::fromString(value.toString()) : QColor();
}

void UxTheme::DrawFocusRing(QPainter& painter, const QRectF& bounds, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(NamedColor(QStringLiteral("FocusRingColor")), kFocusRingWidth));
  // The outer stroke is centred half a pen width in, so it stays inside the bounds; the 1-pixel
  // inner line sits just inside it.
  painter.drawPath(RoundedInside(bounds, radius, kFocusRingWidth / 2));
  painter.setPen(QPen(NamedColor(QStringLiteral("FocusRingInnerColor")), 1));
  painter.drawPath(RoundedInside(bounds, radius, kFocusRingWidth + 0.5));
  painter.restore();
}
