// Envelopes travelling to a loopback collection server through the worker pool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics_sink.h"
#include "app_shell/data_reporter/downloader_reporter.h"
#include "app_shell/data_reporter/event_outbox.h"
#include "app_shell/data_reporter/tulmo_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/worker_pool.h"
#include "shell_config/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_temp_dir.h"
#include "support/wait_until.h"

namespace app_shell {
namespace {

using testing_support::AnalyticsSink;
using testing_support::EventParams;
using testing_support::LogCapture;

using testing_support::WaitUntil;

// The limit returned by pending_limit() is held in a variable. The destroyed-reporter test reads
// such a value after its reporter is gone.
bool AllRequestsDone(const TulmoReporter& reporter) {
  const auto limit = reporter.pending_limit();
  return WaitUntil([&] { return limit->pending() == 0; });
}

// A URL on which nothing listens.
std::string RefusingUrl() {
  // The server is started only to get a free loopback port. Once it stops at return, nothing
  // listens there. If it cannot start, port 1 is used instead.
  testing_support::LoopbackServer server;
  if (!server.Start()) return "http://127.0.0.1:1/v1/json";
  return server.Url("/v1/json");  // Stopped when `server` goes away.
}

class DeliveryTest : public ::testing::Test {
 protected:
  // The pool starts before any reporter sends anything. With two attempts spaced 10 to 20 ms
  // apart, a refused event finishes within milliseconds instead of holding the test.
  void SetUp() override {
    runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
    // Failed sends are retried briefly and then kept in a folder of this test.
    DeliveryOptions options;
    options.first_retry_delay = std::chrono::milliseconds(10);
    options.max_retry_delay = std::chrono::milliseconds(20);
    options.max_attempts = 2;
    // The spool sits in the test's temporary folder, so kept envelopes never reach the user's data
    // folder.
    options.spool_dir = runtime::FilePath(spool_.Join("spool"));
    SetDeliveryOptionsForTesting(options);
    ASSERT_TRUE(sink_.Start());
  }
  // The sink is opened first so that handlers waiting in a closed sink answer before the pool
  // shuts down; otherwise they could wait up to a minute. The default options are then restored
  // for later tests.
  void TearDown() override {
    sink_.Open();
    runtime::WorkerPool::ShutdownGlobal();
    SetDeliveryOptionsForTesting(DeliveryOptions());
  }

  std::unique_ptr<TulmoReporter> MakeUpdaterReporter(const std::string& url) {
    // Install name and version are set so that they appear among the install_app_* params.
    auto reporter = std::make_unique<TulmoReporter>("1001", url, "beta", "ab", "", &config_);
    reporter->SetField(TulmoReporter::Field::kInstallAppName, "Video Studio");
    reporter->SetField(TulmoReporter::Field::kInstallAppVersion, "3.2.1");
    return reporter;
  }

  testing_support::ScopedTempDir spool_;
  ShellConfig config_{kDefaultShellConfigJson, /*apply_environment=*/false};
  // The sink records two paths, "/v1/json" and "/secondary". As the last member it is destroyed
  // first, and its destructor opens and stops it.
  AnalyticsSink sink_{{"/v1/json", "/secondary"}};
};

// Twenty events sent in a row must arrive in the order sent. The params combine the caller's "n"
// with the install_app_* fields, and every envelope repeats the first one's header and user.
TEST_F(DeliveryTest, UpdaterEventsArriveInOrderWithInstallInfo) {
  auto reporter = MakeUpdaterReporter(sink_.Url());
  std::vector<std::string> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back("event_" + std::to_string(i));
    reporter->ReportEventWithInstallInfo(sent.back(), {{"n", std::to_string(i)}});
  }
  ASSERT_TRUE(sink_.WaitForEvents(sent.size()));
  EXPECT_EQ(sink_.EventNames(), sent);

