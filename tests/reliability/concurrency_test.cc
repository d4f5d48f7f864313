// Facade calls from several threads at once while the library works: checks and reads while a
// download runs, a cancel while the package is verified, Uninit while callbacks are being
// delivered. Meant to run clean under the thread checker as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "facade/recording_host.h"
#include "reliability/install_harness.h"
#include "reliability/library_fixture.h"
#include "support/loopback_server.h"

namespace reliability {
namespace {

constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kPackagePath[] = "/packages/QEOverseas.dmg";

size_t CountLines(const facade_test::RecordingHost& host, const std::string& line) {
  size_t count = 0;
  for (const std::string& seen : host.Lines()) count += seen == line ? 1 : 0;
  return count;
}

// Runs `work` on `threads` threads released together; joins them.
void OnThreads(int threads, const std::function<void(int)>& work) {
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&go, &work, i] {
      while (!go.load()) std::this_thread::yield();
      work(i);
    });
  }
  go.store(true);
  for (std::thread& thread : running) thread.join();
}

// Lines that must never appear: callbacks after Uninit, on the host's own thread, or with
// impossible progress figures.
void ExpectOrderlyCallbacks(const facade_test::RecordingHost& host) {
  for (const std::string& line : host.Lines()) {
    EXPECT_NE(line.rfind("late ", 0), 0u) << line;
    EXPECT_NE(line.rfind("on main thread", 0), 0u) << line;
    EXPECT_NE(line, "bad progress");
  }
}

class ConcurrencyTest : public LoadedLibraryTest {
 protected:
  // Serves version 2.0.0 with `payload_bytes` of data in its bundle.
  void ServePackage(size_t payload_bytes, testing_support::FileFaults faults = {}) {
    const std::string stage = env_.Join("stage");
    ASSERT_TRUE(MakeApp(stage, "2.0.0", payload_bytes, 5));
    ASSERT_TRUE(MakeDiskImage(stage, stage + "/QEOverseas.dmg"));
    const std::string image = ReadFile(stage + "/QEOverseas.dmg");
    app_digest_ = TreeDigest(stage + "/" + kAppName);
    server_.AddFile(kPackagePath, image, faults);
    server_.AddStatus(kSettingsPath, 200,
                      SettingsAnswer("2.0.0", server_.Url(kPackagePath), Md5Hex(image)),
                      "application/json");
  }

  void Start(facade_test::RecordingHost& host) {
    CreateDownloader(&host);
    downloader_->CheckForDownloads();
    ASSERT_TRUE(host.WaitForAny({"available", "not available", "error"}));
    ASSERT_TRUE(host.WaitFor("available")) << testing::PrintToString(host.Lines());
  }

  void InstallAndExpectTheUpdate(facade_test::RecordingHost& host) {
    downloader_->Install();
    ASSERT_TRUE(host.WaitForAny({"finish", "error"}));
    ASSERT_TRUE(host.WaitFor("finish")) << testing::PrintToString(host.Lines());
    EXPECT_EQ(TreeDigest(env_.installed_app()), app_digest_);
  }

  std::string app_digest_;
};

TEST_F(ConcurrencyTest, ChecksAndReadsWhileDownloading) {
  testing_support::FileFaults faults;
  faults.hold_after_bytes = 1024;
  ServePackage(256 * 1024, faults);
  facade_test::RecordingHost host;
  Start(host);
  downloader_->Download();
  ASSERT_TRUE(server_.WaitForRequests(kPackagePath, 1));

  constexpr int kThreads = 4;
  std::atomic<int> not_downloading{0};
  OnThreads(kThreads, [&](int) {
    downloader_->CheckForDownloads();
    for (int i = 0; i < 200; ++i) {
      if (!downloader_->IsDownloading()) not_downloading.fetch_add(1);
      char version[50] = {};
      downloader_->GetUpdateVersion(version, sizeof(version) - 1);
      EXPECT_STREQ(version, "2.0.0");
      char extension[2000] = {};
      downloader_->GetUpdateExtension(extension, sizeof(extension) - 1);
      char guid[1000] = {};
      downloader_->GetGuid(guid, sizeof(guid) - 1);
    }
  });
  EXPECT_EQ(not_downloading.load(), 0);
  // Every check was turned away; the download went on.
  ASSERT_TRUE(reliability::WaitUntil(
      [&] { return CountLines(host, "error 1 app updater already running") == kThreads; }));
  server_.ReleaseHeld();
  ASSERT_TRUE(host.WaitForAny({"downloaded", "error 5"}));
  ASSERT_TRUE(host.WaitFor("downloaded")) << testing::PrintToString(host.Lines());
  InstallAndExpectTheUpdate(host);
  ExpectOrderlyCallbacks(host);
}

TEST_F(ConcurrencyTest, CancelWhileVerifyingThenDownloadAgain) {
  // Large enough that checking its digests (1 MiB per step) takes several steps.
  ServePackage(8 * 1024 * 1024);
  facade_test::RecordingHost host;
  Start(host);
  downloader_->Download();
  ASSERT_TRUE(host.WaitForAny({"progress 100", "error"}));
  ASSERT_TRUE(host.WaitFor("progress 100")) << testing::PrintToString(host.Lines());

  OnThreads(3, [&](int index) {
    if (index == 0) {
      downloader_->CancelDownload();
    } else {
      for (int i = 0; i < 500; ++i) downloader_->IsDownloading();
    }
  });
  EXPECT_FALSE(downloader_->IsDownloading());
  // Whether the cancel caught the check or came after it, a new download ends verified
  // and installs.
  const size_t downloaded_before = CountLines(host, "downloaded");
  downloader_->Download();
  ASSERT_TRUE(
      reliability::WaitUntil([&] { return CountLines(host, "downloaded") > downloaded_before; },
                             std::chrono::seconds(120)))
      << testing::PrintToString(host.Lines());
  InstallAndExpectTheUpdate(host);
  for (const std::string& line : host.Lines()) EXPECT_NE(line.rfind("error", 0), 0u) << line;
  ExpectOrderlyCallbacks(host);
}

// Takes its time over every progress callback, so that Uninit meets one in progress.
class SlowHost : public facade_test::RecordingHost {
 public:
  void OnDownloadProgress(int percent, int64_t total, int64_t done) override {
    in_progress_.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    RecordingHost::OnDownloadProgress(percent, total, done);
    in_progress_.fetch_sub(1);
  }
  int in_progress() const { return in_progress_.load(); }

 private:
  std::atomic<int> in_progress_{0};
};

TEST_F(ConcurrencyTest, UninitWhileCallbacksAreInFlight) {
  testing_support::FileFaults slow;
  slow.bytes_per_second = 256 * 1024;
  ServePackage(4 * 1024 * 1024, slow);
  for (int i = 0; i < 4; ++i) {
    server_.AddFile("/banners/" + std::to_string(i) + ".png", std::string(64 * 1024, 'b'), slow);
  }
  SlowHost host;
  Start(host);
  downloader_->Download();
  for (int i = 0; i < 4; ++i) {
    downloader_->DownloadResource(server_.Url("/banners/" + std::to_string(i) + ".png").c_str());
  }
  ASSERT_TRUE(host.WaitFor("progress"));

  downloader_->Uninit();
  // Uninit waited for the callback it met; none may start from here on.
  EXPECT_EQ(host.in_progress(), 0);
  host.Close();
  Library::Built().destroy_downloader(downloader_);
  downloader_ = nullptr;
  ExpectOrderlyCallbacks(host);
  EXPECT_EQ(host.in_progress(), 0);
}

}  // namespace
}  // namespace reliability
