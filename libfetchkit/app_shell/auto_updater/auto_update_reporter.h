// Marks the beginning and end of every stage of the update engine: one log line and one
// analytics event per mark.
//
// Every event carries the installer's app id, channel and version from the shell
// configuration; end events add "success" ("1"/"0"), "code" (decimal) and "msg". The events
// go to the app-shell reporter, which is looked up at each report, so it is created no
// earlier than the engine's Init asks for it.
//
// Stateless apart from what it was built with; every method may be called from any thread
// (the configuration-fetch thread, the engine's sequence, download workers, the installer)
// and only posts work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace app_shell {

class AppShellReporter;
class ShellConfig;

// Whether an update came as a delta instead of the full package, and the bytes that saved;
// the download and install end events carry it as "delta" ("1"/"0") and "delta_saved_bytes".
struct DeltaUse {
  bool used = false;
  int64_t saved_bytes = 0;
};

class AutoUpdateReporter {
 public:
  // Reports through the process-wide app-shell reporter, reading the process-wide
  // configuration.
  static AutoUpdateReporter& GetInstance();

  // Reports through whatever `reporter` returns at each report, reading `config`. Both must
  // outlive this object.
  AutoUpdateReporter(const ShellConfig& config, std::function<AppShellReporter&()> reporter);
  AutoUpdateReporter(const AutoUpdateReporter&) = delete;
  AutoUpdateReporter& operator=(const AutoUpdateReporter&) = delete;

  void ReportFetchConfigBegin();
  void ReportFetchConfigEnd(bool success, int32_t code, const std::string& msg);
  void ReportRetryFetchConfigBegin();
  void ReportRetryFetchConfigEnd(bool success, int32_t code, const std::string& msg);
  void ReportParseConfigBegin();
  void ReportParseConfigEnd(bool success, int32_t code, const std::string& msg);
  void ReportDownloadBegin();
  void ReportDownloadEnd(bool success, int32_t code, const std::string& msg, DeltaUse delta = {});
  void ReportDownloadWithRetryBegin();
  void ReportDownloadWithRetryEnd(bool success, int32_t code, const std::string& msg);
  void ReportCheckMd5Begin();
  void ReportCheckMd5End(bool success, int32_t code);
  void ReportInstallBegin();
  void ReportInstallEnd(bool success, int32_t code, const std::string& msg, DeltaUse delta = {});

  // Makes sure the app-shell reporter exists (the engine's Init calls it right after writing
  // the install identity into the configuration).
  void EnsureAppShellReporter();
  void SetCustomParams(std::map<std::string, std::string> params);
  void SetWebInfoSource(std::string_view source);

 private:
  // `log_suffix` follows the operation name on the log line.
  void ReportBegin(const char* operation, const char* event, const char* log_suffix = "");
  // `msg` null: the log line stops after the code and the event's "msg" is empty.
  // `delta` null: the event carries no delta params.
  void ReportEnd(const char* operation, const char* event, bool success, int32_t code,
                 const std::string* msg, const DeltaUse* delta = nullptr);
  std::map<std::string, std::string> IdentityParams() const;

  const ShellConfig& config_;
  const std::function<AppShellReporter&()> reporter_;
};

}  // namespace app_shell
