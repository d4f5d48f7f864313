/*
 * Finds the executable of an application bundle by a plain text search of its Contents/Info.plist,
 * not an XML parser, and uses it to locate, search for and launch applications. ReadBundleInfo
 * feeds BundleExecutablePath, whose result LaunchApplication checks on disk before starting it
 * detached. FindApplicationByBundleIdentifier compares the identifiers ReadBundleInfo returns
 * across the applications folder and its direct subfolders. ResourceDirectory stands apart and
 * answers from /proc/self/exe.
 */
#include "platform/bundles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/subprocess.h"

namespace platform {
namespace {

// Only the first 1 MiB of Info.plist is read, so a key past that point reads as absent.
constexpr size_t kMaxPlistSize = 1 << 20;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Decodes the five predefined XML entities in one pass. "a&amp;lt;b" becomes "a&lt;b", not "a<b",
// and any other "&" sequence, such as a numeric reference, is copied unchanged.
std::string DecodeEntities(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string decoded;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i, entity.size()) == entity) {
          decoded += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) decoded += text[i++];
  }
  return decoded;
}

// The <string> value that follows <key>`key`</key>, skipping white space between them.
std::optional<std::string> StringForKey(std::string_view plist, std::string_view key) {
  const std::string tag = "<key>" + std::string(key) + "</key>";
  size_t pos = plist.find(tag);
  if (pos == std::string_view::npos) return std::nullopt;
  pos = plist.find_first_not_of(" \t\r\n", pos + tag.size());
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  if (pos == std::string_view::npos || plist.substr(pos, kOpen.size()) != kOpen) {
    return std::nullopt;
  }
  pos += kOpen.size();
  const size_t end = plist.find(kClose, pos);
  if (end == std::string_view::npos) return std::nullopt;
  return DecodeEntities(plist.substr(pos, end - pos));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<BundleInfo> ReadBundleInfo(const std::string& bundle_path) {
  std::ifstream in(bundle_path + "/Contents/Info.plist", std::ios::binary);
  if (!in) return std::nullopt;
  // The buffer is filled with zeros up to the limit and then shrunk to the count actually read, so
  // a short file leaves no trailing zeros.
  std::string plist(kMaxPlistSize, '\0');
  in.read(plist.data(), static_cast<std::streamsize>(plist.size()));
  plist.resize(static_cast<size_t>(in.gcount()));
  auto executable = StringForKey(plist, "CFBundleExecutable");
  // A name holding a slash, or "..", would lead the executable path out of Contents/MacOS, so such
  // a bundle is treated as unreadable.
  if (!executable || executable->empty() || executable->find('/') != std::string::npos ||
      *executable == "..") {
    return std::nullopt;
  }
  BundleInfo info;
  info.executable = std::move(*executable);
  info.identifier = StringForKey(plist, "CFBundleIdentifier").value_or("");
  info.short_version = StringForKey(plist, "CFBundleShortVersionString").value_or("");
  return info;
}

std::optional<std::string> BundleExecutablePath(const std::string& bundle_path) {
  auto info = ReadBundleInfo(bundle_path);
  if (!info) return std::nullopt;
  return bundle_path + "/Contents/MacOS/" + info->executable;
}

std::optional<std::string> FindApplicationByBundleIdentifier(const std::string& identifier) {
  const FileManager& files = FileManager::Default();
  std::vector<std::string> folders{ApplicationsDir()};
  // Indexing is used instead of a range loop because folders grows while it is walked. Only
  // entries of the first folder are queued, so the search reaches one level of subfolders and
  // never looks inside a .app.
  for (size_t i = 0; i < folders.size(); ++i) {
    std::vector<std::string> names;
    if (!files.ContentsOfDirectory(folders[i], &names).ok()) continue;
    for (const std::string& name : names) {
      const std::string path = folders[i] + "/" + name;
      if (EndsWith(name, ".app")) {
        auto info = ReadBundleInfo(path);
        if (info && info->identifier == identifier) return path;
      } else if (i == 0 && files.IsDirectory(path)) {
        folders.push_back(path);
      }
    }
  }
  return std::nullopt;
}

LaunchResult LaunchApplication(const std::string& bundle_path) {
  LaunchResult result;
  auto executable = BundleExecutablePath(bundle_path);
  if (!executable) {
    result.failure_reason = "The application bundle at " + bundle_path +
                            " has no readable Info.plist naming its executable.";
    return result;
  }
  if (!IsExecutableFile(*executable)) {
    result.failure_reason =
        "The application's executable " + *executable + " is missing or not executable.";
    return result;
  }
  // The program starts in "/" in a session of its own; a spawn errno becomes its system message.
  if (const int error = LaunchDetached({*executable}, "/"); error != 0) {
    result.failure_reason = std::error_code(error, std::generic_category()).message();
    return result;
  }
  result.launched = true;
  return result;
}

// Returns the folder holding the running executable. An unreadable link, a path of 4096 bytes or
// more, or an executable directly in "/" each give "/".
std::string ResourceDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "/";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace platform
