/*
 * Reads, writes and removes extended attributes in the "user." namespace, using either the
 * link-following or the link-only system call. XattrName adds the prefix for all three. Reads and
 * removals report "no such attribute" and "not supported" as kXattrNotFound, while SetXattr
 * returns errno unchanged; 0 means success throughout.
 */
#include "platform/xattr.h"

#include <sys/xattr.h>

#include <cerrno>

namespace platform {
namespace {

// Both mean the attribute is not there as far as the caller can tell.
int MapError(int error) { return (error == ENODATA || error == ENOTSUP) ? kXattrNotFound : error; }

}  // namespace

std::string XattrName(std::string_view name) { return "user." + std::string(name); }

std::optional<std::string> GetXattr(const std::string& path, std::string_view name,
                                    bool follow_links, int* error) {
  const std::string full = XattrName(name);
  // With follow_links false the l-variant acts on a symbolic link itself, not on its target.
  auto get = follow_links ? ::getxattr : ::lgetxattr;
  // The value may change between the size query and the read; retry a few times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // A null buffer of size 0 only asks for the value's current size.
    const ssize_t size = get(path.c_str(), full.c_str(), nullptr, 0);
    // A failed size query ends the loop, and its errno is reported through MapError.
    if (size < 0) break;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = get(path.c_str(), full.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      if (error != nullptr) *error = 0;
      return value;
    }
    // ERANGE means the value grew between the two calls; after four such tries ERANGE itself is
    // reported.
    if (errno != ERANGE) break;
  }
  if (error != nullptr) *error = MapError(errno);
  return std::nullopt;
}

int SetXattr(const std::string& path, std::string_view name, std::string_view value,
             bool follow_links) {
  const std::string full = XattrName(name);
  auto set = follow_links ? ::setxattr : ::lsetxattr;
  // Flags 0 create the attribute or replace its value.
  return set(path.c_str(), full.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int RemoveXattr(const std::string& path, std::string_view name, bool follow_links) {
  const std::string full = XattrName(name);
  auto remove = follow_links ? ::removexattr : ::lremovexattr;
  return remove(path.c_str(), full.c_str()) == 0 ? 0 : MapError(errno);
}

}  // namespace platform
