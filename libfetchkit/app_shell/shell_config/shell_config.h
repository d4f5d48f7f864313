// The process-wide configuration of the library.
//
// It starts from a JSON text built into the library (server origins, settings keys, app ids,
// analytics version, platform word, free-disk floor); the environment's origin variables are
// laid over the origins (see server_origins.h); the host's init record is laid over that by
// the facade and the engine through the setters below.
//
// Thread-safety: every accessor and setter may be called from any thread; one lock guards the
// fields. In practice all writes happen on the thread running the facade's Init, before any
// task that reads the configuration is posted.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace app_shell {

// The built-in configuration text.
extern const char kDefaultShellConfigJson[];

class ShellConfig {
 public:
  // The floor of free disk space, in megabytes of 1,048,576 bytes, when the text names none.
  static constexpr int32_t kDefaultMinDiskSpace = 400;

  // The process-wide instance: built-in text plus the environment's origins. Created on first
  // use from any thread and kept until process exit.
  static ShellConfig& GetInstance();

  // A configuration read from `json_text` (lenient JSON: comments, control characters,
  // vertical tab and "\x" escapes allowed). With `apply_environment` the environment's origin
  // variables replace the origins the text names. Every problem is logged and leaves the
  // field empty (or at kDefaultMinDiskSpace); nothing fails.
  ShellConfig(std::string_view json_text, bool apply_environment);
  ShellConfig(const ShellConfig&) = delete;
  ShellConfig& operator=(const ShellConfig&) = delete;

  bool isOversea() const;
  std::string installAppId() const;
  std::string installAppChannel() const;
  std::string appSettingHost() const;
  std::string appSettingAppId() const;
  std::string updateConfigKey() const;
  std::string appSettingHostOversea() const;
  std::string appSettingAppIdOversea() const;
  std::string updateConfigKeyOversea() const;
  std::string tulmoReportHost() const;
  std::string tulmoReportHostOversea() const;
  std::string tulmoReportVersion() const;
  std::string devicePlatform() const;
  std::string installAppName() const;
  std::string installAppVersion() const;
  std::string guid() const;
  std::string installerMutex() const;
  int32_t minDiskSpace() const;

  // Written by the engine's Init from the host's record.
  void SetIsOversea(bool is_oversea);
  void SetInstallAppId(std::string_view app_id);
  void SetInstallAppChannel(std::string_view channel);
  void SetInstallAppName(std::string_view name);
  void SetInstallAppVersion(std::string_view version);
  void SetGuid(std::string_view guid);

  // Each argument replaces its field only when it is non-empty.
  void SetUpdateConfigKeys(std::string_view domestic, std::string_view oversea);
  void SetSettingHosts(std::string_view domestic, std::string_view oversea);
  void SetSettingAppIds(std::string_view domestic, std::string_view oversea);

 private:
  void ReadJson(std::string_view json_text);
  template <typename T>
  T Read(const T& field) const {
    std::lock_guard<std::mutex> guard(lock_);
    return field;
  }
  void ApplyEnvironmentOrigins();

  mutable std::mutex lock_;
  bool is_oversea_ = false;
  std::string install_app_id_;
  std::string install_app_channel_;
  std::string app_setting_host_;
  std::string app_setting_app_id_;
  std::string update_config_key_;
  std::string app_setting_host_oversea_;
  std::string app_setting_app_id_oversea_;
  std::string update_config_key_oversea_;
  std::string tulmo_report_host_;
  std::string tulmo_report_host_oversea_;
  std::string tulmo_report_version_;
  std::string device_platform_;
  std::string install_app_name_;
  std::string install_app_version_;
  std::string guid_;
  std::string installer_mutex_;
  int32_t min_disk_space_ = kDefaultMinDiskSpace;
};

}  // namespace app_shell
