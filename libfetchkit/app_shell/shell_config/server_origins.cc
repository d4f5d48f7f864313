/*
 * Reads server origins from environment variables, stripping trailing slashes and treating an
 * unset value or one of only slashes as absent; registration falls back to its built-in origin.
 */
#include "app_shell/shell_config/server_origins.h"

#include "platform/paths.h"

namespace app_shell {

std::string TrimTrailingSlashes(std::string_view origin) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

std::optional<std::string> OriginFromEnvironment(const char* variable) {
  auto value = platform::GetEnv(variable);
  if (!value) return std::nullopt;
  std::string origin = TrimTrailingSlashes(*value);
  // A value made only of slashes, e.g. "///", trims to empty and counts as unset.
  if (origin.empty()) return std::nullopt;
  return origin;
}

std::string RegistrationOrigin() {
  return OriginFromEnvironment(kRegistrationOriginVariable).value_or(kDefaultRegistrationOrigin);
}

}  // namespace app_shell
