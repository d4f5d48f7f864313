#include "curl_client/download_curl_http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "curl_client/resume_record.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "support/file_digest.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/scoped_file_size_limit.h"
#include "support/scoped_temp_dir.h"
#include "support/self_signed_cert.h"

namespace curl_httpclient {
namespace {

using namespace std::chrono_literals;
using runtime::FilePath;
using testing_support::FileFaults;
using testing_support::LoopbackServer;
using testing_support::ScopedEnv;
using testing_support::ScopedFileSizeLimit;
using testing_support::ScopedTempDir;

constexpr auto kWait = 120s;

std::string MakeContent(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string content(size, '\0');
  for (char& c : content) c = static_cast<char>(random() & 0xff);
  return content;
}

std::string ReadFile(const FilePath& path) { return testing_support::ReadFile(path.value()); }

void WriteFile(const FilePath& path, const std::string& content) {
  std::ofstream(path.value(), std::ios::binary) << content;
}

struct Progress {
  uint64_t total, done, speed;
};

// Collects what one request reports. The callbacks share its state, so they stay safe
// even if they outlive the watcher; each also checks that it runs off the thread that
// created the watcher (the caller's).
class Watcher {
 public:
  Watcher() : state_(std::make_shared<State>()) {}

  HttpDownLoader::ProgressCallback OnProgress() const {
    return [state = state_](uint64_t total, uint64_t done, uint64_t speed) {
      std::lock_guard<std::mutex> guard(state->lock);
      if (std::this_thread::get_id() == state->caller) state->wrong_thread = true;
      state->progress.push_back({total, done, speed});
    };
  }

  HttpDownLoader::ResultCallback OnResult() const {
    return [outcome = OnOutcome()](DownloadResult result, const std::string& text) {
      outcome(result, text, TransferFailure());
    };
  }

  HttpDownLoader::OutcomeCallback OnOutcome() const {
    return [state = state_](DownloadResult result, const std::string& text,
                            const TransferFailure& failure) {
      std::lock_guard<std::mutex> guard(state->lock);
      if (std::this_thread::get_id() == state->caller) state->wrong_thread = true;
      state->results.emplace_back(result, text);
      state->failure = failure;
      state->changed.notify_all();
    };
  }

  // The failure of the (awaited) result.
  TransferFailure failure() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->failure;
  }

  // Waits until the first progress report; false when the result came first.
  bool WaitForProgress() const {
    std::unique_lock<std::mutex> lock(state_->lock);
    while (state_->progress.empty() && state_->results.empty()) {
      lock.unlock();
      std::this_thread::sleep_for(5ms);
      lock.lock();
    }
    return !state_->progress.empty();
  }

  // Waits for the result and returns it; checks there was exactly one.
  std::pair<DownloadResult, std::string> Result() const {
    std::unique_lock<std::mutex> lock(state_->lock);
    const bool arrived =
        state_->changed.wait_for(lock, kWait, [&] { return !state_->results.empty(); });
    EXPECT_TRUE(arrived) << "no result";
    EXPECT_FALSE(state_->wrong_thread) << "a callback ran on the caller's thread";
    if (!arrived) return {DownloadResult(-1), ""};
    EXPECT_EQ(state_->results.size(), 1u);
    return state_->results.front();
  }

  bool HasResult() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return !state_->results.empty();
  }

  std::vector<Progress> progress() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->progress;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id caller = std::this_thread::get_id();
    bool wrong_thread = false;
    std::vector<Progress> progress;
    std::vector<std::pair<DownloadResult, std::string>> results;
    TransferFailure failure;
  };
  std::shared_ptr<State> state_;
};

class HttpDownLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  FilePath PathFor(const std::string& name) const { return FilePath(temp_.Join(name)); }

  void Start(const Watcher& watcher, const std::string& url, const FilePath& path,
             int64_t low_speed_millis = -1) {
    ASSERT_TRUE(loader_->StartDownload(url, path, true, watcher.OnProgress(), watcher.OnResult(),
                                       "md5", low_speed_millis));
  }

  std::pair<DownloadResult, std::string> Download(const std::string& url, const FilePath& path,
                                                  int64_t low_speed_millis = -1) {
    Watcher watcher;
    Start(watcher, url, path, low_speed_millis);
    return watcher.Result();
  }

  // A download with a resume record, as the update engine makes it.
  std::pair<DownloadResult, std::string> DownloadWithRecord(const std::string& url,
                                                            const FilePath& path,
                                                            TransferFailure* failure = nullptr) {
    Watcher watcher;
    DownloadOptions options;
    options.resume_record = true;
    EXPECT_TRUE(
        loader_->StartDownload(url, path, options, watcher.OnProgress(), watcher.OnOutcome()));
    auto result = watcher.Result();
    if (failure != nullptr) *failure = watcher.failure();
    return result;
  }

  std::vector<std::string> HeaderSent(const std::string& path, const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& request : server_.RequestsFor(path)) values.push_back(request.Header(name));
    return values;
  }

  std::vector<std::string> RangesSent(const std::string& path) const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.RequestsFor(path)) ranges.push_back(request.Header("Range"));
    return ranges;
  }

  LoopbackServer server_;
  ScopedTempDir temp_;
  std::unique_ptr<HttpDownLoader> loader_ = std::make_unique<HttpDownLoader>();
};

