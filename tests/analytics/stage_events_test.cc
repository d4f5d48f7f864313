// The updater's stage events, from AutoUpdateReporter through the app-shell holder to a
// loopback collection server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analytics/analytics_sink.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/data_reporter/shell_data_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/worker_pool.h"
#include "shell_config/log_capture.h"

namespace app_shell {
namespace {

using testing_support::AnalyticsSink;
using testing_support::EventParams;
using testing_support::LogCapture;

// Replaces the two report-host fields of the default configuration, so domestic and oversea events
// reach separate loopback sinks.
std::string ConfigText(const std::string& domestic_origin, const std::string& oversea_origin) {
  nlohmann::json text = nlohmann::json::parse(kDefaultShellConfigJson);
  text["tulmoReportHost"] = domestic_origin;
  text["tulmoReportHostOversea"] = oversea_origin;
  return text.dump();
}

class StageEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
    // Both sinks start before the configuration is built, because their origins go into it.
    ASSERT_TRUE(domestic_.Start());
    ASSERT_TRUE(oversea_.Start());
    config_ = std::make_unique<ShellConfig>(ConfigText(domestic_.Origin(), oversea_.Origin()),
                                            /*apply_environment=*/false);
    // What the engine's Init writes before it asks for the holder.
    config_->SetInstallAppId("1001");
    config_->SetInstallAppChannel("beta");
    config_->SetInstallAppName("Video Studio");
    config_->SetInstallAppVersion("3.2.1");
    config_->SetGuid("ab");
  }
  void TearDown() override { runtime::WorkerPool::ShutdownGlobal(); }

  // Two sinks, so a test can tell which origin the holder chose.
  AnalyticsSink domestic_;
  AnalyticsSink oversea_;
  std::unique_ptr<ShellConfig> config_;
};

TEST_F(StageEventsTest, OverseaSetUpPostsToTheOverseaOrigin) {
  // Set before the holder is made, which reads it when created.
  config_->SetIsOversea(true);
  AppShellReporter holder(*config_);
  holder.ReportShellEvent("shell_download_begin", {{"app_id", "1001"}});
  ASSERT_TRUE(oversea_.WaitForEvents(1, "/v1/json"));

  const nlohmann::json envelope = oversea_.Envelopes()[0];
  // The oversea setup brings its own app name and app id into the header, not the installing
  // application's.
  EXPECT_EQ(envelope["header"]["app_name"], "app_shell_project_oversea");
  EXPECT_EQ(envelope["header"]["app_id"], "423531");
  EXPECT_EQ(envelope["header"]["custom"]["reporter_version"], "1.0.4");
  EXPECT_EQ(envelope["user"]["device_id"], 3105);
  // Not one request of any kind reached the domestic origin.
  EXPECT_TRUE(domestic_.server().Requests().empty());
}

TEST_F(StageEventsTest, HolderCopiesTheConfigurationWhenCreated) {
  AppShellReporter holder(*config_);
  config_->SetInstallAppName("Renamed");  // Too late for the holder...
  config_->SetSettingAppIds("777", "");   // ...but the header's app id is read at the first event.
  // Custom params and the web info source given after creation still reach the header.
  holder.SetCustomParams({{"tag", "t1"}});
  holder.SetWebInfoSource("Installer_web42_x.dmg");
  holder.ReportShellEvent("first", {});
  ASSERT_TRUE(domestic_.WaitForEvents(1));

  const nlohmann::json envelope = domestic_.Envelopes()[0];
  EXPECT_EQ(domestic_.server().RequestsFor("/v1/json").size(), 1u);
  EXPECT_EQ(envelope["header"]["app_id"], "777");
  EXPECT_EQ(envelope["header"]["app_name"], "app_shell_project");
  EXPECT_EQ(envelope["header"]["custom"]["tag"], "t1");
  // From "Installer_web42_x.dmg" the id is the part between the first and the second underscore,
  // "web42".
  EXPECT_EQ(envelope["header"]["custom"]["web_info_id"], "web42");
  // The event params keep the name the configuration held when the holder was made, not "Renamed".
  EXPECT_EQ(EventParams(envelope)["install_app_name"], "Video Studio");
}

// One stage mark: the call that reports it, the event name expected, the extra params of an end
// event, and the log line expected.
struct Stage {
  std::function<void(AutoUpdateReporter&)> report;
  const char* event;
  std::optional<nlohmann::json> end;  // success, code and msg of an end event
  const char* log_line;
};

