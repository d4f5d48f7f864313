// The update engine end to end: settings and package servers on loopback, the cache folder
// in a temporary folder, stage events through a loopback analytics sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app_shell/auto_updater/auto_updater.h"
#include "auto_updater/engine_harness.h"
#include "curl_client/resume_record.h"
#include "runtime/file_path.h"
#include "runtime/md5.h"
#include "runtime/switches.h"
#include "runtime/task/worker_pool.h"
#include "support/file_digest.h"
#include "support/scoped_env.h"
#include "support/scoped_file_size_limit.h"

namespace engine_testing {
namespace {

namespace fs = std::filesystem;
using app_shell::AutoUpdaterOptions;
using app_shell::UpdateInfo;
using Lines = std::vector<std::string>;

std::string RandomBytes(size_t size) {
  // Seeded with the size, so equal sizes give equal bytes in every call and run, and different
  // sizes give different bytes.
  std::mt19937 generator(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Lines `a` followed by `b`.
Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// End stages are written as the event name followed by the success flag and the code.
const Lines kCheckStages = {"shell_fetch_config_begin", "shell_fetch_config_end 1 0",
                            "shell_parse_config_begin", "shell_parse_config_end 1 0"};
const Lines kDownloadStages = {"shell_download_begin", "shell_download_end 1 0"};
const Lines kMd5Stages = {"shell_check_md5_begin", "shell_check_md5_end 1 0"};

// Waits until everything posted to the runner so far has run.
void FlushRunner(TestMainThreadRunner& runner) {
  // `done` lives on this stack frame, so returning before the posted task has run would leave it
  // dangling; the wait prevents that.
  std::promise<void> done;
  runner.PostTask([&done] { done.set_value(); });
  done.get_future().wait();
}

// Holds whoever calls Wait() until Open(). Shared with handlers and tasks that may outlive a
// failed test; ScopedOpen lets them go on every exit path.
class Gate {
 public:
  // entered_ is set before blocking, so WaitEntered() learns that someone has arrived even while
  // they are held.
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(guard, [this] { return open_; });
  }
  // Returns at once if a waiter arrived earlier.
  void WaitEntered() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return entered_; });
  }
  // Opening is permanent: later Wait() calls pass straight through, and a second Open() changes
  // nothing.
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// Opens its gate when it goes out of scope, so a failed ASSERT that returns early does not leave a
// server handler or a sequence task blocked forever.
struct ScopedOpen {
  std::shared_ptr<Gate> gate;
  ~ScopedOpen() { gate->Open(); }
};

// A settings answer that is held until the gate opens.
void ServeHeldSettings(testing_support::LoopbackServer& server, std::shared_ptr<Gate> gate,
                       const std::string& answer) {
  // The gate is captured as a shared_ptr by value, so the handler keeps it alive even after the
  // test's own pointer is gone.
  server.AddHandler("GET", kSettingsPath,
                    [gate, answer](const httplib::Request&, httplib::Response& response) {
                      gate->Wait();
                      response.set_content(answer, "application/json");
                    });
}

TEST_F(EngineTest, CheckDownloadAndVerifyInOrder) {
  const std::string content = RandomBytes(300 * 1024);
  ServeSettings(ServePackage(content));
  StartEngine();

  CheckAndWait();
  // The check alone reports availability; the download starts only on Download().
  EXPECT_EQ(delegate_->Events(), (Lines{"checking", "available 2.0.0"}));
  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));

  Lines expected = {"checking", "available 2.0.0"};
  const std::vector<int> progress = delegate_->ProgressValues();
  ASSERT_FALSE(progress.empty());
  for (size_t i = 0; i < progress.size(); ++i) {
    // Progress strictly rises from a first value above 0 and ends at 100, each value its own event
    // between "available" and "downloaded".
    EXPECT_GT(progress[i], i == 0 ? 0 : progress[i - 1]);
    expected.push_back("progress " + std::to_string(progress[i]));
  }
  EXPECT_EQ(progress.back(), 100);
  expected.push_back("downloaded 2.0.0");
  EXPECT_EQ(delegate_->Events(), expected);

  // Eight stage events: four of the check, two of the download and two of the MD5 check.
  EXPECT_EQ(WaitForStageEvents(8), Join(Join(kCheckStages, kDownloadStages), kMd5Stages));
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
  // The file name carries the first 10 hex digits of the package's MD5.
  EXPECT_EQ(fs::path(PackageFile()).filename().string(),
            "app_package_" + runtime::Md5Hex(content).substr(0, 10) + ".zip");
  // The cache folder sits under the temporary "Application Support" folder and is named after app
  // id 1001.
  EXPECT_EQ(fs::path(PackageFile()).parent_path().string(),
            temp_->Join("Application Support/app_shell_cache_1001"));
  EXPECT_FALSE(engine_->IsDownloading());
  EXPECT_EQ(engine_->GetUpdateVersion(), "2.0.0");

  const std::vector<testing_support::RecordedRequest> requests =
      server_->RequestsFor(kSettingsPath);
  ASSERT_EQ(requests.size(), 1u);
  // The exact query the engine builds from the fixture's default parameters.
  EXPECT_EQ(requests[0].target,
            "/service/settings/v3/?app=1&aid=430651&arch_info=x86_64&device_id=3105"
            "&device_platform=mac&from_aid=1001&from_channel=beta&from_version=100"
            "&local_info=en_US&version_code=100");
}

