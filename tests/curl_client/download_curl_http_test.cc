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

#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "support/file_digest.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"
#include "support/self_signed_cert.h"

namespace curl_httpclient {
namespace {

using namespace std::chrono_literals;
using runtime::FilePath;
using testing_support::FileFaults;
using testing_support::LoopbackServer;
using testing_support::ScopedEnv;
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
    return [state = state_](DownloadResult result, const std::string& text) {
      std::lock_guard<std::mutex> guard(state->lock);
      if (std::this_thread::get_id() == state->caller) state->wrong_thread = true;
      state->results.emplace_back(result, text);
      state->changed.notify_all();
    };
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
      // A full answer to a range request must not be appended to what is there.
      {"server without ranges", body.substr(0, 120'000), true, {bytes_at, ""}},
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

  // The caller retries a failed download the way the update engine does.
  std::pair<DownloadResult, std::string> outcome;
  for (int attempt = 0; attempt < 10; ++attempt) {
    outcome = Download(server_.Url("/flaky"), path);
    if (outcome.first != kDownloadFailed) break;
    EXPECT_EQ(outcome.second, "download full failed: 18");
  }
  EXPECT_EQ(outcome.first, kDownloadSucceeded);
  EXPECT_TRUE(ReadFile(path) == body);
  const std::vector<std::string> ranges = RangesSent("/flaky");
  EXPECT_NE(std::find(ranges.begin(), ranges.end(), "bytes=40000-"), ranges.end())
      << "the second attempt continues the partial file";
}

TEST_F(HttpDownLoaderTest, ErrorStatusFailsAndNeverLandsInTheFile) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    const std::string url_path = "/status" + std::to_string(status);
    server_.AddStatus(url_path, status, "<html>error page</html>");
    const FilePath path = PathFor("status" + std::to_string(status));
    WriteFile(path, "partial");

    const auto [result, text] = Download(server_.Url(url_path), path);
    EXPECT_EQ(result, kDownloadFailed);
    EXPECT_EQ(text, "download full failed: 22");
    EXPECT_EQ(ReadFile(path).find("error page"), std::string::npos);
    EXPECT_EQ(RangesSent(url_path), (std::vector<std::string>{"bytes=7-", ""}));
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
  EXPECT_EQ(text, "download full failed: " + std::to_string(CURLE_TOO_MANY_REDIRECTS));
}

TEST_F(HttpDownLoaderTest, SlowBodyBelowTheLimitFailsThenFallsBack) {
  server_.AddFile("/slow", MakeContent(10'000, 4), {.bytes_per_second = 10});
  const FilePath path = PathFor("slow.bin");
  WriteFile(path, "0123456789");

  const auto [result, text] = Download(server_.Url("/slow"), path, /*low_speed_millis=*/1000);
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text, "download full failed: 28");
  EXPECT_EQ(RangesSent("/slow"), (std::vector<std::string>{"bytes=10-", ""}));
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
      {"full download after a refused resume", true, true, 2, "download full canceled by user"},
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
  const auto [result, text] = Download(server_.Url("/to-full-disk"), FilePath("/dev/full"));
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text, "download full failed: 23");
}

TEST_F(HttpDownLoaderTest, UnwritableDestinationFails) {
  server_.AddFile("/f", "content");
  const FilePath blocker = PathFor("blocker");
  WriteFile(blocker, "a file where a folder should be");
  const auto [result, text] = Download(server_.Url("/f"), blocker.Append("f.bin"));
  EXPECT_EQ(result, kDownloadFailed);
  EXPECT_EQ(text, "download full failed: 26");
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
    EXPECT_EQ(watcher.Result(),
              std::make_pair(kDownloadFailed, std::string("download full failed: 60")))
        << "an unknown authority must be refused";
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

}  // namespace
}  // namespace curl_httpclient
