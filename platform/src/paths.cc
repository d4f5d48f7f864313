#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string_view BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string HomeDir() {
  if (auto home = GetEnv("HOME")) return StripTrailingSlashes(*home);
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

std::string ResolveTool(std::string_view tool) {
  const std::string_view name = BaseName(tool);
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

std::string TempDir() {
  if (auto dir = GetEnv("TMPDIR")) return StripTrailingSlashes(*dir);
  return "/tmp";
}

std::string VolumesDir() {
  if (auto dir = GetEnv("FETCHKIT_VOLUMES_DIR")) return StripTrailingSlashes(*dir);
  if (auto runtime = GetEnv("XDG_RUNTIME_DIR")) return StripTrailingSlashes(*runtime) + "/Volumes";
  return "/tmp/Volumes-" + std::to_string(::getuid());
}

std::string KeychainFile() {
  if (auto file = GetEnv("FETCHKIT_KEYCHAIN_FILE")) return *file;
  return AppSupportDir() + "/fetchkit/keychain";
}

std::string PrivilegedHelper() {
  if (auto helper = GetEnv("FETCHKIT_PRIVILEGED_HELPER")) return *helper;
  return "pkexec";
}

std::optional<std::string> ExtraCaFile() { return GetEnv("FETCHKIT_CA_FILE"); }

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
