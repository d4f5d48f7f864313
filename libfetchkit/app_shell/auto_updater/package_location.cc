/*
 * Derives the names and paths where downloads are stored, plus the package address. Text from the
 * server, such as digests, tags and URL segments, passes through SanitizeFileNamePart before it
 * becomes a file name, so it cannot reach another folder. The cache folder is made private to its
 * owner before anything lands in it.
 */
#include "app_shell/auto_updater/package_location.h"

#include <sys/stat.h>

#include <cstddef>

#include "runtime/file_util.h"
#include "runtime/md5.h"

namespace app_shell {
namespace {

constexpr char kCacheFolderPrefix[] = "app_shell_cache_";
constexpr char kPackagePrefix[] = "app_package_";
constexpr char kPackageExtension[] = ".zip";
constexpr size_t kDigestPartLength = 10;
constexpr size_t kMaxFileNameLength = 255;

// ASCII only: any byte outside these ranges, including every byte of a multi-byte character,
// becomes "_".
bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

runtime::FilePath PackageCacheFolder(const runtime::FilePath& app_data_dir, std::string_view aid) {
  return app_data_dir.Append(std::string(kCacheFolderPrefix) + std::string(aid));
}

std::string PackageFileName(std::string_view md5, std::string_view custom_tag) {
  std::string name = kPackagePrefix;
  // A digest shorter than 10 characters is used whole.
  name += SanitizeFileNamePart(md5.substr(0, kDigestPartLength));
  if (!custom_tag.empty()) {
    // With a 10-character digest the name holds 22 bytes, so room = 255 - 22 - 1 ("-") - 4
    // (".zip", with sizeof counting the terminating NUL) = 228 bytes for the tag.
    const size_t room = kMaxFileNameLength - name.size() - 1 - (sizeof(kPackageExtension) - 1);
    name += '-';
    name += SanitizeFileNamePart(custom_tag.substr(0, room));
  }
  name += kPackageExtension;
  return name;
}

bool CreatePrivateCacheFolder(const runtime::FilePath& folder) {
  // The package and the zip install's extraction land here before they are verified and
  // installed; other local users have no business reading or swapping them.
  if (!runtime::DirectoryExists(folder) && !runtime::CreateDirectory(folder)) return false;
  // 0700 is applied even to a folder that already existed; a chmod failure returns false although
  // the folder exists.
  return ::chmod(folder.value().c_str(), S_IRWXU) == 0;
}

runtime::FilePath PackagePath(const runtime::FilePath& cache_folder, const UpdateInfo& info) {
  return cache_folder.Append(PackageFileName(info.md5, info.custom_tag));
}

runtime::FilePath DeltaPath(const runtime::FilePath& cache_folder, const DeltaEntry& delta) {
  return cache_folder.Append(
      "app_delta_" +
      SanitizeFileNamePart(std::string_view(delta.md5).substr(0, kDigestPartLength)) + ".delta");
}

std::string SanitizeFileNamePart(std::string_view text) {
  std::string part(text);
  for (char& c : part) {
    if (!IsNameByte(c)) c = '_';
  }
  return part;
}

std::string ResourceFileName(std::string_view url, UnnamedResource unnamed) {
  const size_t slash = url.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
  segment = segment.substr(0, segment.find('?'));
  std::string name = SanitizeFileNamePart(segment);
  // Checked after sanitizing, since "." and ".." survive it unchanged.
  if (name.empty() || name == "." || name == "..") {
    if (unnamed == UnnamedResource::kRefuse) return std::string();
    return runtime::Md5Hex(url);
  }
  if (name.size() > kMaxFileNameLength) return runtime::Md5Hex(url);
  return name;
}

std::string PackageDownloadUrl(std::string_view url) {
  const size_t start = url.find("http");
  if (start == std::string_view::npos) return std::string();
  return std::string(url.substr(start));
}

}  // namespace app_shell
