// Runs a shell text with administrator rights, standing in for an administrator
// "do shell script". The text goes to `/bin/sh -c` through the privileged helper (see
// privileged_task.h). Callers must shell-quote every path they put into the text
// (platform::ShellQuote). Safe from any thread.
#pragma once

#include <string>

namespace platform {

struct AdminScriptResult {
  bool succeeded = false;
  // Why it failed: "User canceled." when the helper refused, else a description.
  std::string error_message;
};

AdminScriptResult RunShellScriptAsAdministrator(const std::string& script);

}  // namespace platform
