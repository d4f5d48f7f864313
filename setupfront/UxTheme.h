#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// Named colours of the window's theme, kept as a resource (":/theme/colors.json") so that a
// page or layout asks for "ThemeColor" rather than repeating a value.
// Used on the GUI thread.
class UxTheme {
 public:
  // Width of the keyboard focus ring, drawn inside the control's edge.
  static constexpr qreal kFocusRingWidth = 2;

  // The colour named `name`; an invalid QColor when the theme has no such name.
  static QColor NamedColor(const QString& name);

  // Draws the keyboard focus ring along the inside of `bounds`, a rounded rectangle of corner
  // radius `radius`: a light accent line with a dark hairline inside it, so it shows on the
  // accent-filled buttons as well as on the dark ones.
  static void DrawFocusRing(QPainter& painter, const QRectF& bounds, qreal radius);
};
