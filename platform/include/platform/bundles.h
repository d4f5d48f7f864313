// Application bundles: a folder "Name.app" holding "Contents/Info.plist" and the
// program "Contents/MacOS/<CFBundleExecutable>".
//
// Free functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct BundleInfo {
  std::string identifier;     // CFBundleIdentifier
  std::string executable;     // CFBundleExecutable
  std::string short_version;  // CFBundleShortVersionString; empty when absent
};

// Reads the keys above from the bundle's XML property list. nullopt when the list cannot
// be read or lacks CFBundleExecutable.
std::optional<BundleInfo> ReadBundleInfo(const std::string& bundle_path);

// The path of the bundle's program, from its property list.
std::optional<std::string> BundleExecutablePath(const std::string& bundle_path);

// The first ".app" folder (by name) in the applications folder, or one level below it,
// whose identifier is `identifier`.
std::optional<std::string> FindApplicationByBundleIdentifier(const std::string& identifier);

struct LaunchResult {
  bool launched = false;
  std::string failure_reason;
};

// Starts the bundle's program in a session of its own, without waiting for it.
LaunchResult LaunchApplication(const std::string& bundle_path);

// The running program's resource folder (the folder holding its executable here).
std::string ResourceDirectory();

}  // namespace platform