TEST_F(EngineTest, NotAvailable) {
  struct Case {
    const char* name;
    std::string answer;
    bool update_launch;
    std::string parse_end;
    bool cache_kept;
  };
  // The installed version is sent as 100 (see from_version in the query above), so an answer of
  // 1.0.0 counts as no newer version.
  const std::vector<Case> cases = {
      {"disabled", SettingsAnswer({{"enable", 0}, {"version", "2.0.0"}}), false,
       "shell_parse_config_end 1 0", false},
      {"same version without its dots", SettingsAnswer({{"enable", 1}, {"version", "1.0.0"}}),
       false, "shell_parse_config_end 1 0", false},
      {"no update config", R"({"data": {"settings": {}}})", false, "shell_parse_config_end 0 3",
       false},
      {"update_launch keeps the cache", SettingsAnswer({{"enable", 0}}), true,
       "shell_parse_config_end 1 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuild() runs before each case; the per-case checks assume it leaves no requests or events
    // from the previous case behind.
    Rebuild();
    // Only with --update_launch on the command line does an answer without an update keep the
    // cache folder.
    runtime::SetCommandLineForTesting(c.update_launch ? Lines{"engine_tests", "--update_launch"}
                                                      : Lines{"engine_tests"});
    server_->AddStatus(kSettingsPath, 200, c.answer, "application/json");
    StartEngine();
    // Puts a file in the cache folder so the check's removal of the folder, or its keeping, can be
    // observed.
    testing_support::WriteBytes(CacheFolder() + "/old.zip", "old");

    CheckAndWait();
    EXPECT_EQ(delegate_->Events(), (Lines{"checking", "not available"}));
    EXPECT_EQ(WaitForStageEvents(4),
              (Lines{"shell_fetch_config_begin", "shell_fetch_config_end 1 0",
                     "shell_parse_config_begin", c.parse_end}));
    EXPECT_EQ(fs::exists(CacheFolder()), c.cache_kept);
  }
}

TEST_F(EngineTest, RefusedSettingsRequestRetriesThirtyTimesThenReportsError2) {
  std::string refusing_origin;
  {
    // Started and then destroyed at the end of this scope, leaving an origin that nothing answers
    // on.
    testing_support::LoopbackServer closed;
    ASSERT_TRUE(closed.Start());
    refusing_origin = closed.Origin();
  }
  // Points the settings request at that origin, with no second host.
  config_->SetSettingHosts(refusing_origin, "");
  StartEngine();

  CheckAndWait();
  EXPECT_EQ(delegate_->Events(),
            (Lines{"checking", "error 2 app updater download update config error: " +
                                   refusing_origin + ": cannot connect to 127.0.0.1"}));
  Lines expected = {"shell_fetch_config_begin", "shell_fetch_config_end 0 2"};
  // One failed first fetch, then 30 failed retries: 2 + 30 × 2 = 62 stage events.
  for (int retry = 0; retry < 30; ++retry) {
    expected.push_back("shell_fetch_config_with_retry_begin");
    expected.push_back("shell_fetch_config_with_retry_end 0 2");
  }
  EXPECT_EQ(WaitForStageEvents(expected.size()), expected);
}

TEST_F(EngineTest, SettingsRequestRecoversOnARetry) {
  // The first two answers are cut before any byte, the third arrives whole: one failed fetch, one
  // failed retry, then a successful retry.
  server_->AddFile(kSettingsPath, SettingsAnswer({{"enable", 0}}),
                   {.drop_after_bytes = 0, .drop_times = 2});
  StartEngine();

  CheckAndWait();
  EXPECT_EQ(delegate_->Events(), (Lines{"checking", "not available"}));
  EXPECT_EQ(WaitForStageEvents(8),
            (Lines{"shell_fetch_config_begin", "shell_fetch_config_end 0 2",
                   "shell_fetch_config_with_retry_begin", "shell_fetch_config_with_retry_end 0 2",
                   "shell_fetch_config_with_retry_begin", "shell_fetch_config_with_retry_end 1 0",
                   "shell_parse_config_begin", "shell_parse_config_end 1 0"}));
}

TEST_F(EngineTest, MalformedAnswerReportsError3ThenNotAvailable) {
  server_->AddStatus(kSettingsPath, 200, "{\"data\": {", "application/json");
  StartEngine();

  // With a null completion; the malformed answer gives error 3 and then "not available".
  engine_->CheckForDownloads(nullptr);
  ASSERT_TRUE(delegate_->WaitForEvent("not available"));
  EXPECT_EQ(delegate_->Events(),
            (Lines{"checking", "error 3 app updater parse update config error", "not available"}));
  EXPECT_EQ(WaitForStageEvents(4),
            (Lines{"shell_fetch_config_begin", "shell_fetch_config_end 1 0",
                   "shell_parse_config_begin", "shell_parse_config_end 0 3"}));
}

TEST_F(EngineTest, FieldsOfTheWrongKindKeepTheirDefaults) {
  // enable as a bool, version as a number, delay as a string and elevated as a value too large for
  // an int: none is taken, only the string title is.
  ServeSettings({{"enable", true},
                 {"version", 2},
                 {"title", "kept"},
                 {"delay_download_ms", "5"},
                 {"elevated", 5000000000}});
  app_shell::AutoUpdaterParams params = DefaultParams();
  params.custom_tag = "web-7";
  StartEngine(params);

  std::promise<UpdateInfo> completed;
  engine_->CheckForDownloads([&completed](const UpdateInfo& info) { completed.set_value(info); });
  UpdateInfo expected;
  expected.title = "kept";
  expected.custom_tag = "web-7";
  // The completion and GetUpdateInfo() both get the title from the answer and the custom tag from
  // the parameters, with every other field at its default.
  EXPECT_EQ(completed.get_future().get(), expected);
  ASSERT_TRUE(delegate_->WaitForEvent("not available"));
  EXPECT_EQ(engine_->GetUpdateInfo(), expected);
}

TEST_F(EngineTest, ResumesAPartialPackage) {
  const std::string content = RandomBytes(200 * 1024);
  nlohmann::json update = ServePackage(content);
  update["enable_resume"] = 1;
  ServeSettings(update);
  StartEngine();
  CheckAndWait();
  // Half a package of 50000 bytes already in place when the download starts.
  testing_support::WriteBytes(PackageFile(), content.substr(0, 50000));

  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
  const auto requests = server_->RequestsFor(kPackagePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=50000-");
  // Progress counts the bytes that were already there.
  EXPECT_GE(delegate_->ProgressValues().front(), 50000 * 100 / (200 * 1024));
  EXPECT_EQ(
      WaitForStageEvents(10),
      Join(Join(kCheckStages, {"shell_download_begin", "shell_download_with_retry_begin",
                               "shell_download_end 1 0", "shell_download_with_retry_end 1 0"}),
           kMd5Stages));
}

TEST_F(EngineTest, TransfersThatDropMidBodyAreRetriedFromWhereTheyStopped) {
  const std::string content = RandomBytes(100 * 1024);
  // Each of the first two answers dies after 1000 bytes; the third runs to the end.
  ServeSettings(ServePackage(content, {.drop_after_bytes = 1000, .drop_times = 2}));
  StartEngine();
  CheckAndWait();

  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
  // Each retry continues the partial: no byte is fetched twice.
  std::vector<std::string> ranges;
  for (const auto& request : server_->RequestsFor(kPackagePath)) {
    ranges.push_back(request.Header("Range"));
  }
  // Each dropped transfer has added 1000 bytes, so the retries ask from 1000 and then from 2000.
  EXPECT_EQ(ranges, (Lines{"", "bytes=1000-", "bytes=2000-"}));
  // Three download attempts, two ending with code 5, then the retry end: 4 + 7 + 2 = 13 stage
  // events.
  EXPECT_EQ(WaitForStageEvents(13),
            Join(Join(kCheckStages,
                      {"shell_download_begin", "shell_download_end 0 5", "shell_download_begin",
                       "shell_download_end 0 5", "shell_download_begin", "shell_download_end 1 0",
                       "shell_download_with_retry_end 1 0"}),
                 kMd5Stages));
}

TEST_F(EngineTest, RetriesFitTheFailure) {
  const std::string content = RandomBytes(10 * 1024);
  struct Case {
    const char* name;
    testing_support::FileFaults faults;
    size_t transfers;
    std::string outcome;
  };
  // 404 fails at once after one transfer; 500 gives up after four; a 503 with Retry-After of one
  // second succeeds on its second transfer.
  const std::vector<Case> cases = {
      // The same request would fail the same way: reported at once.
      {"not found",
       {.fail_status = 404, .fail_times = 100},
       1,
       "error 5 download full failed: 22 (HTTP 404 Not Found)"},
      {"server keeps failing",
       {.fail_status = 500, .fail_times = 100},
       4,
       "error 5 download full failed: 22 (HTTP 500 Internal Server Error)"},
      // Told when to come back, the retry waits that long and then succeeds.
      {"busy, come back in a second",
       {.fail_status = 503, .fail_times = 1, .retry_after = "1"},
       2,
       "downloaded 2.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    ServeSettings(ServePackage(content, c.faults));
    StartEngine();
    CheckAndWait();

    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForAnyEvent({"error", "downloaded"}));
    EXPECT_EQ(delegate_->EventsWithoutProgress(),
              (Lines{"checking", "available 2.0.0", c.outcome}));
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
    EXPECT_FALSE(engine_->IsDownloading());
  }
}

TEST_F(EngineTest, PartialFromAnEarlierRunResumesTheSameVersionOnly) {
  const std::string content = RandomBytes(200 * 1024);
  struct Case {
    const char* name;
    std::string partial;    // Left by the earlier run.
    std::string validator;  // Its record's.
    std::string range_answer;
  };
  // The first partial is the package's own first 50000 bytes; the second is 50001 other bytes,
  // because RandomBytes seeds with the size.
  const Case kCases[] = {
      {"same version", content.substr(0, 50000), "\"v2\"", "206"},
      // The server's file changed since: its answer starts over, never appends.
      {"changed on the server", RandomBytes(50000 + 1), "\"v1\"", "200"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    // The server's file carries the ETag "v2": the record of "v2" matches it and gets 206, while
    // "v1" no longer does and gets the whole file with 200.
    nlohmann::json update = ServePackage(content, {.etag = "\"v2\""});
    update["enable_resume"] = 0;  // A record makes the resume safe all the same.
    ServeSettings(update);
    StartEngine();
    CheckAndWait();
    testing_support::WriteBytes(PackageFile(), c.partial);
    curl_httpclient::ResumeRecord record;
    record.url = server_->Url(kPackagePath);
    record.validator = c.validator;
    record.total = static_cast<int64_t>(content.size());
    // The record is stored next to the package, as the file checked below with ".resume" appended.
    ASSERT_TRUE(curl_httpclient::WriteResumeRecord(runtime::FilePath(PackageFile()), record));

    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForAnyEvent({"downloaded", "error"}));
    EXPECT_EQ(delegate_->EventsWithoutProgress(),
              (Lines{"checking", "available 2.0.0", "downloaded 2.0.0"}));
    EXPECT_TRUE(testing_support::ReadFile(PackageFile()) == content);
    const auto requests = server_->RequestsFor(kPackagePath);
    ASSERT_EQ(requests.size(), 1u) << "no second download for a changed file";
    // Both cases send one ranged request from the partial's size, with the record's validator in
    // If-Range.
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(c.partial.size()) + "-");
    EXPECT_EQ(requests[0].Header("If-Range"), c.validator);
    // A finished download leaves no record behind.
    EXPECT_FALSE(fs::exists(PackageFile() + ".resume"));
  }
}

TEST_F(EngineTest, StallPastTheLimitKeepsThePartialAndTheRetryResumes) {
  const std::string content = RandomBytes(200 * 1024);
  // 64 KiB are sent before the answer is held.
  constexpr size_t kBeforeStall = 64 * 1024;
  // The knob tests of the built library use; a whole second instead of a minute.
  testing_support::ScopedEnv low_speed("FETCHKIT_TEST_LOW_SPEED_SECONDS", "1");
  ServeSettings(ServePackage(content, {.hold_after_bytes = kBeforeStall, .etag = "\"s\""}));
  StartEngine();
  CheckAndWait();

  engine_->Download();
  // The first transfer stalls until the limit ends it; the retry finds the link back.
  ASSERT_TRUE(server_->WaitForRequests(kPackagePath, 2));
  // Lets the held answers go, so the retry can finish.
  server_->ReleaseHeld();
  ASSERT_TRUE(delegate_->WaitForAnyEvent({"downloaded", "error"}));
  EXPECT_EQ(delegate_->EventsWithoutProgress().back(), "downloaded 2.0.0");
  EXPECT_TRUE(testing_support::ReadFile(PackageFile()) == content);
  const auto requests = server_->RequestsFor(kPackagePath);
  ASSERT_EQ(requests.size(), 2u);
  // The retry asks for the rest from 65536, the bytes already on disk.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kBeforeStall) + "-");
  EXPECT_EQ(requests[1].Header("If-Range"), "\"s\"");
}

TEST_F(EngineTest, FailedRunKeepsItsPartialForTheNextRun) {
  const std::string content = RandomBytes(1024 * 1024);
  constexpr size_t kPerTransfer = 30000;
  // The server dies after 30000 bytes of every answer: four transfers, then error 5.
  ServeSettings(ServePackage(
      content, {.drop_after_bytes = kPerTransfer, .drop_times = 100, .etag = "\"pkg\""}));
  StartEngine();
  CheckAndWait();
  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("error"));
  EXPECT_EQ(delegate_->EventsWithoutProgress().back(),
            "error 5 download full failed: 18 (connection closed before the end of the file)");
  // Four transfers of 30000 bytes each: 120000 bytes are kept on disk.
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content.substr(0, 4 * kPerTransfer));
  // The record kept with the partial lets the next run resume it.
  ASSERT_TRUE(fs::exists(PackageFile() + ".resume"));

  // Back up; the next run (a new engine) gets an answer naming the same package.
  server_->AddFile(kPackagePath, content, {.etag = "\"pkg\""});
  // The old engine is destroyed before a new delegate and engine stand for the next run; the
  // server and its recorded requests stay.
  engine_.reset();
  delegate_ = std::make_unique<RecordingDelegate>(runner_);
  StartEngine();
  CheckAndWait();
  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  EXPECT_TRUE(testing_support::ReadFile(PackageFile()) == content);
  const auto requests = server_->RequestsFor(kPackagePath);
  // The first run's four requests and this run's one.
  ASSERT_EQ(requests.size(), 5u) << "one request fetches the rest";
  // The new run resumes at 4 × 30000 = 120000 bytes, with the ETag kept in the record.
  EXPECT_EQ(requests[4].Header("Range"), "bytes=" + std::to_string(4 * kPerTransfer) + "-");
  EXPECT_EQ(requests[4].Header("If-Range"), "\"pkg\"");
}

