/*
 * Runs a program with administrator rights by putting a helper command in front of it, and reports
 * whether that helper can be found. IsAvailable first reads an atomic override set for tests and
 * otherwise looks for the helper, either at the given path or in PATH. Launch runs helper, launch
 * path and arguments, waits for the helper to finish, keeps the raw exit status, and maps a spawn
 * failure or the helper's cancellation codes to authorization results.
 */
#include "platform/privileged_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/paths.h"
#include "platform/subprocess.h"

namespace platform {
namespace {

// -1: no override; 0 / 1: the forced answer.
std::atomic<int> g_available_override{-1};

// Launch reports both of these exit statuses as kAuthorizationCanceled.
constexpr int kHelperDismissed = 126;
constexpr int kHelperNotAuthorized = 127;

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The helper as a runnable path: itself when it has a slash, else the first match in
// PATH.
bool HelperFound(const std::string& helper) {
  // A helper name with a slash is checked as given and never looked up in PATH.
  if (helper.find('/') != std::string::npos) return IsExecutable(helper);
  // Used when PATH is unset or empty.
  const auto path = GetEnv("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  // The "<=" makes a trailing colon produce a final empty entry; an empty entry means the current
  // folder, so "/bin::" checks "/bin", "." and ".".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    if (IsExecutable(dir + "/" + helper)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool PrivilegedTask::IsAvailable() {
  const int forced = g_available_override.load();
  // Any forced answer wins over the real search.
  if (forced >= 0) return forced == 1;
  return HelperFound(PrivilegedHelper());
}

void PrivilegedTask::SetAvailableForTesting(std::optional<bool> available) {
  // nullopt stores -1, which removes the override.
  g_available_override.store(available.has_value() ? (*available ? 1 : 0) : -1);
}

int32_t PrivilegedTask::Launch() {
  // The helper comes first, so it receives launch_path_ as its program.
  std::vector<std::string> argv{PrivilegedHelper(), launch_path_};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  ProcessOptions options;
  options.working_directory = working_directory_;
  const ProcessResult result = RunProcess(argv, options);
  // The raw status is kept even when the return value is mapped below.
  termination_status_ = result.exit_status;
  if (result.spawn_error != 0) return kAuthorizationToolExecuteFailure;
  if (result.exit_status == kHelperDismissed || result.exit_status == kHelperNotAuthorized) {
    return kAuthorizationCanceled;
  }
  return result.exit_status;
}

}  // namespace platform