  const std::vector<nlohmann::json> envelopes = sink_.Envelopes();
  EXPECT_EQ(EventParams(envelopes[0]), nlohmann::json::parse(R"({"n":"0",
      "install_app_channel":"beta","install_app_id":"1001","install_app_name":"Video Studio",
      "install_app_version":"3.2.1"})"));
  for (const nlohmann::json& envelope : envelopes) {
    EXPECT_EQ(envelope["header"], envelopes[0]["header"]);
    EXPECT_EQ(envelope["user"], envelopes[0]["user"]);
  }
  EXPECT_EQ(sink_.server().RequestsFor("/v1/json")[0].Header("Content-Type"), "application/json");
}

// null, an array, a string, a number and a bool are each replaced by the install fields alone, and
// the substitution is logged.
TEST_F(DeliveryTest, ParamsThatAreNotAnObjectGoOutAsInstallInfoOnly) {
  const nlohmann::json install_only = nlohmann::json::parse(
      R"({"install_app_channel":"beta","install_app_id":"1001",
          "install_app_name":"Video Studio","install_app_version":"3.2.1"})");
  const nlohmann::json cases[] = {nullptr, nlohmann::json::array({1, 2}), "text", 5, true};
  LogCapture log;
  auto reporter = MakeUpdaterReporter(sink_.Url());
  for (const nlohmann::json& params : cases) reporter->ReportEventWithInstallInfo("e", params);

  ASSERT_TRUE(sink_.WaitForEvents(std::size(cases)));
  for (const nlohmann::json& envelope : sink_.Envelopes()) {
    EXPECT_EQ(EventParams(envelope), install_only);
  }
  EXPECT_TRUE(log.Contains("params of event e are not a JSON object")) << log.Text();
}

// Both reporters send to a port with no listener. Every report call still returns, and each
// reporter's pending count drains to 0 once its two attempts fail.
TEST_F(DeliveryTest, SinkThatIsDownCostsTheCallerNothing) {
  LogCapture log;
  auto updater = MakeUpdaterReporter(RefusingUrl());
  DownloaderReporter host("1001", RefusingUrl(), "beta", "ab", "1", "rom", "");
  for (int i = 0; i < 5; ++i) {
    updater->ReportEventWithInstallInfo("updater_event", nullptr);
    host.ReportHostEvent("host_event", "{}");
  }
  ASSERT_TRUE(AllRequestsDone(*updater));
  ASSERT_TRUE(AllRequestsDone(host));
  EXPECT_TRUE(log.Contains("operator() http reporter is success:0, response:")) << log.Text();
}

// The sink is closed with a limit of 3: e1 to e3 stay pending, and e4 to e6 are dropped with a
// warning. After the sink opens and the count falls to 0, e7 is accepted again, so the sink sees
// e1, e2, e3 and e7.
TEST_F(DeliveryTest, EventsBeyondTheBoundAreDroppedWhileTheSinkHangs) {
  LogCapture log;
  sink_.Close();
  auto reporter = MakeUpdaterReporter(sink_.Url());
  reporter->SetMaxPendingEvents(3);
  for (const char* name : {"e1", "e2", "e3", "e4", "e5", "e6"}) {
    reporter->ReportEventWithInstallInfo(name, nullptr);
  }
  EXPECT_EQ(reporter->pending_limit()->pending(), 3u);
  EXPECT_TRUE(log.Contains(":WARNING:")) << log.Text();
  EXPECT_TRUE(log.Contains("dropping new events until they drain")) << log.Text();

  sink_.Open();
  ASSERT_TRUE(sink_.WaitForEvents(3));
  ASSERT_TRUE(AllRequestsDone(*reporter));
  reporter->ReportEventWithInstallInfo("e7", nullptr);
  ASSERT_TRUE(sink_.WaitForEvents(4));
  EXPECT_EQ(sink_.EventNames(), (std::vector<std::string>{"e1", "e2", "e3", "e7"}));
}

TEST_F(DeliveryTest, QueuedRequestsOfADestroyedUpdaterReporterAreNotSent) {
  sink_.Close();
  auto reporter = MakeUpdaterReporter(sink_.Url());
  for (const char* name : {"e1", "e2", "e3"}) reporter->ReportEventWithInstallInfo(name, nullptr);
  ASSERT_TRUE(sink_.WaitForEvents(1));  // e1 is on the wire, e2 and e3 wait behind it.
  const auto limit = reporter->pending_limit();
  // e2 and e3 are still queued when the reporter goes, and they are discarded. The limit still
  // drains to 0 once e1's answer arrives.
  reporter.reset();  // Does not wait for e1's answer.

  sink_.Open();
  ASSERT_TRUE(WaitUntil([&] { return limit->pending() == 0; }));
  EXPECT_EQ(sink_.EventNames(), (std::vector<std::string>{"e1"}));
}

