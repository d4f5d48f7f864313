// Where the engine keeps the package it downloads, and the address it downloads it from.
#pragma once

#include <string>
#include <string_view>

#include "app_shell/auto_updater/update_info.h"
#include "runtime/file_path.h"

namespace app_shell {

// `app_data_dir` joined with "app_shell_cache_" + `aid`.
runtime::FilePath PackageCacheFolder(const runtime::FilePath& app_data_dir, std::string_view aid);

// "app_package_" + the first 10 characters of `md5` + ("-" + `custom_tag` when non-empty) +
// ".zip", whatever the package's real type.
//
// Both parts come from the settings server, so each is reduced to a plain name part first:
// every byte other than a letter, a digit, ".", "_" or "-" becomes "_" (so "/" cannot reach
// another folder), and the tag is shortened as far as needed to keep the name within the
// 255 bytes a file name may have. Ordinary digests and tags are unchanged.
std::string PackageFileName(std::string_view md5, std::string_view custom_tag);

// `cache_folder` joined with "app_delta_" + the first 10 characters of the delta's MD5
// (reduced like a package name) + ".delta".
runtime::FilePath DeltaPath(const runtime::FilePath& cache_folder, const DeltaEntry& delta);

// Creates the cache folder (and missing parents) readable by its owner only, and takes
// the other users' rights away from one left by an earlier version. False when it cannot
// be made a folder.
bool CreatePrivateCacheFolder(const runtime::FilePath& folder);

// `cache_folder` joined with PackageFileName of `info`.
runtime::FilePath PackagePath(const runtime::FilePath& cache_folder, const UpdateInfo& info);

// `text` with every byte other than a letter, a digit, ".", "_" or "-" replaced by "_".
std::string SanitizeFileNamePart(std::string_view text);

// What ResourceFileName gives for a URL whose last segment names no file of its own.
enum class UnnamedResource {
  kRefuse,        // An empty name: the caller turns the download away.
  kNameByDigest,  // The URL's MD5 digest in hex, so the download still has a file.
};

// The file name a resource download is stored under: the last path segment of `url`
// without its query, reduced by SanitizeFileNamePart. A segment that is empty, "." or ".."
// would make the download write to (or first delete) the folder itself or its parent, so it
// is handled as `unnamed` says; a name longer than the 255 bytes a file name may have is
// replaced by the URL's digest either way.
std::string ResourceFileName(std::string_view url, UnnamedResource unnamed);

// The package address: `url` from its first "http" on (text before it is dropped). Empty
// when `url` holds no "http" at all: other schemes (file, ftp, ...) are not fetched.
std::string PackageDownloadUrl(std::string_view url);

}  // namespace app_shell