TEST_F(StageEventsTest, EveryStageEventCarriesItsParamsAndLogLine) {
  using R = AutoUpdateReporter;
  // The params of a successful end: success "1", code "0" and an empty message.
  const nlohmann::json ok = {{"success", "1"}, {"code", "0"}, {"msg", ""}};
  // A failed first fetch and a successful retry first, then one of every other mark.
  const std::vector<Stage> stages = {
      {[](R& r) { r.ReportFetchConfigBegin(); }, "shell_fetch_config_begin", std::nullopt,
       "[auto_update] ReportFetchConfigBegin\n"},
      {[](R& r) { r.ReportFetchConfigEnd(false, 2, "Timeout"); }, "shell_fetch_config_end",
       nlohmann::json{{"success", "0"}, {"code", "2"}, {"msg", "Timeout"}},
       "[auto_update] ReportFetchConfigEnd, success:0, code:2, msg:Timeout\n"},
      {[](R& r) { r.ReportRetryFetchConfigBegin(); }, "shell_fetch_config_with_retry_begin",
       std::nullopt, "[auto_update] ReportRetryFetchConfigBegin\n"},
      {[](R& r) { r.ReportRetryFetchConfigEnd(true, 0, ""); }, "shell_fetch_config_with_retry_end",
       ok, "[auto_update] ReportRetryFetchConfigEnd, success:1, code:0, msg:\n"},
      {[](R& r) { r.ReportParseConfigBegin(); }, "shell_parse_config_begin", std::nullopt,
       "[auto_update] ReportParseConfigBegin\n"},
      {[](R& r) { r.ReportParseConfigEnd(false, 3, "no settings"); }, "shell_parse_config_end",
       nlohmann::json{{"success", "0"}, {"code", "3"}, {"msg", "no settings"}},
       "[auto_update] ReportParseConfigEnd, success:0, code:3, msg:no settings\n"},
      {[](R& r) { r.ReportDownloadBegin(); }, "shell_download_begin", std::nullopt,
       "[auto_update] ReportDownloadBegin\n"},
      {[](R& r) { r.ReportDownloadWithRetryBegin(); }, "shell_download_with_retry_begin",
       std::nullopt, "[auto_update] ReportDownloadWithRetryBegin\n"},
      {[](R& r) { r.ReportDownloadEnd(false, 8, "download full canceled by user"); },
       "shell_download_end",
       nlohmann::json{{"success", "0"},
                      {"code", "8"},
                      {"msg", "download full canceled by user"},
                      {"delta", "0"},
                      {"delta_saved_bytes", "0"}},
       "[auto_update] ReportDownloadEnd, success:0, code:8, msg:download full canceled by user\n"},
      {[](R& r) { r.ReportDownloadWithRetryEnd(false, 5, "retry download delete file error"); },
       "shell_download_with_retry_end",
       nlohmann::json{{"success", "0"}, {"code", "5"}, {"msg", "retry download delete file error"}},
       "[auto_update] ReportDownloadWithRetryEnd, success:0, code:5, "
       "msg:retry download delete file error\n"},
      {[](R& r) { r.ReportCheckMd5Begin(); }, "shell_check_md5_begin", std::nullopt,
       "[auto_update] ReportCheckMd5Begin\n"},
      {[](R& r) { r.ReportCheckMd5End(true, 0); }, "shell_check_md5_end", ok,
       "[auto_update] ReportCheckMd5End, success:1, code:0\n"},
      {[](R& r) { r.ReportInstallBegin(); }, "shell_install_begin", std::nullopt,
       "[auto_update] ReportInstallBegin, success\n"},
      {[](R& r) { r.ReportInstallEnd(false, -22, "mount ✓"); }, "shell_install_end",
       nlohmann::json{{"success", "0"},
                      {"code", "-22"},
                      {"msg", "mount ✓"},
                      {"delta", "0"},
                      {"delta_saved_bytes", "0"}},
       "[auto_update] ReportInstallEnd, success:0, code:-22, msg:mount ✓\n"},
  };

  // Captures the log from before the first report, so every stage's line is seen.
  LogCapture log;
  AppShellReporter holder(*config_);
  // The reporter reaches the holder through a callback returning a reference to the local
  // `holder`, which is declared first and so outlives the reporter.
  AutoUpdateReporter reporter(*config_, [&holder]() -> AppShellReporter& { return holder; });
  // Each call sends one event, so the envelopes line up with `stages` by index.
  for (const Stage& stage : stages) stage.report(reporter);
  ASSERT_TRUE(domestic_.WaitForEvents(stages.size()));

  const std::vector<nlohmann::json> envelopes = domestic_.Envelopes();
  ASSERT_EQ(envelopes.size(), stages.size());
  for (size_t i = 0; i < stages.size(); ++i) {
    const Stage& stage = stages[i];
    EXPECT_EQ(envelopes[i]["events"][0]["event"], stage.event);
    // The params every stage event carries, all taken from the configuration written in SetUp.
    nlohmann::json expected = {{"app_id", "1001"},
                               {"app_channel", "beta"},
                               {"app_version", "3.2.1"},
                               {"install_app_channel", "beta"},
                               {"install_app_id", "1001"},
                               {"install_app_name", "Video Studio"},
                               {"install_app_version", "3.2.1"}};
    // End stages add success, code and msg on top; the download and install ends also add delta
    // and delta_saved_bytes.
    if (stage.end) expected.update(*stage.end);
    EXPECT_EQ(EventParams(envelopes[i]), expected) << stage.event;
    // Each stage must log its own line at ERROR level from auto_update_reporter.cc; Contains
    // searches the whole capture, so the order of the lines is not checked.
    EXPECT_TRUE(log.Contains(std::string(":ERROR:auto_update_reporter.cc(")) &&
                log.Contains(stage.log_line))
        << stage.log_line << "\n"
        << log.Text();
  }
}

}  // namespace
}  // namespace app_shell
