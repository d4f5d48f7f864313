/*
 * Builds the address of the settings request. UpdateConfigQueryPairs gathers nine fixed pairs from
 * the query and the shell configuration, then lets the members of the extra JSON object add pairs
 * or overwrite them. BuildUpdateConfigUrl appends those pairs to the regional host and
 * percent-encodes each key and value with EscapeQueryComponent. Because the pairs sit in a
 * std::map, they go out sorted by key, and a key repeated in the extra JSON replaces the fixed
 * value instead of adding a second pair.
 */
#include "app_shell/auto_updater/update_config_request.h"

#include <charconv>
#include <system_error>

#include "app_shell/shell_config/shell_config.h"
#include "runtime/json_reader.h"
#include "runtime/json_value.h"
#include "runtime/string_util.h"

namespace app_shell {
namespace {

// Appended only when the host holds no "?". It already opens the query, so every pair after it is
// joined with "&".
constexpr char kSettingsPath[] = "/service/settings/v3/?app=1";

// Letters, digits and "-._~" pass through unchanged; every other byte is percent-encoded,
// including each byte of a multi-byte UTF-8 character.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Without a format argument, to_chars writes the shortest text that reads back to the same double,
// so 0.1 becomes "0.1". If writing fails, the pair gets an empty value.
std::string DoubleToText(double value) {
  char buffer[64];
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (written.ec != std::errc()) return std::string();
  return std::string(buffer, written.ptr);
}

// Only a JSON object contributes. Empty text, a parse failure or a non-object leaves the pairs as
// they were. For example, {"beta":true,"n":3} adds beta=1 and n=3.
void AddExtraPairs(const std::string& extra_query_json, std::map<std::string, std::string>* pairs) {
  if (extra_query_json.empty()) return;
  runtime::JsonParseOptions options;
  options.allow_comments = true;
  options.allow_control_chars = true;
  options.allow_vertical_tab = true;
  options.allow_x_escapes = true;
  const runtime::JsonParseResult parsed = runtime::ParseJson(extra_query_json, options);
  if (!parsed || parsed.value->GetDict() == nullptr) return;
  for (const auto& [key, value] : *parsed.value->GetDict()) {
    switch (value.type()) {
      case runtime::JsonValue::Type::kBool:
        (*pairs)[key] = std::string(1, *value.GetBool() ? '1' : '0');
        break;
      case runtime::JsonValue::Type::kInt:
        (*pairs)[key] = runtime::NumberToString(*value.GetInt());
        break;
      case runtime::JsonValue::Type::kDouble:
        (*pairs)[key] = DoubleToText(*value.GetDouble());
        break;
      case runtime::JsonValue::Type::kString:
        (*pairs)[key] = *value.GetString();
        break;
      default:
        break;  // Lists, dictionaries and nulls have no query form.
    }
  }
}

}  // namespace

std::map<std::string, std::string> UpdateConfigQueryPairs(const ShellConfig& config,
                                                          const UpdateConfigQuery& query) {
  // Both "from_version" and "version_code" carry the shell version code. "from_aid" is always the
  // query's aid, while "aid" takes it only for overseas requests.
  std::map<std::string, std::string> pairs = {
      {"aid", query.is_oversea ? query.aid : config.appSettingAppId()},
      {"arch_info", query.arch_info},
      {"device_id", query.shell_did},
      {"device_platform", config.devicePlatform()},
      {"from_aid", query.aid},
      {"from_channel", query.channel_id},
      {"from_version", query.shell_version_code},
      {"local_info", query.language_and_region},
      {"version_code", query.shell_version_code},
  };
  // Runs after the fixed pairs are set, so an extra member named "aid" or "device_id" overrides
  // the computed value.
  AddExtraPairs(query.extra_query_json, &pairs);
  return pairs;
}

std::string BuildUpdateConfigUrl(const ShellConfig& config, const UpdateConfigQuery& query) {
  std::string url = query.is_oversea ? config.appSettingHostOversea() : config.appSettingHost();
  if (url.find('?') == std::string::npos) url += kSettingsPath;
  for (const auto& [key, value] : UpdateConfigQueryPairs(config, query)) {
    url += '&';
    url += EscapeQueryComponent(key);
    url += '=';
    url += EscapeQueryComponent(value);
  }
  return url;
}

std::string EscapeQueryComponent(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // The cast to unsigned char keeps bytes above 0x7F from going negative, which would index kHex
    // out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      escaped += c;
    } else {
      escaped += '%';
      // High nibble, then low nibble, in upper case. A space (0x20) becomes "%20", and the byte
      // 0xE9 becomes "%E9".
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

}  // namespace app_shell
