// The process-wide holders, wired as the engine's Init wires them. A program of its own,
// because the first use fixes the configuration for the whole process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "analytics/analytics_sink.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/data_reporter/shell_data_reporter.h"
#include "app_shell/shell_config/server_origins.h"
#include "app_shell/shell_config/shell_config.h"
#include "project/guid/guid_util.h"
#include "runtime/task/worker_pool.h"
#include "shell_config/log_capture.h"

namespace app_shell {
namespace {

// Sets the environment and starts the worker pool before any singleton is touched, so the first
// use of ShellConfig and the reporters reads this sink's origin.
TEST(AppShellSingleton, StageEventsReachTheAnalyticsOriginOfTheEnvironment) {
  testing_support::AnalyticsSink sink;
  ASSERT_TRUE(sink.Start());
  ::setenv(kAnalyticsOriginVariable, (sink.Origin() + "/").c_str(), 1);
  runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
  testing_support::LogCapture log;

  ShellConfig& config = ShellConfig::GetInstance();
  config.SetIsOversea(false);
  config.SetInstallAppId("1001");
  config.SetInstallAppChannel("beta");
  config.SetInstallAppVersion("3.2.1");
  config.SetGuid(guid_util::GetMachineGuid());
  AutoUpdateReporter& reporter = AutoUpdateReporter::GetInstance();
  reporter.EnsureAppShellReporter();
  EXPECT_TRUE(log.Contains("AppShellReporter::Init. ")) << log.Text();
  reporter.SetCustomParams({{"tag", "t1"}});
  reporter.ReportInstallBegin();
  ASSERT_TRUE(sink.WaitForEvents(1, "/v1/json"));

  // GetInstance returns the same object each time.
  EXPECT_EQ(&AppShellReporter::GetInstance(), &AppShellReporter::GetInstance());
  const nlohmann::json envelope = sink.Envelopes()[0];
  EXPECT_EQ(envelope["events"][0]["event"], "shell_install_begin");
  // The guid set through ShellConfig appears in the header's custom block.
  EXPECT_EQ(envelope["header"]["custom"]["guid"], guid_util::GetMachineGuid());
  EXPECT_EQ(envelope["header"]["custom"]["tag"], "t1");
  // device_id is StringHash31 of the machine guid.
  EXPECT_EQ(envelope["user"]["device_id"], guid_util::StringHash31(guid_util::GetMachineGuid()));
  // The pool is shut down and the variable removed, leaving the process as it was found.
  runtime::WorkerPool::ShutdownGlobal();
  ::unsetenv(kAnalyticsOriginVariable);
}

}  // namespace
}  // namespace app_shell