TEST_F(EngineTest, RunningOutOfSpaceMidTransferEndsWithError6AndNoPartial) {
  ServeSettings(ServePackage(RandomBytes(3 * 1024 * 1024), {.etag = "\"big\""}));
  StartEngine();
  CheckAndWait();
  {
    // Limits the size of any file this process writes to 1 MiB, so writing the 3 MiB package fails
    // partway; the limit ends with this scope.
    testing_support::ScopedFileSizeLimit limit(1024 * 1024);
    ASSERT_TRUE(limit.applied());
    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForEvent("error"));
  }
  // The fixture's disk claims 100000 MB free; the package needs 3 MB, its unpacked bundle
  // about as much again, and the 400 MB margin.
  EXPECT_EQ(delegate_->EventsWithoutProgress().back(),
            "error 6 app updater has no enough disk space: need 406 MB, 100000 MB free");
  EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), 1u) << "no retry, no re-download";
  // Neither the partial nor a resume record is left.
  EXPECT_FALSE(fs::exists(PackageFile()));
  EXPECT_FALSE(fs::exists(PackageFile() + ".resume"));
  EXPECT_FALSE(engine_->IsDownloading());
}

TEST_F(EngineTest, SettingsErrorStatusIsAFailedRequestNamingItsOrigin) {
  struct Case {
    int status;
    size_t requests;
    const char* cause;
  };
  // 500 is retried: the first request plus 30 retries makes 31.
  const Case kCases[] = {
      // A plain-HTTP proxy's page: permanent, so the host's fallback follows at once.
      {407, 1, "HTTP 407 Proxy Authentication Required"},
      {500, 31, "HTTP 500 Internal Server Error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    Rebuild();
    server_->AddStatus(kSettingsPath, c.status, "<html><body>Access denied</body></html>",
                       "text/html");
    StartEngine();
    CheckAndWait();
    EXPECT_EQ(delegate_->Events(),
              (Lines{"checking", "error 2 app updater download update config error: " +
                                     server_->Origin() + ": " + c.cause}))
        << "never parsed as the answer (error 3)";
    EXPECT_EQ(server_->RequestsFor(kSettingsPath).size(), c.requests);
  }
}

TEST_F(EngineTest, CancelDuringDownloadEndsQuietly) {
  const std::string content = RandomBytes(1024 * 1024);
  // The answer is held after 64 KiB, keeping the transfer in progress until ReleaseHeld().
  ServeSettings(ServePackage(content, {.hold_after_bytes = 64 * 1024}));
  StartEngine();
  CheckAndWait();

  engine_->Download();
  ASSERT_TRUE(server_->WaitForRequests(kPackagePath, 1));
  EXPECT_TRUE(engine_->IsDownloading());
  engine_->CancelDownload();
  // IsDownloading() is already false when CancelDownload() returns.
  EXPECT_FALSE(engine_->IsDownloading());
  // The download ends with code 8 in the stage events.
  EXPECT_EQ(WaitForStageEvents(6),
            Join(kCheckStages, {"shell_download_begin", "shell_download_end 0 8"}));
  server_->ReleaseHeld();
  // After the held answer is let go, flushing the runner lets any late delegate call show up; none
  // is expected.
  FlushRunner(*runner_);
  EXPECT_EQ(delegate_->EventsWithoutProgress(), (Lines{"checking", "available 2.0.0"}));
  EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), 1u);
}