TEST_F(HttpDownLoaderTest, ResumeOrRestartAlwaysEndsByteExact) {
  const std::string body = MakeContent(300'000, 1);
  const std::string bytes_at = "bytes=120000-";
  struct Case {
    const char* name;
    std::optional<std::string> existing;  // nullopt: no file
    bool server_ignores_range;
    std::vector<std::string> ranges_sent;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, false, {""}},
      {"empty file", std::string(), false, {""}},
      {"partial file is continued", body.substr(0, 120'000), false, {bytes_at}},
      // A full answer to a range request is written over what is there, not appended.
      {"server without ranges", body.substr(0, 120'000), true, {bytes_at}},
      // "Range not satisfiable" with a matching length: the file is complete.
      {"complete file", body, false, {"bytes=300000-"}},
      {"complete file, server without ranges", body, true, {"bytes=300000-"}},
      // ... with another length: the file is not what the server has.
      {"file longer than the server's", body + "tail", false, {"bytes=300004-", ""}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string url_path = "/file" + std::to_string(i);
    server_.AddFile(url_path, body, {.ignore_range = c.server_ignores_range});
    const FilePath path = PathFor("dl" + std::to_string(i) + ".bin");
    if (c.existing) WriteFile(path, *c.existing);

    const auto [result, text] = Download(server_.Url(url_path), path);
    EXPECT_EQ(result, kDownloadSucceeded);
    EXPECT_EQ(text, path.value());
    EXPECT_TRUE(ReadFile(path) == body) << "file differs from the served body";
    EXPECT_EQ(RangesSent(url_path), c.ranges_sent);
  }
}

TEST_F(HttpDownLoaderTest, ResumeProgressCountsFromTheOffset) {
  const std::string body = MakeContent(2'000'000, 2);
  constexpr uint64_t kOffset = 500'000;
  server_.AddFile("/big", body);
  const FilePath path = PathFor("big.bin");
  WriteFile(path, body.substr(0, kOffset));

  Watcher watcher;
  Start(watcher, server_.Url("/big"), path);
  EXPECT_EQ(watcher.Result().first, kDownloadSucceeded);
  const std::vector<Progress> progress = watcher.progress();
  ASSERT_FALSE(progress.empty());
  for (const Progress& p : progress) {
    EXPECT_EQ(p.total, body.size());
    EXPECT_GE(p.done, kOffset);
    EXPECT_LE(p.done, p.total);
  }
  EXPECT_EQ(progress.back().done, body.size()) << "the last byte is always reported";
  EXPECT_EQ(RangesSent("/big"), std::vector<std::string>{"bytes=500000-"});
  EXPECT_TRUE(ReadFile(path) == body);
}

TEST_F(HttpDownLoaderTest, DroppedConnectionsEndByteExactWhenRetried) {
  const std::string body = MakeContent(200'000, 3);
  server_.AddFile("/flaky", body, {.drop_after_bytes = 40'000, .drop_times = 3});
  const FilePath path = PathFor("flaky.bin");

  // The caller retries a failed download the way the update engine does; every attempt
  // continues where the last one stopped, so no byte is fetched twice.
  std::pair<DownloadResult, std::string> outcome;
  for (int attempt = 0; attempt < 10; ++attempt) {
    outcome = Download(server_.Url("/flaky"), path);
    if (outcome.first != kDownloadFailed) break;
    EXPECT_EQ(outcome.second,
              "download full failed: 18 (connection closed before the end of the file)");
  }
  EXPECT_EQ(outcome.first, kDownloadSucceeded);
  EXPECT_TRUE(ReadFile(path) == body);
  EXPECT_EQ(RangesSent("/flaky"),
            (std::vector<std::string>{"", "bytes=40000-", "bytes=80000-", "bytes=120000-"}));
}

TEST_F(HttpDownLoaderTest, ErrorStatusFailsAndNeverLandsInTheFile) {
  for (const auto& [status, text] :
       {std::pair{404, "download full failed: 22 (HTTP 404 Not Found)"},
        std::pair{500, "download full failed: 22 (HTTP 500 Internal Server Error)"}}) {
    SCOPED_TRACE(status);
    const std::string url_path = "/status" + std::to_string(status);
    server_.AddStatus(url_path, status, "<html>error page</html>");
    const FilePath path = PathFor("status" + std::to_string(status));
    WriteFile(path, "partial");

    EXPECT_EQ(Download(server_.Url(url_path), path),
              std::make_pair(kDownloadFailed, std::string(text)));
    EXPECT_EQ(ReadFile(path), "partial") << "the partial is kept for a later resume";
    EXPECT_EQ(RangesSent(url_path), (std::vector<std::string>{"bytes=7-"}));
  }
}

TEST_F(HttpDownLoaderTest, EmptyFileDownloadsAsAnEmptyFile) {
  server_.AddFile("/empty", "");
  const FilePath path = PathFor("empty.bin");
  const auto [result, text] = Download(server_.Url("/empty"), path);
  EXPECT_EQ(result, kDownloadSucceeded);
  EXPECT_EQ(text, path.value());
  EXPECT_TRUE(runtime::PathExists(path));
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(HttpDownLoaderTest, RedirectLoopFailsInsteadOfHanging) {
  server_.AddHandler("GET", "/loop", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/loop");
  });
  const auto [result, text] = Download(server_.Url("/loop"), PathFor("loop.bin"));
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(
      text.rfind("download full failed: " + std::to_string(CURLE_TOO_MANY_REDIRECTS) + " (", 0), 0u)
      << text;
}

TEST_F(HttpDownLoaderTest, SlowBodyBelowTheLimitFailsAndKeepsThePartial) {
  const std::string body = MakeContent(10'000, 4);
  server_.AddFile("/slow", body, {.bytes_per_second = 10});
  const FilePath path = PathFor("slow.bin");
  WriteFile(path, body.substr(0, 10));

  const auto [result, text] = Download(server_.Url("/slow"), path, /*low_speed_millis=*/1000);
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text.rfind("download full failed: 28 (stalled: ", 0), 0u) << text;
  EXPECT_EQ(RangesSent("/slow"), (std::vector<std::string>{"bytes=10-"}));
  const std::string kept = ReadFile(path);
  EXPECT_GE(kept.size(), 10u);
  EXPECT_TRUE(body.compare(0, kept.size(), kept) == 0) << "the partial grew by the bytes received";
}

TEST_F(HttpDownLoaderTest, CancelReportsWhichTransferWasStopped) {
  const std::string body = MakeContent(100'000, 5);
  struct Case {
    const char* name;
    bool partial_file;
    bool server_ignores_range;
    size_t requests_before_cancel;
    const char* text;
  };
  const Case kCases[] = {
      {"fresh download", false, false, 1, "download range resume canceled by user"},
      {"resume", true, false, 1, "download range resume canceled by user"},
      {"whole file sent for a resume", true, true, 1, "download full canceled by user"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::string url_path = "/held" + std::to_string(i);
    // One byte first: a full answer to a range request is refused only once its body
    // starts.
    server_.AddFile(url_path, body,
                    {.ignore_range = c.server_ignores_range, .hold_after_bytes = 1});
    const FilePath path = PathFor("held" + std::to_string(i));
    if (c.partial_file) WriteFile(path, body.substr(0, 1000));

    Watcher watcher;
    Start(watcher, server_.Url(url_path), path);
    // The transfer registers itself before its request goes out.
    ASSERT_TRUE(server_.WaitForRequests(url_path, c.requests_before_cancel));
    // The held first byte tells a resume from a whole file; its report comes after it.
    if (c.server_ignores_range) {
      ASSERT_TRUE(watcher.WaitForProgress());
    }
    loader_->CancelTask(server_.Url(url_path));
    const auto [result, text] = watcher.Result();
    EXPECT_EQ(result, kDownloadCanceled);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(HttpDownLoaderTest, SecondDownloadOfARunningUrlIsRefused) {
  server_.AddFile("/one", MakeContent(50'000, 6), {.hold_after_bytes = 0});
  const std::string url = server_.Url("/one");
  Watcher first;
  Start(first, url, PathFor("first.bin"));
  ASSERT_TRUE(server_.WaitForRequests("/one", 1));

  const auto [result, text] = Download(url, PathFor("second.bin"));
  EXPECT_EQ(result, kDownloadAlreadyRunning);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(first.HasResult());

  loader_->CancelTask(url);
  EXPECT_EQ(first.Result().first, kDownloadCanceled);
}

TEST_F(HttpDownLoaderTest, ManyUrlsInParallel) {
  constexpr int kCount = 14;  // More than the pool has threads.
  std::vector<std::string> bodies;
  std::vector<Watcher> watchers(kCount);
  for (int i = 0; i < kCount; ++i) {
    bodies.push_back(MakeContent(150'000 + i, 100 + i));
    server_.AddFile("/p" + std::to_string(i), bodies.back());
  }
  for (int i = 0; i < kCount; ++i) {
    Start(watchers[i], server_.Url("/p" + std::to_string(i)), PathFor("p" + std::to_string(i)));
  }
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(watchers[i].Result().first, kDownloadSucceeded);
    EXPECT_TRUE(ReadFile(PathFor("p" + std::to_string(i))) == bodies[i]);
  }
}

TEST_F(HttpDownLoaderTest, SaturatedPoolRefusesWithAResult) {
  server_.AddFile("/wait", "never sent", {.hold_after_bytes = 0});
  constexpr size_t kAccepted = DownloadWorkerPool::kMaxWorkers + DownloadWorkerPool::kQueueCapacity;
  std::vector<Watcher> accepted(kAccepted);
  for (size_t i = 0; i < kAccepted; ++i) {
    Start(accepted[i], server_.Url("/wait?n=" + std::to_string(i)),
          PathFor("wait" + std::to_string(i)));
  }
  ASSERT_TRUE(server_.WaitForRequests("/wait", DownloadWorkerPool::kMaxWorkers));

  const auto [result, text] = Download(server_.Url("/wait?n=last"), PathFor("last"));
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text, kDownloadRefusedText);

  // Tearing the loader down stops the held transfers and drops the queued requests.
  loader_.reset();
  size_t cancelled = 0;
  for (const Watcher& watcher : accepted) {
    if (watcher.HasResult()) {
      EXPECT_EQ(watcher.Result().first, kDownloadCanceled);
      ++cancelled;
    }
  }
  EXPECT_EQ(cancelled, DownloadWorkerPool::kMaxWorkers);
}

TEST_F(HttpDownLoaderTest, WriteFailureFails) {
  if (!runtime::PathExists(FilePath("/dev/full"))) GTEST_SKIP() << "no /dev/full";
  server_.AddFile("/to-full-disk", MakeContent(256'000, 7));
  TransferFailure failure;
  const auto [result, text] =
      DownloadWithRecord(server_.Url("/to-full-disk"), FilePath("/dev/full"), &failure);
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text, "download full failed: 23 (no space left on the disk)");
  EXPECT_EQ(failure.kind, TransferFailure::Kind::kNoSpace);
  EXPECT_TRUE(runtime::PathExists(FilePath("/dev/full"))) << "only regular files are removed";
}

TEST_F(HttpDownLoaderTest, UnwritableDestinationFails) {
  server_.AddFile("/f", "content");
  const FilePath blocker = PathFor("blocker");
  WriteFile(blocker, "a file where a folder should be");
  const auto [result, text] = Download(server_.Url("/f"), blocker.Append("f.bin"));
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text.rfind("download full failed: 26 (", 0), 0u) << text;
}

TEST_F(HttpDownLoaderTest, CreatesTheDestinationFolder) {
  server_.AddFile("/f", "content");
  const FilePath path = PathFor("a/b/c/f.bin");
  EXPECT_EQ(Download(server_.Url("/f"), path).first, kDownloadSucceeded);
  EXPECT_EQ(ReadFile(path), "content");
}

TEST(HttpDownLoaderTlsTest, ExtraCaFileIsTrustedBesideTheSystemOnes) {
  ScopedTempDir temp;
  const std::string cert = temp.Join("cert.pem"), key = temp.Join("key.pem");
  ASSERT_TRUE(testing_support::WriteSelfSignedCertificate(cert, key));
  ScopedEnv no_extra_ca("FETCHKIT_CA_FILE", std::nullopt);

  LoopbackServer server(cert, key);
  const std::string body = MakeContent(100'000, 8);
  server.AddFile("/secure", body);
  ASSERT_TRUE(server.Start());
  const FilePath path(temp.Join("secure.bin"));

  {
    HttpDownLoader loader;
    Watcher watcher;
    ASSERT_TRUE(loader.StartDownload(server.Url("/secure"), path, false, watcher.OnProgress(),
                                     watcher.OnResult(), "", -1));
    const auto [result, text] = watcher.Result();
    EXPECT_EQ(result, kDownloadFailed) << "an unknown authority must be refused";
    EXPECT_EQ(
        text.rfind("download full failed: 60 (TLS: the server certificate is not trusted: ", 0), 0u)
        << text;
    EXPECT_NE(text.find("; host 127.0.0.1)"), std::string::npos) << text;
  }
  {
    ScopedEnv ca("FETCHKIT_CA_FILE", cert);
    HttpDownLoader loader;
    Watcher watcher;
    ASSERT_TRUE(loader.StartDownload(server.Url("/secure"), path, false, watcher.OnProgress(),
                                     watcher.OnResult(), "", -1));
    EXPECT_EQ(watcher.Result().first, kDownloadSucceeded);
    EXPECT_TRUE(ReadFile(path) == body);
  }
}

TEST_F(HttpDownLoaderTest, ResumeAsksForTheSameVersionOfTheFile) {
  const std::string old_body = MakeContent(200'000, 20);
  const std::string new_body = MakeContent(150'000, 21);
  constexpr char kDate[] = "Sun, 13 Dec 2026 08:00:00 GMT";
  struct Case {
    const char* name;
    FileFaults served;
    std::optional<FileFaults> changed;  // What the server has at the resume; nullopt: same.
    std::string if_range;               // Expected on the resume; empty: none sent.
  };
  const std::vector<Case> cases = {
      {"strong ETag, file unchanged", {.etag = "\"v1\""}, std::nullopt, "\"v1\""},
      {"strong ETag, file changed", {.etag = "\"v1\""}, FileFaults{.etag = "\"v2\""}, "\"v1\""},
      {"Last-Modified only", {.last_modified = kDate}, std::nullopt, kDate},
      {"weak ETag is no validator", {.etag = "W/\"v1\""}, std::nullopt, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string url_path = "/versioned" + std::to_string(i);
    FileFaults dropping = c.served;
    dropping.drop_after_bytes = 50'000;
    dropping.drop_times = 1;
    server_.AddFile(url_path, old_body, dropping);
    const FilePath path = PathFor("versioned" + std::to_string(i));

    EXPECT_EQ(DownloadWithRecord(server_.Url(url_path), path).first, kDownloadFailed);
    EXPECT_GT(ReadFile(path).size(), 0u) << "the partial is kept";
    const std::optional<ResumeRecord> record = ReadResumeRecord(path);
    EXPECT_EQ(record.has_value(), !c.if_range.empty());
    if (record) {
      EXPECT_EQ(record->url, server_.Url(url_path));
      EXPECT_EQ(record->validator, c.if_range);
      EXPECT_EQ(record->total, static_cast<int64_t>(old_body.size()));
    }

    const std::string& expected = c.changed ? new_body : old_body;
    server_.AddFile(url_path, expected, c.changed.value_or(c.served));
    EXPECT_EQ(DownloadWithRecord(server_.Url(url_path), path).first, kDownloadSucceeded);
    EXPECT_TRUE(ReadFile(path) == expected) << "never the new file's tail on the old file's head";
    EXPECT_EQ(HeaderSent(url_path, "If-Range"), (std::vector<std::string>{"", c.if_range}));
    EXPECT_FALSE(runtime::PathExists(ResumeRecordPath(path))) << "a finished file needs none";
  }
}

TEST_F(HttpDownLoaderTest, RunningOutOfSpaceRemovesThePartialAndItsRecord) {
  server_.AddFile("/big", MakeContent(3'000'000, 9), {.etag = "\"big\""});
  const FilePath path = PathFor("big.bin");
  TransferFailure failure;
  std::pair<DownloadResult, std::string> outcome;
  {
    ScopedFileSizeLimit limit(1'000'000);
    ASSERT_TRUE(limit.applied());
    outcome = DownloadWithRecord(server_.Url("/big"), path, &failure);
  }
  EXPECT_EQ(outcome.first, kDownloadFailed);
  EXPECT_EQ(outcome.second.rfind("download full failed: 23 (", 0), 0u) << outcome.second;
  EXPECT_EQ(failure.kind, TransferFailure::Kind::kNoSpace);
  EXPECT_FALSE(runtime::PathExists(path)) << "a partial that cannot finish only fills the disk";
  EXPECT_FALSE(runtime::PathExists(ResumeRecordPath(path)));
  EXPECT_EQ(server_.RequestsFor("/big").size(), 1u) << "no second attempt";
}

TEST_F(HttpDownLoaderTest, FailuresSayTheirKindAndWhenToComeBack) {
  using Kind = TransferFailure::Kind;
  struct Case {
    int status;
    const char* retry_after;
    Kind kind;
    int retry_after_seconds;
    const char* text;
  };
  const Case kCases[] = {
      {404, "", Kind::kPermanent, -1, "download full failed: 22 (HTTP 404 Not Found)"},
      {403, "", Kind::kPermanent, -1, "download full failed: 22 (HTTP 403 Forbidden)"},
      {408, "", Kind::kTransient, -1, "download full failed: 22 (HTTP 408 Request Timeout)"},
      {429, "7", Kind::kTransient, 7, "download full failed: 22 (HTTP 429 Too Many Requests)"},
      {503, "120", Kind::kTransient, 60, "download full failed: 22 (HTTP 503 Service Unavailable)"},
      {500, "5", Kind::kTransient, -1, "download full failed: 22 (HTTP 500 Internal Server Error)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    const std::string url_path = "/failing" + std::to_string(c.status);
    server_.AddFile(url_path, "content",
                    {.fail_status = c.status, .fail_times = 1, .retry_after = c.retry_after});
    TransferFailure failure;
    const auto [result, text] =
        DownloadWithRecord(server_.Url(url_path), PathFor(url_path.substr(1)), &failure);
    EXPECT_EQ(result, kDownloadFailed);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.http_status, c.status);
    EXPECT_EQ(failure.retry_after_seconds, c.retry_after_seconds);
  }
}

TEST_F(HttpDownLoaderTest, RefusedConnectionsNameTheirPeer) {
  LoopbackServer gone;
  ASSERT_TRUE(gone.Start());
  const int closed_port = gone.port();
  gone.Stop();
  const std::string closed = "127.0.0.1:" + std::to_string(closed_port);
  ScopedEnv no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> http_proxy;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"server down", "http://" + closed + "/f", std::nullopt,
       "download full failed: 7 (cannot connect to 127.0.0.1)"},
      {"proxy down", server_.Url("/f"), "http://user:secret@" + closed,
       "download full failed: 7 (cannot connect to proxy " + closed + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv proxy("http_proxy", c.http_proxy);
    TransferFailure failure;
    const auto [result, text] = DownloadWithRecord(c.url, PathFor("refused"), &failure);
    EXPECT_EQ(result, kDownloadFailed);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(failure.kind, TransferFailure::Kind::kTransient);
  }
}

TEST(HttpDownLoaderTlsTest, CertificateForAnotherHostIsNamedAndPermanent) {
  ScopedTempDir temp;
  const std::string cert = temp.Join("cert.pem"), key = temp.Join("key.pem");
  ASSERT_TRUE(testing_support::WriteSelfSignedCertificate(cert, key, "DNS:wrong.example"));
  ScopedEnv ca("FETCHKIT_CA_FILE", cert);
  LoopbackServer server(cert, key);
  server.AddFile("/secure", "content");
  ASSERT_TRUE(server.Start());

  HttpDownLoader loader;
  Watcher watcher;
  ASSERT_TRUE(loader.StartDownload(server.Url("/secure"), FilePath(temp.Join("secure.bin")),
                                   DownloadOptions(), nullptr, watcher.OnOutcome()));
  EXPECT_EQ(watcher.Result(),
            std::make_pair(kDownloadFailed,
                           std::string("download full failed: 60 (TLS: certificate is for "
                                       "wrong.example, not 127.0.0.1)")));
  EXPECT_EQ(watcher.failure().kind, TransferFailure::Kind::kPermanent);
}

}  // namespace
}  // namespace curl_httpclient