TEST_F(DeliveryTest, HostEnvelopeGoesToTheSecondaryUrlFirst) {
  DownloaderReporter reporter("1001", sink_.Url(), "beta", "ab", "1", "rom", "");
  // With the flag true, the same body is posted to "/secondary" first and then to "/v1/json". By
  // the time "/v1/json" has one event, both requests are recorded in arrival order.
  reporter.SetSecondaryUrl(true, sink_.Url("/secondary"));
  reporter.ReportHostEvent("click", R"({"button":"retry"})");
  ASSERT_TRUE(sink_.WaitForEvents(1, "/v1/json"));

  const auto requests = sink_.server().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/secondary");
  EXPECT_EQ(requests[1].path, "/v1/json");
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_EQ(EventParams(nlohmann::json::parse(requests[1].body))["button"], "retry");
}

// Unlike the updater reporter's queued events, a host event reported just before destruction is
// still delivered.
TEST_F(DeliveryTest, HostRequestsOutliveTheirReporter) {
  auto reporter =
      std::make_unique<DownloaderReporter>("1001", sink_.Url(), "beta", "ab", "1", "rom", "");
  reporter->ReportHostEvent("last_words", "{}");
  reporter.reset();
  ASSERT_TRUE(sink_.WaitForEvents(1));
  EXPECT_EQ(sink_.EventNames(), (std::vector<std::string>{"last_words"}));
}

struct HostParamsCase {
  const char* name;
  const char* params_text;
  const char* expected_params;  // Besides the install_app_* strings.
  const char* expected_log;
};

void PrintTo(const HostParamsCase& c, std::ostream* os) { *os << c.name; }

class HostParamsTest : public DeliveryTest, public ::testing::WithParamInterface<HostParamsCase> {};

// An object is merged with the install_app_* fields, and install_app_name stays "" because the
// host reporter never sets it; the logged copy has its keys sorted. Text that is not JSON, empty
// or invalid UTF-8 is sent as "{}" with "error param!", and JSON that is not an object is sent as
// "{}" with its own log line.
TEST_P(HostParamsTest, HostParamsTextIsCheckedBeforeSending) {
  const HostParamsCase& c = GetParam();
  LogCapture log;
  DownloaderReporter reporter("1001", sink_.Url(), "beta", "ab", "1", "rom", "");
  reporter.SetField(TulmoReporter::Field::kInstallAppVersion, "3.2.1");
  reporter.ReportHostEvent("host_event", c.params_text);
  ASSERT_TRUE(sink_.WaitForEvents(1));

  nlohmann::json expected = nlohmann::json::parse(c.expected_params);
  // update overlays the install fields on the expected params, the same fields the reporter adds.
  expected.update(nlohmann::json::parse(R"({"install_app_channel":"beta",
      "install_app_id":"1001","install_app_name":"","install_app_version":"3.2.1"})"));
  EXPECT_EQ(EventParams(sink_.Envelopes()[0]), expected);
  EXPECT_TRUE(log.Contains(c.expected_log)) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostParamsTest,
    ::testing::Values(HostParamsCase{"Object", R"({"page":2,"ok":true})", R"({"page":2,"ok":true})",
                                     R"(] {"ok":true,"page":2})"},
                      HostParamsCase{"NotJson", "page=2", "{}", "] error param!"},
                      HostParamsCase{"Empty", "", "{}", "] error param!"},
                      HostParamsCase{"InvalidUtf8", "{\"k\":\"\xff\"}", "{}", "] error param!"},
                      HostParamsCase{"List", "[1,2]", "{}",
                                     "params of event host_event are not a JSON object"},
                      HostParamsCase{"Text", R"("page")", "{}",
                                     "params of event host_event are not a JSON object"}),
    [](const ::testing::TestParamInfo<HostParamsCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace app_shell
