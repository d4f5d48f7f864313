// Extended attributes under their macOS names ("com.apple.quarantine", "channel_name").
//
// Linux keeps user attributes in the "user." namespace, so every name gets that
// prefix. A file system without extended attributes reads as "attribute absent".
// Free functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The error number macOS reports for a missing attribute (ENOATTR).
inline constexpr int kXattrNotFound = 93;

// The name as stored here: "user." + `name`.
std::string XattrName(std::string_view name);

// The attribute's value, or nullopt with `*error` (when given) set to kXattrNotFound
// for an absent attribute or to the errno of any other failure.
std::optional<std::string> GetXattr(const std::string& path, std::string_view name,
                                    bool follow_links, int* error = nullptr);

// Sets the attribute. Returns 0 or the errno of the failure.
int SetXattr(const std::string& path, std::string_view name, std::string_view value,
             bool follow_links);

// Removes the attribute. Returns 0, kXattrNotFound when it was not there, or the errno of
// any other failure.
int RemoveXattr(const std::string& path, std::string_view name, bool follow_links);

}  // namespace platform