TEST_F(EngineTest, DownloadRightAfterACancelIsNotRefused) {
  const std::string content = RandomBytes(256 * 1024);
  ServeSettings(ServePackage(content, {.hold_after_bytes = 64 * 1024}));
  StartEngine();
  CheckAndWait();

  engine_->Download();
  ASSERT_TRUE(server_->WaitForRequests(kPackagePath, 1));
  // Back to back, as a host's cancel and retry may come: the cancelled run has let the guard
  // go by the time the next download asks for it.
  engine_->CancelDownload();
  EXPECT_FALSE(engine_->IsDownloading());
  // Called right after the cancel returns, before the held answer is let go.
  engine_->Download();
  server_->ReleaseHeld();
  ASSERT_TRUE(delegate_->WaitForAnyEvent({"downloaded", "error"}));
  EXPECT_EQ(delegate_->EventsWithoutProgress(),
            (Lines{"checking", "available 2.0.0", "downloaded 2.0.0"}));
  // The second download runs to the end and writes the whole package.
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
}

TEST_F(EngineTest, CancelDuringMd5CheckEndsWithCode12AndNothingElse) {
  const std::string content = RandomBytes(64 * 1024);
  ServeSettings(ServePackage(content));
  AutoUpdaterOptions options = DefaultOptions();
  // A sequence of the test's own, so tasks can be posted around the MD5 check's steps.
  options.sequence = runtime::SequencedRunner::Create(runtime::TaskTraits());
  std::shared_ptr<runtime::SequencedRunner> sequence = options.sequence;
  StartEngine(DefaultParams(), std::move(options));
  CheckAndWait();
  testing_support::WriteBytes(PackageFile(),
                              content);  // Present and not resumable: verified, not fetched.

  auto before_check = std::make_shared<Gate>();
  auto mid_check = std::make_shared<Gate>();
  ScopedOpen open_before{before_check};
  ScopedOpen open_mid{mid_check};
  // Blocks the sequence before Download() posts any work to it.
  sequence->PostTask(FETCHKIT_HERE, [before_check] { before_check->Wait(); });
  engine_->Download();
  sequence->PostTask(FETCHKIT_HERE, [mid_check] { mid_check->Wait(); });
  before_check->Open();  // The check opens the file; its first step queues behind `mid_check`.
  mid_check->WaitEntered();
  // Cancels while the check's first step waits in the queue.
  engine_->CancelDownload();
  std::promise<void> drained;
  // Posted after every earlier task of the sequence, so its value being set shows that the
  // cancelled step has run.
  sequence->PostTask(FETCHKIT_HERE, [&] { drained.set_value(); });
  mid_check->Open();
  drained.get_future().wait();
  FlushRunner(*runner_);

  // The cancelled check sends the delegate nothing, neither an error nor "downloaded".
  EXPECT_EQ(delegate_->Events(), (Lines{"checking", "available 2.0.0"}));
  EXPECT_EQ(WaitForStageEvents(6),
            Join(kCheckStages, {"shell_check_md5_begin", "shell_check_md5_end 0 12"}));
  // The package stays on disk and is never requested.
  EXPECT_TRUE(fs::exists(PackageFile()));
  EXPECT_TRUE(server_->RequestsFor(kPackagePath).empty());
}

