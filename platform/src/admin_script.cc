/*
 * Runs a script as administrator through a PrivilegedTask that launches /bin/sh -c, and turns the
 * returned status into a success flag or a message for the user.
 */
#include "platform/admin_script.h"

#include "platform/privileged_task.h"

namespace platform {

AdminScriptResult RunShellScriptAsAdministrator(const std::string& script) {
  PrivilegedTask task;
  task.SetLaunchPath("/bin/sh");
  task.SetArguments({"-c", script});
  const int32_t status = task.Launch();
  AdminScriptResult result;
  if (status == kAuthorizationSuccess) {
    result.succeeded = true;
  } else if (status == kAuthorizationCanceled) {
    result.error_message = "User canceled.";
  } else if (status == kAuthorizationToolExecuteFailure) {
    result.error_message = "The privileged helper could not be started.";
  } else {
    // Any other status is taken to be the script's own exit status.
    result.error_message = "The command exited with status " + std::to_string(status) + ".";
  }
  return result;
}

}  // namespace platform
