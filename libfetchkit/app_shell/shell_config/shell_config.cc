/*
 * Builds the process-wide configuration in three layers: the constructor parses a lenient JSON
 * text into fields, then lays the environment's origin variables over the host fields, and later
 * calls from the host go through the setters. One mutex guards every field. Each getter copies its
 * field under the lock through Read, and every writer takes the same lock. Because of this order,
 * the environment beats the text and the setters beat both. The paired setters skip empty
 * arguments, so an empty host value keeps the earlier layer's value.
 */
#include "app_shell/shell_config/shell_config.h"

#include <limits>

#include "app_shell/shell_config/server_origins.h"
#include "runtime/json_reader.h"
#include "runtime/logging.h"

namespace app_shell {

// Origins name hosts of this project under the reserved ".invalid" domain; deployments and
// tests point them elsewhere through the environment or the host's init record.
const char kDefaultShellConfigJson[] = R"({
  "appSettingHost": "https://settings.fetchkit.invalid",
  "updateConfigKey": "mac_update",
  "appSettingAppId": "430651",
  "appSettingHostOversea": "https://settings-intl.fetchkit.invalid",
  "updateConfigKeyOversea": "mac_update_oversea",
  "appSettingAppIdOversea": "423531",
  "tulmoReportHost": "https://collect.fetchkit.invalid",
  "tulmoReportHostOversea": "https://collect-intl.fetchkit.invalid",
  "tulmoReportVersion": "1.0.4",
  "devicePlatform": "mac",
  "minDiskSpace": 400
})";

namespace {

// One name serves both the lookup and the missing-key log, so the two cannot drift apart.
constexpr char kMinDiskSpaceKey[] = "minDiskSpace";

void LogMissingKey(std::string_view key) { LOG(ERROR) << "[shell_config] cant find key=" << key; }

}  // namespace

// A function-local static is initialised once even when first calls race, so every thread gets the
// same object; the pointer is never deleted, so no destructor runs at exit.
ShellConfig& ShellConfig::GetInstance() {
  // Leaked on purpose: worker tasks may read it while the process exits.
  static ShellConfig* const instance =
      new ShellConfig(kDefaultShellConfigJson, /*apply_environment=*/true);
  return *instance;
}

ShellConfig::ShellConfig(std::string_view json_text, bool apply_environment) {
  // The environment is applied after the text so that its origins replace the text's, never the
  // reverse.
  ReadJson(json_text);
  if (apply_environment) ApplyEnvironmentOrigins();
}

void ShellConfig::ReadJson(std::string_view json_text) {
  runtime::JsonParseOptions options;
  options.allow_comments = true;
  options.allow_control_chars = true;
  options.allow_vertical_tab = true;
  options.allow_x_escapes = true;
  const runtime::JsonParseResult parsed = runtime::ParseJson(json_text, options);
  // On a parse error or a non-object root, every text field stays empty and min_disk_space_ stays
  // at kDefaultMinDiskSpace (400).
  if (!parsed) {
    LOG(ERROR) << "[shell_config] read file string error:" << parsed.error;
    return;
  }
  if (parsed.value->GetDict() == nullptr) {
    LOG(ERROR) << "[shell_config] config json not dict";
    return;
  }

  // Pairs each key with a pointer to its member so one loop fills all text fields. The built-in
  // text has no "installerMutex", so the process-wide instance logs that key as missing and leaves
  // installer_mutex_ empty.
  const struct {
    const char* key;
    std::string ShellConfig::*field;
  } kTextKeys[] = {
      {"appSettingHost", &ShellConfig::app_setting_host_},
      {"updateConfigKey", &ShellConfig::update_config_key_},
      {"appSettingAppId", &ShellConfig::app_setting_app_id_},
      {"appSettingHostOversea", &ShellConfig::app_setting_host_oversea_},
      {"updateConfigKeyOversea", &ShellConfig::update_config_key_oversea_},
      {"appSettingAppIdOversea", &ShellConfig::app_setting_app_id_oversea_},
      {"tulmoReportHost", &ShellConfig::tulmo_report_host_},
      {"tulmoReportHostOversea", &ShellConfig::tulmo_report_host_oversea_},
      {"tulmoReportVersion", &ShellConfig::tulmo_report_version_},
      {"devicePlatform", &ShellConfig::device_platform_},
      {"installerMutex", &ShellConfig::installer_mutex_},
  };
  // The lock covers only the writes; the parsing above touches no field.
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& entry : kTextKeys) {
    // When no string is found for the key, the field keeps its current value (empty at
    // construction) and the key is logged.
    if (const std::string* text = parsed.value->FindString(entry.key)) {
      this->*entry.field = *text;
    } else {
      LogMissingKey(entry.key);
    }
  }

  // The floor is a 32-bit count of megabytes; a text, a fraction or a number beyond that
  // range is treated like a missing key rather than cut to something nobody wrote.
  const runtime::JsonValue* floor = parsed.value->FindKey(kMinDiskSpaceKey);
  // Example: 400 is stored as 400; 3000000000 exceeds 2147483647, so it is logged and the field
  // keeps 400.
  const std::optional<int64_t> megabytes = floor ? floor->GetInt() : std::nullopt;
  if (megabytes && *megabytes >= std::numeric_limits<int32_t>::min() &&
      *megabytes <= std::numeric_limits<int32_t>::max()) {
    min_disk_space_ = static_cast<int32_t>(*megabytes);
  } else {
    LogMissingKey(kMinDiskSpaceKey);
  }
}