TEST_F(EngineTest, TooLittleDiskSpaceReportsError6WithTheFigures) {
  constexpr int64_t kMegabyte = 1024 * 1024;
  const std::string content = RandomBytes(3 * kMegabyte);
  struct Case {
    const char* name;
    std::optional<int64_t> size;  // In the answer.
    int64_t free_megabytes;
    size_t transfers;
    bool partial_kept;
  };
  // The margin is 400 MB; the 3 MB package needs 3 MB more for its unpacked bundle.
  const Case kCases[] = {
      {"length unknown, below the margin", std::nullopt, 399, 0, false},
      {"length in the answer", 3 * kMegabyte, 405, 0, false},
      // Learned from the transfer, which then stops and keeps what it has.
      {"length announced by the server", std::nullopt, 405, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    nlohmann::json update = ServePackage(content, {.hold_after_bytes = 64 * 1024});
    if (c.size) update["size"] = *c.size;
    ServeSettings(update);
    AutoUpdaterOptions options = DefaultOptions();
    // Replaces the disk query; the value it returns appears in the message as megabytes free.
    options.free_disk_space = [free = c.free_megabytes](const runtime::FilePath&, std::string*) {
      return std::optional<int64_t>(free);
    };
    StartEngine(DefaultParams(), std::move(options));
    CheckAndWait();

    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForEvent("error"));
    // 400 MB when only the margin counts, 406 MB once the 3 MB package and its 3 MB bundle are
    // added.
    const int64_t needed = c.free_megabytes < 400 ? 400 : 406;
    EXPECT_EQ(
        delegate_->EventsWithoutProgress(),
        (Lines{"checking", "available 2.0.0",
               "error 6 app updater has no enough disk space: need " + std::to_string(needed) +
                   " MB, " + std::to_string(c.free_megabytes) + " MB free"}));
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
    EXPECT_EQ(fs::exists(PackageFile()), c.partial_kept);
    // Lets the third case's held answer go before the next Rebuild().
    server_->ReleaseHeld();
  }
}

