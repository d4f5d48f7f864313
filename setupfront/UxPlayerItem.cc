/*
 * Accepts a path only if it is a non-empty, readable regular file whose MIME type, detected from
 * its content, is in the video family.
 */
#include "UxPlayerItem.h"

#include <QFileInfo>
#include <QMimeDatabase>

bool UxPlayerItem::IsPlayable(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable() || info.size() == 0) return false;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
  return type.name().startsWith(QLatin1String("video/"));
}
