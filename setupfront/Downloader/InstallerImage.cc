#include "InstallerImage.h"

#include <QStringList>

#include "UxLog.h"
#include "platform/paths.h"
#include "platform/subprocess.h"

namespace installer_image {

QString VolumeName() { return QStringLiteral("Tarnwick专业版安装程序"); }

QString FindImagePath(const QString& info_output, const QString& volume_name) {
  const QStringList lines = info_output.split(QLatin1Char('\n'));
  // Upwards: the mount line of the installer's volume comes first, then the "image-path" line
  // of the same block above it. A separator ends the block.
  bool in_installer_block = false;
  for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
    if (line->contains(QLatin1String("====="))) {
      in_installer_block = false;
      continue;
    }
    if (in_installer_block && line->contains(QLatin1String("image-path"))) {
      const qsizetype slash = line->indexOf(QLatin1Char('/'));
      // An "image-path" line without a path names no image.
      return slash < 0 ? QString() : line->mid(slash);
    }
    if (line->contains(volume_name)) in_installer_block = true;
  }
  return QString();
}

QString GetDMGFullPath() {
  platform::ProcessOptions options;
  options.capture_output = true;
  const platform::ProcessResult result =
      platform::RunProcess({platform::ResolveTool("/usr/bin/hdiutil"), "info"}, options);
  const QString path = FindImagePath(QString::fromStdString(result.output), VolumeName());
  if (path.isEmpty()) {
    UxLog(QStringLiteral("[downloader] dmg name: ---------------"));
    return QString();
  }
  UxLog(UxLogFormat(QStringLiteral("[downloader] dmg name: %@"), path));
  return path;
}

}  // namespace installer_image