TEST_F(EngineTest, RunningApplicationIsReportedBeforeTheDownload) {
  // A zip package names its bundle in the answer, so a running copy is seen up front.
  const std::string apps = temp_->Join("Applications");
  // The bundle's program, inside a temporary Applications folder named by
  // FETCHKIT_APPLICATIONS_DIR.
  const std::string program = apps + "/QEOverseas.app/Contents/MacOS/QEOverseas";
  fs::create_directories(fs::path(program).parent_path());
  // A copy of /bin/sleep gives a process that runs from the bundle's path.
  fs::copy_file("/bin/sleep", program);
  testing_support::ScopedEnv applications("FETCHKIT_APPLICATIONS_DIR", apps);
  nlohmann::json update = ServePackage(RandomBytes(1024));
  update["install_dir"] = "QEOverseas.app";
  ServeSettings(update);
  StartEngine();
  CheckAndWait();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child replaces itself with the copy, set to sleep 30 seconds; 127 is its exit status only
  // if exec fails.
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The child runs the copy once its exec is done.
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  std::error_code unreadable;
  // Polls at most 500 times, 10 ms apart, for up to 5 seconds, until /proc/<pid>/exe names the
  // copy.
  for (int i = 0; i < 500 && fs::read_symlink(exe, unreadable) != fs::path(program); ++i) {
    ::usleep(10 * 1000);
  }
  engine_->Download();
  // After the error the child is killed and reaped, so it does not outlive the test.
  ASSERT_TRUE(delegate_->WaitForEvent("error"));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  EXPECT_EQ(delegate_->EventsWithoutProgress().back(),
            "error 41 app updater application is running: " + apps + "/QEOverseas.app");
  // The running copy is found before any package request.
  EXPECT_TRUE(server_->RequestsFor(kPackagePath).empty());
}

