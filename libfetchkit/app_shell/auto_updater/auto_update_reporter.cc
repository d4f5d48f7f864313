/*
 * Turns each update phase into a log line and a shell event: every public Report method forwards
 * to ReportBegin or ReportEnd with its operation name and event name. Both attach the app id,
 * channel and version read from the shell config. ReportEnd adds success as "1" or "0", the
 * numeric code and the message, which is empty when none is given; download and install ends also
 * carry the delta-update fields. The reporter holder is reached through reporter_ on every call,
 * so it is obtained only once something is reported or ensured.
 */
#include "app_shell/auto_updater/auto_update_reporter.h"

#include <utility>

#include "app_shell/data_reporter/shell_data_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/logging.h"

namespace app_shell {

AutoUpdateReporter& AutoUpdateReporter::GetInstance() {
  // Leaked on purpose, like the holder it reports through.
  static AutoUpdateReporter* const instance =
      new AutoUpdateReporter(ShellConfig::GetInstance(),
                             []() -> AppShellReporter& { return AppShellReporter::GetInstance(); });
  return *instance;
}

AutoUpdateReporter::AutoUpdateReporter(const ShellConfig& config,
                                       std::function<AppShellReporter&()> reporter)
    : config_(config), reporter_(std::move(reporter)) {}

void AutoUpdateReporter::ReportFetchConfigBegin() {
  ReportBegin("ReportFetchConfigBegin", "shell_fetch_config_begin");
}

void AutoUpdateReporter::ReportFetchConfigEnd(bool success, int32_t code, const std::string& msg) {
  ReportEnd("ReportFetchConfigEnd", "shell_fetch_config_end", success, code, &msg);
}

void AutoUpdateReporter::ReportRetryFetchConfigBegin() {
  ReportBegin("ReportRetryFetchConfigBegin", "shell_fetch_config_with_retry_begin");
}

void AutoUpdateReporter::ReportRetryFetchConfigEnd(bool success, int32_t code,
                                                   const std::string& msg) {
  ReportEnd("ReportRetryFetchConfigEnd", "shell_fetch_config_with_retry_end", success, code, &msg);
}

void AutoUpdateReporter::ReportParseConfigBegin() {
  ReportBegin("ReportParseConfigBegin", "shell_parse_config_begin");
}

void AutoUpdateReporter::ReportParseConfigEnd(bool success, int32_t code, const std::string& msg) {
  ReportEnd("ReportParseConfigEnd", "shell_parse_config_end", success, code, &msg);
}

void AutoUpdateReporter::ReportDownloadBegin() {
  ReportBegin("ReportDownloadBegin", "shell_download_begin");
}

void AutoUpdateReporter::ReportDownloadEnd(bool success, int32_t code, const std::string& msg,
                                           DeltaUse delta) {
  ReportEnd("ReportDownloadEnd", "shell_download_end", success, code, &msg, &delta);
}

void AutoUpdateReporter::ReportDownloadWithRetryBegin() {
  ReportBegin("ReportDownloadWithRetryBegin", "shell_download_with_retry_begin");
}

void AutoUpdateReporter::ReportDownloadWithRetryEnd(bool success, int32_t code,
                                                    const std::string& msg) {
  ReportEnd("ReportDownloadWithRetryEnd", "shell_download_with_retry_end", success, code, &msg);
}

void AutoUpdateReporter::ReportCheckMd5Begin() {
  ReportBegin("ReportCheckMd5Begin", "shell_check_md5_begin");
}

void AutoUpdateReporter::ReportCheckMd5End(bool success, int32_t code) {
  // No message is passed, so the log line has no msg part and the event's msg is empty.
  ReportEnd("ReportCheckMd5End", "shell_check_md5_end", success, code, nullptr);
}

void AutoUpdateReporter::ReportInstallBegin() {
  // Only this begin passes a log suffix, so its line reads "ReportInstallBegin, success"; the
  // event itself carries the same identity fields as the other begins.
  ReportBegin("ReportInstallBegin", "shell_install_begin", ", success");
}

void AutoUpdateReporter::ReportInstallEnd(bool success, int32_t code, const std::string& msg,
                                          DeltaUse delta) {
  ReportEnd("ReportInstallEnd", "shell_install_end", success, code, &msg, &delta);
}

// Calls the getter only to obtain the holder and drops the reference.
void AutoUpdateReporter::EnsureAppShellReporter() { reporter_(); }

void AutoUpdateReporter::SetCustomParams(std::map<std::string, std::string> params) {
  reporter_().SetCustomParams(std::move(params));
}

void AutoUpdateReporter::SetWebInfoSource(std::string_view source) {
  reporter_().SetWebInfoSource(source);
}

std::map<std::string, std::string> AutoUpdateReporter::IdentityParams() const {
  // Read from the config on every report, so a changed install id, channel or version shows up in
  // the next event.
  return {{"app_id", config_.installAppId()},
          {"app_channel", config_.installAppChannel()},
          {"app_version", config_.installAppVersion()}};
}

void AutoUpdateReporter::ReportBegin(const char* operation, const char* event,
                                     const char* log_suffix) {
  LOG(ERROR) << "[auto_update] " << operation << log_suffix;
  reporter_().ReportShellEvent(event, IdentityParams());
}

void AutoUpdateReporter::ReportEnd(const char* operation, const char* event, bool success,
                                   int32_t code, const std::string* msg, const DeltaUse* delta) {
  const char* success_text = success ? "1" : "0";
  if (msg != nullptr) {
    LOG(ERROR) << "[auto_update] " << operation << ", success:" << success_text << ", code:" << code
               << ", msg:" << *msg;
  } else {
    LOG(ERROR) << "[auto_update] " << operation << ", success:" << success_text
               << ", code:" << code;
  }
  std::map<std::string, std::string> params = IdentityParams();
  // emplace does not overwrite, which works here because none of these keys repeats an identity
  // key.
  params.emplace("success", success_text);
  params.emplace("code", std::to_string(code));
  params.emplace("msg", msg != nullptr ? *msg : std::string());
  if (delta != nullptr) {
    params.emplace("delta", delta->used ? "1" : "0");
    // When no delta was used the saved byte count is reported as 0, whatever saved_bytes holds.
    params.emplace("delta_saved_bytes", std::to_string(delta->used ? delta->saved_bytes : 0));
  }
  reporter_().ReportShellEvent(event, params);
}

}  // namespace app_shell
