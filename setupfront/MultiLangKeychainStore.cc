#include "MultiLangKeychainStore.h"

#include <optional>
#include <string>
#include <vector>

#include "RunLog.h"
#include "UxLog.h"
#include "platform/paths.h"
#include "platform/subprocess.h"

namespace {

const char kSecurityTool[] = "/usr/bin/security";

// Runs the keychain tool with `arguments`; its output (which may list the entry) is kept
// out of the installer's own output.
// `secret`, when given, goes to the tool's standard input: a "-w" with no value after it
// makes the tool read the password there, out of sight of the process list.
// A run that `may_fail` (a lookup of an entry that is often missing) keeps the tool's
// complaint off the terminal unless the user asked for everything.
platform::ProcessResult RunSecurity(std::vector<std::string> arguments,
                                    std::optional<std::string> secret = std::nullopt,
                                    bool may_fail = false) {
  arguments.insert(arguments.begin(), platform::ResolveTool(kSecurityTool));
  platform::ProcessOptions options;
  options.capture_output = true;
  options.discard_error_output = may_fail && !RunLog::IsVerbose();
  if (secret) options.standard_input = *secret + "\n";
  return platform::RunProcess(arguments, options);
}

}  // namespace

const QString MultiLangKeychainStore::kService = QStringLiteral("QuorlenInstaller");
const QString MultiLangKeychainStore::kAccount = QStringLiteral("installer_cur_lan");

QString MultiLangKeychainStore::DefaultAppPath() {
  return QString::fromStdString(platform::ApplicationsDir()) + QStringLiteral("/Quorlen.app");
}

bool MultiLangKeychainStore::Store(long languageType, const QString& appPath) {
  const std::string service = kService.toStdString();
  const std::string account = kAccount.toStdString();

  if (RunSecurity({"find-generic-password", "-s", service, "-a", account}, std::nullopt,
                  /*may_fail=*/true)
          .succeeded()) {
    UxLog(QStringLiteral("find keychain exist, need delete."));
    RunSecurity({"delete-generic-password", "-s", service, "-a", account});
  } else {
    UxLog(QStringLiteral("No keychain exist."));
  }

  const QString trusted = appPath.isEmpty() ? DefaultAppPath() : appPath;
  // Every value is its own argument: a path with spaces or quotes stays one path.
  const platform::ProcessResult added =
      RunSecurity({"add-generic-password", "-a", account, "-s", service, "-U", "-T", kSecurityTool,
                   "-T", trusted.toStdString(), "-w"},
                  std::to_string(languageType));
  if (added.succeeded()) {
    UxLog(QStringLiteral("Added password item successfully."));
    return true;
  }
  UxLog(QStringLiteral("Error adding password item."));
  return false;
}