TEST_F(EngineTest, EmptyPackageVerifies) {
  nlohmann::json update = ServePackage("");
  // Answered with "Content-Length: 0", so the transfer ends with the headers.
  server_->AddHandler("GET", kPackagePath, [](const httplib::Request&, httplib::Response& answer) {
    answer.set_content("", "application/octet-stream");
  });
  ServeSettings(update);
  StartEngine();
  CheckAndWait();

  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  // The empty package is written as a file of 0 bytes and still verifies.
  EXPECT_EQ(fs::file_size(PackageFile()), 0u);
  EXPECT_EQ(delegate_->Events().back(), "downloaded 2.0.0");
}

TEST_F(EngineTest, CorruptPackageIsDeletedAndFetchedAnew) {
  const std::string content = RandomBytes(50 * 1024);
  ServeSettings(ServePackage(content));
  StartEngine();
  CheckAndWait();
  // A file under the package's name whose digest does not match.
  testing_support::WriteBytes(PackageFile(), "corrupt");

  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
  // The first MD5 check fails on the corrupt file, which is deleted; the download and a second
  // check follow: 4 + 2 + 2 + 2 = 10 stage events.
  EXPECT_EQ(WaitForStageEvents(10),
            Join(Join(Join(kCheckStages, kMd5Stages), kDownloadStages), kMd5Stages));
}

