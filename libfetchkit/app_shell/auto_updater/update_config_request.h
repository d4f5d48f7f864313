// The address of the settings request that asks which package to install.
#pragma once

#include <map>
#include <string>

namespace app_shell {

class ShellConfig;

// What the installer tells the settings server about itself.
struct UpdateConfigQuery {
  bool is_oversea = false;
  std::string aid;
  std::string shell_did;
  std::string channel_id;
  std::string shell_version_code;
  std::string language_and_region;
  std::string arch_info;  // "x86_64", or "arm64" when running translated.
  // A JSON object whose members are added to (or replace) the query pairs; may be empty.
  std::string extra_query_json;
};

// The query pairs, ordered by key: aid, arch_info, device_id, device_platform, from_aid,
// from_channel, from_version, local_info, version_code, plus the extra members.
std::map<std::string, std::string> UpdateConfigQueryPairs(const ShellConfig& config,
                                                          const UpdateConfigQuery& query);

// The settings origin of the region + "/service/settings/v3/?app=1" (no path when the origin
// already holds a "?"), then "&key=value" for every pair in key order. Keys and values are
// percent-encoded except for letters, digits and "-._~", so a value can neither add a pair nor
// break the address; the values in use consist of those characters and go out unchanged.
std::string BuildUpdateConfigUrl(const ShellConfig& config, const UpdateConfigQuery& query);

// `text` with every byte outside A-Z a-z 0-9 "-._~" written as "%XX".
std::string EscapeQueryComponent(const std::string& text);

}  // namespace app_shell
