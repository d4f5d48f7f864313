/*
 * Keeps one process-wide copy of the argument vector, filled once from /proc/self/cmdline or
 * replaced by SetCommandLineForTesting. Switch queries scan that copy under a mutex.
 * GetSwitchValue returns the value of the first matching argument after argv[0], and HasSwitch
 * only asks whether one matched.
 */
#include "runtime/switches.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace runtime {
namespace {

struct CommandLine {
  std::mutex lock;
  bool captured = false;
  std::vector<std::string> argv;
};

CommandLine& TheCommandLine() {
  static CommandLine* command_line = new CommandLine;  // Lives until process exit.
  return *command_line;
}

std::vector<std::string> ReadOwnArguments() {
  // Arguments are NUL-terminated in this file; an unreadable file yields no arguments, so every
  // switch reads as absent.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      argv.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // Keeps a final argument that lacks its terminating NUL.
  if (!current.empty()) argv.push_back(std::move(current));
  return argv;
}

// Matches "--name", "-name", "--name=value" or "-name=value"; returns the value part.
std::optional<std::string> MatchSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
  // Only one leading '-' or '--' is stripped, so "---x" is read as the name "-x".
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  if (arg.substr(0, name.size()) != name) return std::nullopt;
  arg.remove_prefix(name.size());
  if (arg.empty()) return std::string();
  // For the name "port": "--port" gives an empty value, "--port=80" gives "80", and "--portal"
  // does not match.
  if (arg[0] != '=') return std::nullopt;
  return std::string(arg.substr(1));
}

}  // namespace

void InitCommandLineOnce() {
  CommandLine& command_line = TheCommandLine();
  std::lock_guard<std::mutex> guard(command_line.lock);
  if (command_line.captured) return;
  command_line.argv = ReadOwnArguments();
  command_line.captured = true;
}

void SetCommandLineForTesting(std::vector<std::string> argv) {
  CommandLine& command_line = TheCommandLine();
  std::lock_guard<std::mutex> guard(command_line.lock);
  command_line.argv = std::move(argv);
  // Marking it captured makes a later InitCommandLineOnce keep these arguments.
  command_line.captured = true;
}

std::optional<std::string> GetSwitchValue(std::string_view name) {
  if (name.empty()) return std::nullopt;
  CommandLine& command_line = TheCommandLine();
  std::lock_guard<std::mutex> guard(command_line.lock);
  // argv[0] is the program, never a switch.
  for (size_t i = 1; i < command_line.argv.size(); ++i) {
    if (auto value = MatchSwitch(command_line.argv[i], name)) return value;
  }
  return std::nullopt;
}

bool HasSwitch(std::string_view name) { return GetSwitchValue(name).has_value(); }

}  // namespace runtime
