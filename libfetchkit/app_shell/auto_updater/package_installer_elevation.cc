#include "app_shell/auto_updater/package_installer_elevation.h"

#include <utility>
#include <vector>

#include "platform/admin_script.h"
#include "platform/bundles.h"
#include "platform/paths.h"
#include "platform/privileged_task.h"
#include "platform/shell_quote.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

// Runs the tool through the privileged launcher and waits for it to end.
bool LaunchPrivileged(const std::string& tool, std::vector<std::string> arguments) {
  platform::PrivilegedTask task;
  task.SetLaunchPath(platform::ResolveTool(tool));
  task.SetArguments(std::move(arguments));
  task.SetCurrentDirectoryPath(platform::ResourceDirectory());
  const int32_t status = task.Launch();
  if (status == platform::kAuthorizationCanceled) {
    LOG(ERROR) << "[auto_updater] authorization failed.";
    return false;
  }
  if (status != platform::kAuthorizationSuccess) {
    LOG(ERROR) << "Something went wrong: " << status;
    return false;
  }
  task.WaitUntilExit();
  return true;
}

}  // namespace

bool RemoveWithAdministratorRights(const std::string& path) {
  if (platform::PrivilegedTask::IsAvailable()) return LaunchPrivileged("/bin/rm", {"-rf", path});
  const platform::AdminScriptResult result =
      platform::RunShellScriptAsAdministrator("rm -rf " + platform::ShellQuote(path));
  if (!result.succeeded) {
    LOG(ERROR) << "[auto_updater] delete file with administrator privileges failed: "
               << result.error_message;
  }
  return result.succeeded;
}

bool CopyWithAdministratorRights(const std::string& source, const std::string& destination_dir) {
  if (platform::PrivilegedTask::IsAvailable()) {
    LOG(INFO) << "app file path: " << source;
    return LaunchPrivileged("/usr/bin/rsync", {"-a", source, destination_dir});
  }
  const platform::AdminScriptResult result = platform::RunShellScriptAsAdministrator(
      "rsync -a " + platform::ShellQuote(source) + " " + platform::ShellQuote(destination_dir));
  if (!result.succeeded) {
    LOG(ERROR) << "[auto_updater] copy file with administrator privileges failed: "
               << result.error_message;
  }
  return result.succeeded;
}

}  // namespace app_shell
