// Command-line switches of the host process.
//
// The command line is captured once, by the first facade Init; until then every switch
// reads as absent. A switch is written "--name" or "-name", optionally followed by
// "=value". Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// Captures the process's own argument vector. Later calls do nothing.
void InitCommandLineOnce();

// Replaces the captured arguments (argv[0] first). For tests and for hosts that
// build their own argument list.
void SetCommandLineForTesting(std::vector<std::string> argv);

bool HasSwitch(std::string_view name);

// The text after "=" of the switch, empty when it has none; nullopt when absent.
std::optional<std::string> GetSwitchValue(std::string_view name);

}  // namespace runtime
