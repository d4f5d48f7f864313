// The server origins the library talks to, and how a deployment points them elsewhere.
//
// Each origin is "scheme://host[:port]" without a path or trailing slash, because callers
// append their own paths. The built-in values (here and in ShellConfig's built-in JSON) name
// hosts of this project under the reserved ".invalid" domain, so an unconfigured build never
// reaches anybody's real server. Environment variables replace both the domestic and the
// overseas value of their kind; a host's init record, applied later through ShellConfig's
// setters, wins over both.
//
// All functions are thread-safe and read the environment on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_shell {

inline constexpr char kDefaultRegistrationOrigin[] = "https://register.fetchkit.invalid";

inline constexpr char kSettingsOriginVariable[] = "FETCHKIT_SETTINGS_ORIGIN";
inline constexpr char kAnalyticsOriginVariable[] = "FETCHKIT_ANALYTICS_ORIGIN";
inline constexpr char kRegistrationOriginVariable[] = "FETCHKIT_REGISTRATION_ORIGIN";

// The origin in `variable`, with trailing slashes removed; nullopt when unset or empty.
std::optional<std::string> OriginFromEnvironment(const char* variable);

// The registration service origin: FETCHKIT_REGISTRATION_ORIGIN, else the built-in value.
std::string RegistrationOrigin();

// `origin` without trailing slashes.
std::string TrimTrailingSlashes(std::string_view origin);

}  // namespace app_shell
