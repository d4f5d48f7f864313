// The holder of the updater's analytics reporter.
//
// AppShellReporter owns one TulmoReporter configured from the shell configuration when the
// holder is created: install identity, reporter version, and the collection URL (the
// overseas or domestic analytics origin + "/v1/json"). Later changes to the configuration
// do not reach it, except the header's app id, which is read at the first event.
//
// The process-wide holder is created by the first caller of GetInstance() on any thread and
// lives until process exit. Every method may be called from any thread: it only builds the
// params and posts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/data_reporter/tulmo_reporter.h"

namespace app_shell {

class ShellConfig;

class AppShellReporter {
 public:
  // The path of the collection endpoint, appended to the analytics origin.
  static constexpr char kCollectionPath[] = "/v1/json";

  static AppShellReporter& GetInstance();

  // A holder configured from the process-wide configuration (what GetInstance creates).
  AppShellReporter();
  // A holder configured from `config`, which must outlive it.
  explicit AppShellReporter(const ShellConfig& config);
  AppShellReporter(const AppShellReporter&) = delete;
  AppShellReporter& operator=(const AppShellReporter&) = delete;
  ~AppShellReporter();

  // Sends an event whose params are one string member per entry of `params`.
  void ReportShellEvent(const std::string& name, const std::map<std::string, std::string>& params);

  void SetCustomParams(std::map<std::string, std::string> params);
  void SetWebInfoSource(std::string_view source);

  TulmoReporter* reporter() const { return reporter_.get(); }

 private:
  const std::unique_ptr<TulmoReporter> reporter_;
};

}  // namespace app_shell
