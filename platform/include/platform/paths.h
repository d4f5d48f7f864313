// Folders and file names that differ between macOS and this platform.
//
// Every answer can be steered by an environment variable so that tests, the demo and
// a user can point the code elsewhere without a rebuild. All functions are thread-safe
// and read the environment on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder applications are installed into ("/Applications" on macOS).
// FETCHKIT_APPLICATIONS_DIR, else $HOME/Applications.
std::string ApplicationsDir();

// The folder holding our stand-in tools. FETCHKIT_TOOLS_DIR, else the build's tools folder.
std::string ToolsDir();

// Maps a macOS tool ("/usr/bin/hdiutil", "ioreg") to the program to run here: our
// stand-in when the tools folder has one of that base name, else the path unchanged
// (so "/bin/sh" or "/usr/bin/rsync" run as they are).
std::string ResolveTool(std::string_view tool);

// The user's "Library/Application Support" folder: $XDG_DATA_HOME, else ~/.local/share.
std::string AppSupportDir();

// The user's log folder for `program`: $XDG_STATE_HOME/<program>/logs, else
// ~/.local/state/<program>/logs. (On macOS: ~/Library/Logs/<program>.)
std::string UserLogDir(std::string_view program);

// The log file a program writes whose usual log is `beside_program`, a file next to its
// executable (read-only where the program runs from a disk image): that file when it can be
// opened for appending, else the file of the same name in UserLogDir(its name without the
// extension), with the folders made. The file chosen exists afterwards; empty when neither
// can be opened.
std::string WritableLogFile(const std::string& beside_program);

// The user's temporary folder: $TMPDIR, else /tmp. Never ends with a slash.
std::string TempDir();

// Where the stand-in hdiutil mounts images: FETCHKIT_VOLUMES_DIR, else
// $XDG_RUNTIME_DIR/Volumes, else /tmp/Volumes-<uid>.
std::string VolumesDir();

// The stand-in keychain's store: FETCHKIT_KEYCHAIN_FILE, else $XDG_DATA_HOME/fetchkit/keychain.
std::string KeychainFile();

// The command that runs a tool with administrator rights: FETCHKIT_PRIVILEGED_HELPER,
// else "pkexec".
std::string PrivilegedHelper();

// An extra CA bundle trusted for TLS beside the system's: FETCHKIT_CA_FILE, if set.
std::optional<std::string> ExtraCaFile();

// Maps a macOS library file name ("libfetchkit.dylib") to this platform's ("libfetchkit.so").
std::string LibraryFileName(std::string_view macos_name);

// The user's home folder: $HOME, else the password database's entry.
std::string HomeDir();

// Value of an environment variable, or nullopt when unset or empty.
std::optional<std::string> GetEnv(const char* name);

}  // namespace platform
