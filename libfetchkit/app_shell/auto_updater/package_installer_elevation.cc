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

// The installer's own helper for renames with administrator rights; it ships beside the
// stand-in tools here and in the installer's resources on macOS.
constexpr char kSwapTool[] = "bundle-swap";
// The helper's exit status when the file system cannot swap.
constexpr int kSwapToolCannotSwap = 3;

// Runs the tool through the privileged launcher and waits for it to end. Returns the
// launch status: 0 once the tool succeeded, else the refusal or the tool's status.
int32_t LaunchPrivileged(const std::string& tool, std::vector<std::string> arguments) {
  platform::PrivilegedTask task;
  task.SetLaunchPath(platform::ResolveTool(tool));
  task.SetArguments(std::move(arguments));
  task.SetCurrentDirectoryPath(platform::ResourceDirectory());
  const int32_t status = task.Launch();
  if (status == platform::kAuthorizationCanceled) {
    LOG(ERROR) << "[auto_updater] authorization failed.";
  } else if (status != platform::kAuthorizationSuccess) {
    LOG(ERROR) << "Something went wrong: " << status;
  } else {
    task.WaitUntilExit();
  }
  return status;
}

bool RunScript(const std::string& script, const char* failure_text) {
  const platform::AdminScriptResult result = platform::RunShellScriptAsAdministrator(script);
  if (!result.succeeded) LOG(ERROR) << failure_text << result.error_message;
  return result.succeeded;
}

std::string SwapToolCommand(const char* verb, const std::string& a, const std::string& b) {
  return platform::ShellQuote(platform::ResolveTool(kSwapTool)) + " " + verb + " " +
         platform::ShellQuote(a) + " " + platform::ShellQuote(b);
}

// rsync copies a folder's content, not the folder, when the source ends with "/": the
// bundle then lands under the new name instead of inside it.
std::string AsContent(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

}  // namespace

bool RemoveWithAdministratorRights(const std::string& path) {
  if (platform::PrivilegedTask::IsAvailable()) {
    return LaunchPrivileged("/bin/rm", {"-rf", path}) == platform::kAuthorizationSuccess;
  }
  return RunScript("rm -rf " + platform::ShellQuote(path),
                   "[auto_updater] delete file with administrator privileges failed: ");
}

bool CopyWithAdministratorRights(const std::string& source, const std::string& destination) {
  if (platform::PrivilegedTask::IsAvailable()) {
    LOG(INFO) << "app file path: " << source;
    return LaunchPrivileged("/usr/bin/rsync", {"-a", AsContent(source), destination}) ==
           platform::kAuthorizationSuccess;
  }
  return RunScript("rsync -a " + platform::ShellQuote(AsContent(source)) + " " +
                       platform::ShellQuote(destination),
                   "[auto_updater] copy file with administrator privileges failed: ");
}

ElevatedResult ExchangeWithAdministratorRights(const std::string& a, const std::string& b) {
  int32_t status = 0;
  if (platform::PrivilegedTask::IsAvailable()) {
    status = LaunchPrivileged(kSwapTool, {"exchange", a, b});
  } else {
    // The script cannot tell why it failed; a swap that the file system refuses then
    // reads as a failure, and the installation stops with the old bundle in place.
    return RunScript(SwapToolCommand("exchange", a, b),
                     "[auto_updater] swap with administrator privileges failed: ")
               ? ElevatedResult::kDone
               : ElevatedResult::kFailed;
  }
  if (status == platform::kAuthorizationSuccess) return ElevatedResult::kDone;
  return status == kSwapToolCannotSwap ? ElevatedResult::kCannotSwap : ElevatedResult::kFailed;
}

bool RenameWithAdministratorRights(const std::string& from, const std::string& to) {
  if (platform::PrivilegedTask::IsAvailable()) {
    return LaunchPrivileged(kSwapTool, {"rename", from, to}) == platform::kAuthorizationSuccess;
  }
  return RunScript(SwapToolCommand("rename", from, to),
                   "[auto_updater] rename with administrator privileges failed: ");
}

}  // namespace app_shell
