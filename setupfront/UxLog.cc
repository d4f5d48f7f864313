/*
 * Writes log lines through qInfo and fills in one "%@" placeholder.
 */
#include "UxLog.h"

#include <QDebug>

void UxLog(const QString& line) { qInfo().noquote() << line; }

QString UxLogFormat(const QString& format, const QString& value) {
  QString out = format;
  const qsizetype at = out.indexOf(QStringLiteral("%@"));
  // Only the first "%@" is replaced. For example, "a %@ b %@" with x gives "a x b %@".
  if (at >= 0) out.replace(at, 2, value);
  return out;
}
