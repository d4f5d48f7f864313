/*
 * Holds the shell's TulmoReporter, built once from ShellConfig, and turns string maps into JSON
 * event params for it. The collection host is chosen by the oversea flag, and the app name, app
 * version and reporter version are set on the reporter after construction. Each reporting method
 * checks the reporter for null before using it.
 */
#include "app_shell/data_reporter/shell_data_reporter.h"

#include "app_shell/shell_config/shell_config.h"
#include "runtime/logging.h"
#include "runtime/task/lazy_singleton.h"

namespace app_shell {
namespace {

runtime::LazySingleton<AppShellReporter> g_app_shell_reporter;

std::unique_ptr<TulmoReporter> CreateReporter(const ShellConfig& config) {
  LOG(INFO) << "AppShellReporter::Init. ";
  // Oversea installs post to the oversea host, all others to the regular one; kCollectionPath is
  // appended to either.
  const bool oversea = config.isOversea();
  auto reporter = std::make_unique<TulmoReporter>(
      config.installAppId(),
      (oversea ? config.tulmoReportHostOversea() : config.tulmoReportHost()) +
          AppShellReporter::kCollectionPath,
      config.installAppChannel(), config.guid(), /*web_info_source=*/"", &config);
  reporter->SetField(TulmoReporter::Field::kInstallAppName, config.installAppName());
  reporter->SetField(TulmoReporter::Field::kInstallAppVersion, config.installAppVersion());
  reporter->SetField(TulmoReporter::Field::kReporterVersion, config.tulmoReportVersion());
  return reporter;
}

}  // namespace

AppShellReporter& AppShellReporter::GetInstance() { return *g_app_shell_reporter.Get(); }

AppShellReporter::AppShellReporter() : AppShellReporter(ShellConfig::GetInstance()) {}

AppShellReporter::AppShellReporter(const ShellConfig& config) : reporter_(CreateReporter(config)) {}

AppShellReporter::~AppShellReporter() = default;

void AppShellReporter::ReportShellEvent(const std::string& name,
                                        const std::map<std::string, std::string>& params) {
  if (!reporter_) {
    LOG(ERROR) << "fail to report because of nullptr reporter";
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  // Every value becomes a JSON string, and the std::map guarantees unique keys.
  for (const auto& [key, value] : params) object[key] = value;
  reporter_->ReportEventWithInstallInfo(name, std::move(object));
}

void AppShellReporter::SetCustomParams(std::map<std::string, std::string> params) {
  if (reporter_) reporter_->SetCustomParams(std::move(params));
}

void AppShellReporter::SetWebInfoSource(std::string_view source) {
  if (reporter_) reporter_->SetWebInfoSource(source);
}

}  // namespace app_shell
