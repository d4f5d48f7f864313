/*
 * Resolves user and system folder locations, each from an environment variable when it holds a
 * non-empty value and otherwise from a fixed default under the home folder or a system path.
 * GetEnv treats an empty value as unset, and most results pass through StripTrailingSlashes so
 * callers can append "/name" directly. The same file finds tools in the tools folder, chooses a
 * log file that can be appended to, and turns ".dylib" library names into ".so" names.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

// Keeps a lone "/" intact because the loop stops at size 1: "///" becomes "/", "/home/a//" becomes
// "/home/a".
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string_view BaseName(std::string_view path) {
  // Without a slash the whole text is the name; a trailing slash yields an empty name, e.g. "bin/"
  // gives "".
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Opens (making it when missing) and closes `path`: whether appending to it would work.
bool CanAppendTo(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Requires a regular file, so a folder with its execute bit set does not count.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so HOME="" falls through to the password database.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeDir() {
  if (auto home = GetEnv("HOME")) return StripTrailingSlashes(*home);
  // Looks up the real user id's home folder; "/" is the last resort when the lookup fails or has
  // no folder.
  struct passwd pwd {};
  struct passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pwd, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return StripTrailingSlashes(result->pw_dir);
  }
  return "/";
}

std::string ApplicationsDir() {
  if (auto dir = GetEnv("FETCHKIT_APPLICATIONS_DIR")) return StripTrailingSlashes(*dir);
  return HomeDir() + "/Applications";
}

std::string ToolsDir() {
  if (auto dir = GetEnv("FETCHKIT_TOOLS_DIR")) return StripTrailingSlashes(*dir);
  return FETCHKIT_DEFAULT_TOOLS_DIR;
}

// Only the base name is looked for, so "/usr/bin/foo" checks "<tools>/foo"; when that is not an
// executable file the argument comes back unchanged.
std::string ResolveTool(std::string_view tool) {
  const std::string_view name = BaseName(tool);
  // A tool ending in "/" has an empty base name and skips the lookup.
  if (!name.empty()) {
    std::string candidate = ToolsDir() + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string(tool);
}

std::string AppSupportDir() {
  if (auto dir = GetEnv("XDG_DATA_HOME")) return StripTrailingSlashes(*dir);
  return HomeDir() + "/.local/share";
}

std::string UserLogDir(std::string_view program) {
  // The macOS build puts it under HomeDir() + "/Library/Logs/" + program.
  const std::string state = GetEnv("XDG_STATE_HOME").value_or(HomeDir() + "/.local/state");
  // value_or builds the HomeDir() default even when the variable is set; with it unset,
  // HOME=/home/u and program "app" give "/home/u/.local/state/app/logs".
  return StripTrailingSlashes(state) + "/" + std::string(program) + "/logs";
}

std::string WritableLogFile(const std::string& beside_program) {
  // An empty input means no log file at all.
  if (beside_program.empty()) return std::string();
  if (CanAppendTo(beside_program)) return beside_program;
  const std::filesystem::path name = std::filesystem::path(beside_program).filename();
  // The stem drops only the last extension: "/opt/x/tool.log" falls back to UserLogDir("tool") +
  // "/tool.log".
  const std::string folder = UserLogDir(name.stem().string());
  std::error_code error;
  // The error_code overload keeps a failure from throwing; the CanAppendTo check below reports it
  // instead.
  std::filesystem::create_directories(folder, error);
  const std::string fallback = folder + "/" + name.string();
  // Empty when neither the given file nor the fallback can be appended to.
  return CanAppendTo(fallback) ? fallback : std::string();
}

std::string TempDir() {
  if (auto dir = GetEnv("TMPDIR")) return StripTrailingSlashes(*dir);
  return "/tmp";
}

std::string VolumesDir() {
  if (auto dir = GetEnv("FETCHKIT_VOLUMES_DIR")) return StripTrailingSlashes(*dir);
  if (auto runtime = GetEnv("XDG_RUNTIME_DIR")) return StripTrailingSlashes(*runtime) + "/Volumes";
  // The user id in the name keeps users from sharing one folder.
  return "/tmp/Volumes-" + std::to_string(::getuid());
}

std::string KeychainFile() {
  // Returned exactly as set, without trailing-slash stripping.
  if (auto file = GetEnv("FETCHKIT_KEYCHAIN_FILE")) return *file;
  return AppSupportDir() + "/fetchkit/keychain";
}

std::string PrivilegedHelper() {
  if (auto helper = GetEnv("FETCHKIT_PRIVILEGED_HELPER")) return *helper;
  return "pkexec";
}

std::optional<std::string> ExtraCaFile() { return GetEnv("FETCHKIT_CA_FILE"); }

// Only an exact trailing ".dylib" is replaced: "libz.dylib" becomes "libz.so", while
// "libz.dylib.1" stays as it is.
std::string LibraryFileName(std::string_view macos_name) {
  constexpr std::string_view kMacSuffix = ".dylib";
  std::string name(macos_name);
  if (name.size() >= kMacSuffix.size() &&
      name.compare(name.size() - kMacSuffix.size(), kMacSuffix.size(), kMacSuffix) == 0) {
    name.resize(name.size() - kMacSuffix.size());
    name += ".so";
  }
  return name;
}

}  // namespace platform