void ShellConfig::ApplyEnvironmentOrigins() {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto origin = OriginFromEnvironment(kSettingsOriginVariable)) {
    app_setting_host_ = *origin;
    app_setting_host_oversea_ = *origin;
  }
  if (auto origin = OriginFromEnvironment(kAnalyticsOriginVariable)) {
    tulmo_report_host_ = *origin;
    tulmo_report_host_oversea_ = *origin;
  }
}

// Each getter returns a copy taken under the lock, so the caller's value stays stable even if a
// setter runs afterwards.
bool ShellConfig::isOversea() const { return Read(is_oversea_); }
std::string ShellConfig::installAppId() const { return Read(install_app_id_); }
std::string ShellConfig::installAppChannel() const { return Read(install_app_channel_); }
std::string ShellConfig::appSettingHost() const { return Read(app_setting_host_); }
std::string ShellConfig::appSettingAppId() const { return Read(app_setting_app_id_); }
std::string ShellConfig::updateConfigKey() const { return Read(update_config_key_); }
std::string ShellConfig::appSettingHostOversea() const { return Read(app_setting_host_oversea_); }
std::string ShellConfig::appSettingAppIdOversea() const {
  return Read(app_setting_app_id_oversea_);
}
std::string ShellConfig::updateConfigKeyOversea() const { return Read(update_config_key_oversea_); }
std::string ShellConfig::tulmoReportHost() const { return Read(tulmo_report_host_); }
std::string ShellConfig::tulmoReportHostOversea() const { return Read(tulmo_report_host_oversea_); }
std::string ShellConfig::tulmoReportVersion() const { return Read(tulmo_report_version_); }
std::string ShellConfig::devicePlatform() const { return Read(device_platform_); }
std::string ShellConfig::installAppName() const { return Read(install_app_name_); }
std::string ShellConfig::installAppVersion() const { return Read(install_app_version_); }
std::string ShellConfig::guid() const { return Read(guid_); }
std::string ShellConfig::installerMutex() const { return Read(installer_mutex_); }
int32_t ShellConfig::minDiskSpace() const { return Read(min_disk_space_); }

// Single-field setters overwrite unconditionally, an empty string included, unlike the paired
// setters further down.
void ShellConfig::SetIsOversea(bool is_oversea) {
  std::lock_guard<std::mutex> guard(lock_);
  is_oversea_ = is_oversea;
}

void ShellConfig::SetInstallAppId(std::string_view app_id) {
  std::lock_guard<std::mutex> guard(lock_);
  install_app_id_ = app_id;
}

void ShellConfig::SetInstallAppChannel(std::string_view channel) {
  std::lock_guard<std::mutex> guard(lock_);
  install_app_channel_ = channel;
}

void ShellConfig::SetInstallAppName(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  install_app_name_ = name;
}

void ShellConfig::SetInstallAppVersion(std::string_view version) {
  std::lock_guard<std::mutex> guard(lock_);
  install_app_version_ = version;
}

void ShellConfig::SetGuid(std::string_view guid) {
  std::lock_guard<std::mutex> guard(lock_);
  guid_ = guid;
}

namespace {

// Treats an empty value as "keep what is there", so the paired setters can never clear a field.
void ReplaceIfNotEmpty(std::string& field, std::string_view value) {
  if (!value.empty()) field = value;
}

}  // namespace

// The two halves are independent: SetUpdateConfigKeys("", "k") changes only the oversea key.
void ShellConfig::SetUpdateConfigKeys(std::string_view domestic, std::string_view oversea) {
  std::lock_guard<std::mutex> guard(lock_);
  ReplaceIfNotEmpty(update_config_key_, domestic);
  ReplaceIfNotEmpty(update_config_key_oversea_, oversea);
}

// Hosts given here are stored as passed; unlike the environment path, trailing slashes are not
// removed.
void ShellConfig::SetSettingHosts(std::string_view domestic, std::string_view oversea) {
  std::lock_guard<std::mutex> guard(lock_);
  ReplaceIfNotEmpty(app_setting_host_, domestic);
  ReplaceIfNotEmpty(app_setting_host_oversea_, oversea);
}

void ShellConfig::SetSettingAppIds(std::string_view domestic, std::string_view oversea) {
  std::lock_guard<std::mutex> guard(lock_);
  ReplaceIfNotEmpty(app_setting_app_id_, domestic);
  ReplaceIfNotEmpty(app_setting_app_id_oversea_, oversea);
}

}  // namespace app_shell
