#include "InstallerKeychain.h"

#include <QFileInfo>

#include <optional>
#include <string>
#include <vector>

#include "RunLog.h"
#include "UxLog.h"
#include "platform/bundles.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "platform/xattr.h"

namespace installer_keychain {
namespace {

constexpr char kSecurityTool[] = "/usr/bin/security";
constexpr size_t kMaxChannelBytes = 512;

// `secret`, when given, goes to the tool's standard input: a "-w" with no value after it
// makes the tool read the password there, out of sight of the process list.
// A run that `may_fail` (a lookup of an item that is often missing) keeps the tool's
// complaint off the terminal unless the user asked for everything.
int RunSecurity(std::vector<std::string> arguments,
                std::optional<std::string> secret = std::nullopt, bool may_fail = false) {
  arguments.insert(arguments.begin(), platform::ResolveTool(kSecurityTool));
  platform::ProcessOptions options;
  // The find command prints the item's attributes; nobody reads them.
  options.capture_output = true;
  options.discard_error_output = may_fail && !RunLog::IsVerbose();
  if (secret) options.standard_input = *secret + "\n";
  const platform::ProcessResult result = platform::RunProcess(arguments, options);
  return result.spawn_error != 0 ? -1 : result.exit_status;
}

}  // namespace

bool SaveItem(const QString& service, const QString& account, const QString& value) {
  const std::string s = service.toStdString();
  const std::string a = account.toStdString();
  if (RunSecurity({"find-generic-password", "-s", s, "-a", a}, std::nullopt, /*may_fail=*/true) !=
      0) {
    UxLog(QStringLiteral("[downloader] No keychain exist."));
  } else {
    UxLog(QStringLiteral("[downloader] find keychain exist, need delete."));
    RunSecurity({"delete-generic-password", "-s", s, "-a", a});
  }
  const bool added =
      RunSecurity({"add-generic-password", "-a", a, "-s", s, "-U", "-T", kSecurityTool, "-w"},
                  value.toStdString()) == 0;
  UxLog(added ? QStringLiteral("[downloader] Added password item successfully.")
              : QStringLiteral("[downloader] Error adding password item."));
  return added;
}

void SaveWebInfo(const QString& dmg_path) {
  if (dmg_path.isEmpty()) {
    UxLog(QStringLiteral("[downloader] saveInfoToKeychain failed: dmg_path empty."));
    return;
  }
  SaveItem(QLatin1String(kWebInfoService), QLatin1String(kWebInfoAccount),
           QFileInfo(dmg_path).completeBaseName());
}

void SaveTicketChannel(const QString& channel) {
  if (channel.isEmpty()) return;
  SaveItem(QLatin1String(kTicketChannelService), QLatin1String(kTicketChannelAccount), channel);
}

QString ReadBundleChannel(const QString& bundle_path) {
  const std::optional<std::string> value =
      platform::GetXattr(bundle_path.toStdString(), "channel_name", /*follow_links=*/false);
  // A value longer than the channel buffer does not fit and reads as no channel, never as a
  // clipped one.
  if (!value || value->empty() || value->size() > kMaxChannelBytes) return QString();
  return QString::fromUtf8(value->data(), static_cast<qsizetype>(value->size()));
}

QString ApplicationBundlePath() {
  const QString folder = QString::fromStdString(platform::ResourceDirectory());
  // <Name>.app/Contents/MacOS/<program>
  if (folder.endsWith(QLatin1String("/Contents/MacOS"))) {
    const QString bundle = folder.chopped(static_cast<qsizetype>(sizeof("/Contents/MacOS") - 1));
    if (bundle.endsWith(QLatin1String(".app"))) return bundle;
  }
  return folder;
}

}  // namespace installer_keychain
