// Runs one tool with administrator rights.
//
// Here the tool runs through the privileged helper command (platform::PrivilegedHelper(),
// "pkexec" unless FETCHKIT_PRIVILEGED_HELPER names another) as
// `<helper> <launch path> <arguments...>`. The helper decides whether to grant: it exits
// with 126 or 127 when the user dismissed or was refused the request.
//
// One object runs one tool once; use it from one thread. IsAvailable is thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Launch statuses, as the system's authorization service names them.
inline constexpr int32_t kAuthorizationSuccess = 0;
inline constexpr int32_t kAuthorizationCanceled = -60006;
inline constexpr int32_t kAuthorizationToolExecuteFailure = -60031;

class PrivilegedTask {
 public:
  PrivilegedTask() = default;
  PrivilegedTask(const PrivilegedTask&) = delete;
  PrivilegedTask& operator=(const PrivilegedTask&) = delete;

  // Whether a privileged helper can be run on this system.
  static bool IsAvailable();
  // Makes IsAvailable answer `available`; nullopt restores the real answer.
  static void SetAvailableForTesting(std::optional<bool> available);

  void SetLaunchPath(std::string path) { launch_path_ = std::move(path); }
  void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  void SetCurrentDirectoryPath(std::string path) { working_directory_ = std::move(path); }

  // Runs the tool and returns kAuthorizationSuccess once it ended successfully,
  // kAuthorizationCanceled when the helper refused, kAuthorizationToolExecuteFailure
  // when the helper could not be started, or the tool's own non-zero exit status.
  // The helper only tells a refusal by its exit status, so this returns when the tool
  // has ended.
  int32_t Launch();

  // Returns once the launched tool has ended (at once here: Launch already waited).
  void WaitUntilExit() {}

  // The helper's exit status after Launch, -1 before.
  int TerminationStatus() const { return termination_status_; }

 private:
  std::string launch_path_;
  std::vector<std::string> arguments_;
  std::string working_directory_;
  int termination_status_ = -1;
};

}  // namespace platform
