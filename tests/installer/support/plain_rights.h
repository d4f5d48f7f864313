// Test helpers for permission refusals and administrator rights.
#pragma once

#include <string>

namespace testing_support {

// Makes this process meet permission checks like an ordinary user even when it runs
// as root. Root passes them through capabilities that override file modes; with those
// dropped from the effective set, a folder of mode 0555 refuses changes to it, as it
// would for anyone but an administrator. A program this process starts gets root's
// full rights back at exec, like a tool run with administrator rights: the stand-in
// privileged helper relies on that. Must run before the process starts threads, which
// take over their creator's rights. Does nothing for other users.
void DropPermissionOverrides();

// Registers a test environment that calls DropPermissionOverrides before any test.
bool InstallPlainRightsEnvironment();

enum class HelperBehaviour { kGrant, kRefuse };

// Writes an executable stand-in for the privileged helper at `path`. Every call
// appends its arguments, one per line after a "call" line, to `log_path`. kGrant runs
// the arguments as a command with `unlock_folder` made writable meanwhile (needed when
// the tests do not run as root); kRefuse exits with 126, as a dismissed request does.
void WritePrivilegedHelper(const std::string& path, HelperBehaviour behaviour,
                           const std::string& log_path, const std::string& unlock_folder);

// The whole content of a text file, empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

// Writes `content` to `path` and sets its mode.
void WriteTextFile(const std::string& path, const std::string& content, unsigned mode = 0644);

}  // namespace testing_support
