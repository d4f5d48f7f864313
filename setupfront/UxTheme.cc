#include "UxTheme.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QJsonObject& Colors() {
  static const QJsonObject colors = [] {
    QFile file(QStringLiteral(":/theme/colors.json"));
    if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
  }();
  return colors;
}

}  // namespace

QColor UxTheme::NamedColor(const QString& name) {
  const QJsonValue value = Colors().value(name);
  return value.isString() ? QColor::fromString(value.toString()) : QColor();
}
