// Running programs without a shell: an argument vector goes straight to the program.
//
// Free functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessOptions {
  // Folder the program starts in; empty keeps the caller's.
  std::string working_directory;
  // Collect standard output into ProcessResult::output; otherwise it is inherited.
  bool capture_output = false;
  // Standard error goes to /dev/null instead of the caller's: for a run whose failure the
  // caller expects and reports itself.
  bool discard_error_output = false;
  // Written to the program's standard input, which then reaches its end. Without it the
  // program reads from /dev/null. The way to hand a program a secret: unlike an argument,
  // it cannot be read from the process list by other users.
  std::optional<std::string> standard_input;
  // Called with the program's process id once it started, before the wait: a caller that
  // may be killed meanwhile can leave the id where a later run finds it.
  std::function<void(int64_t pid)> on_started;
};

struct ProcessResult {
  // errno when the program could not be started at all, else 0.
  int spawn_error = 0;
  // The exit status, or 128 + the signal number when a signal ended the program.
  int exit_status = -1;
  std::string output;

  bool succeeded() const { return spawn_error == 0 && exit_status == 0; }
};

// Starts argv[0] (looked up in PATH when it has no slash) with the given arguments and
// the caller's environment, and waits for it to end. Standard input is
// options.standard_input, else /dev/null.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] in a session of its own and returns without waiting; the program keeps
// running after the caller exits. Returns 0, or the errno that kept it from starting.
int LaunchDetached(const std::vector<std::string>& argv, const std::string& working_directory);

}  // namespace platform