TEST_F(EngineTest, DigestsCompareWithoutCaseAndEndlessMismatchesStop) {
  struct Case {
    const char* name;
    bool upper_case;
    bool wrong_digest;
    std::string outcome;
    size_t transfers;
  };
  const std::vector<Case> cases = {
      {"upper-case digest", true, false, "downloaded 2.0.0", 1},
      {"digest never matches", false, true, "error 11 app updater md5 not the same", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    const std::string content = RandomBytes(10 * 1024);
    nlohmann::json update = ServePackage(content);
    // The digest of "other" can never match the package.
    std::string digest = c.wrong_digest ? runtime::Md5Hex("other") : runtime::Md5Hex(content);
    if (c.upper_case) {
      // Upper-case hex still matches, since digests are compared without regard to case.
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    update["md5"] = digest;
    ServeSettings(update);
    StartEngine();
    CheckAndWait();

    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForAnyEvent({"downloaded", "error"}));
    EXPECT_EQ(delegate_->EventsWithoutProgress().back(), c.outcome);
    // A digest that never matches stops after 3 transfers with error 11.
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
  }
}

TEST_F(EngineTest, OverlappingCheckIsRefused) {
  auto gate = std::make_shared<Gate>();
  ScopedOpen open_on_exit{gate};
  ServeHeldSettings(*server_, gate, SettingsAnswer({{"enable", 0}}));
  StartEngine();

  engine_->CheckForDownloads(nullptr);
  // Waits until the first check's request has reached the server, so that check is in flight.
  ASSERT_TRUE(server_->WaitForRequests(kSettingsPath, 1));
  // The second check and the download both come while the first check is running, and each gets
  // error 1.
  engine_->CheckForDownloads(nullptr);
  engine_->Download();
  gate->Open();
  ASSERT_TRUE(delegate_->WaitForEvent("not available"));
  EXPECT_EQ(delegate_->Events(), (Lines{"checking", "error 1 app updater already running",
                                        "error 1 app updater already running", "not available"}));
  // Only the first check sent a request.
  EXPECT_EQ(server_->RequestsFor(kSettingsPath).size(), 1u);
}

TEST_F(EngineTest, IncompleteInitRefusesEveryRun) {
  app_shell::AutoUpdaterParams params = DefaultParams();
  // An empty shell_did leaves the engine's init incomplete.
  params.shell_did.clear();
  StartEngine(params);
  engine_->CheckForDownloads(nullptr);
  engine_->Download();
  FlushRunner(*runner_);
  const std::string error0 = "error 0 app updater dose not init, or param error";
  // The two calls yield three error 0 events and no request at all.
  EXPECT_EQ(delegate_->Events(), (Lines{error0, error0, error0}));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(EngineTest, SilentDownloadStartsWithoutTheHost) {
  struct Case {
    const char* name;
    int delay_ms;
    bool host_downloads;
  };
  const std::vector<Case> cases = {
      {"after its delay", 0, false},
      {"at once when the host asks during the delay", 600000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    nlohmann::json update = ServePackage(RandomBytes(20 * 1024));
    update["strategy"] = "silence_download";
    update["delay_download_ms"] = c.delay_ms;
    ServeSettings(update);
    StartEngine();
    CheckAndWait();
    FlushRunner(*runner_);  // The delay timer is armed right after OnUpdateAvailable.
    if (c.host_downloads) engine_->Download();
    ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
    EXPECT_EQ(delegate_->EventsWithoutProgress(),
              (Lines{"checking", "available 2.0.0", "downloaded 2.0.0"}));
  }
}

TEST_F(EngineTest, ServerTextCannotPlaceThePackageOutsideTheCache) {
  const std::string content = RandomBytes(4 * 1024);
  nlohmann::json update = ServePackage(content);
  // The tag tries to climb out of the cache folder.
  update["custom_tag"] = "../../../escaped";
  ServeSettings(update);
  StartEngine();
  CheckAndWait();

  engine_->Download();
  ASSERT_TRUE(delegate_->WaitForEvent("downloaded"));
  EXPECT_EQ(fs::path(PackageFile()).parent_path().string(), CacheFolder());
  EXPECT_EQ(testing_support::ReadFile(PackageFile()), content);
  size_t files = 0;
  // Every regular file anywhere under the temporary folder must be inside the cache folder, and
  // there must be exactly one.
  for (const auto& entry : fs::recursive_directory_iterator(temp_->path())) {
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(entry.path().parent_path().string(), CacheFolder());
    }
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(EngineTest, StopRunsThePendingCompletion) {
  auto gate = std::make_shared<Gate>();
  ScopedOpen open_on_exit{gate};
  ServeHeldSettings(*server_, gate, SettingsAnswer({{"enable", 0}}));
  StartEngine();
  UpdateInfo offered;
  offered.version = "3.0.0";
  // Sets the offered version to 3.0.0 before the check starts.
  engine_->SetUpdateInfo(offered);

  std::vector<std::string> completions;
  engine_->CheckForDownloads(
      [&completions](const UpdateInfo& info) { completions.push_back(info.version); });
  ASSERT_TRUE(server_->WaitForRequests(kSettingsPath, 1));
  // Stopping while the settings answer is held runs the pending completion at once with the
  // current info, 3.0.0.
  engine_->Stop();
  EXPECT_EQ(completions, (Lines{"3.0.0"}));
  gate->Open();
  ASSERT_TRUE(delegate_->WaitForEvent("not available"));
  EXPECT_EQ(completions, (Lines{"3.0.0"}));  // Ran once only.
}

TEST_F(EngineTest, ResourceDownloadsReportTheirFile) {
  server_->AddFile("/res/banner.png", "png");
  StartEngine();
  // The query string is not part of the saved file's name: the file is banner.png.
  engine_->DownloadResource(server_->Url("/res/banner.png?v=3"), /*to_temp_dir=*/false);
  engine_->DownloadResource(server_->Url("/res/missing.png"), /*to_temp_dir=*/false);
  // The awaited texts are prefixes of the full events checked below.
  ASSERT_TRUE(delegate_->WaitForEvent("task finish " + server_->Url("/res/missing")));
  ASSERT_TRUE(delegate_->WaitForEvent("task finish " + server_->Url("/res/banner")));

  const Lines events = delegate_->Events();
  const std::string banner = CacheFolder() + "/banner.png";
  // Each event names the URL, the local path and 1 on success or 0 on failure.
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "task finish " + server_->Url("/res/banner.png?v=3") + " " + banner + " 1"),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "task finish " + server_->Url("/res/missing.png") + " " + CacheFolder() +
                          "/missing.png 0"),
            events.end());
  EXPECT_EQ(testing_support::ReadFile(banner), "png");
}

}  // namespace
}  // namespace engine_testing
