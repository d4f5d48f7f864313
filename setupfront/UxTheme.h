#pragma once

#include <QColor>
#include <QString>

// Named colours of the window's theme, kept as a resource (":/theme/colors.json") so that a
// page or layout asks for "ThemeColor" rather than repeating a value.
// Used on the GUI thread.
class UxTheme {
 public:
  // The colour named `name`; an invalid QColor when the theme has no such name.
  static QColor NamedColor(const QString& name);
};
