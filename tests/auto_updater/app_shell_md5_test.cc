// The step-wise MD5 check on a sequence of the worker pool, with real files.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app_shell/auto_updater/app_shell_md5.h"
#include "runtime/md5.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"
#include "support/scoped_temp_dir.h"

namespace app_shell {
namespace {

// What one check ended with: the digest, or "error <code>".
using Outcome = std::future<std::string>;

// Holds the sequence until Release(); Entered() tells that it has started.
class SequenceBlocker {
 public:
  explicit SequenceBlocker(runtime::SequencedRunner& sequence) {
    sequence.PostTask(FETCHKIT_HERE, [this] {
      std::unique_lock<std::mutex> guard(lock_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return released_; });
    });
  }
  ~SequenceBlocker() { Release(); }
  void WaitEntered() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return entered_; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

class AppShellMd5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
    sequence_ = runtime::SequencedRunner::Create(runtime::TaskTraits());
    checker_ = AppShellMd5::Create(sequence_);
  }
  void TearDown() override { runtime::WorkerPool::ShutdownGlobal(); }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = temp_.Join(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Outcome Check(const std::string& path, int64_t length = 0) {
    auto promise = std::make_shared<std::promise<std::string>>();
    Outcome outcome = promise->get_future();
    checker_->CheckFileMd5(
        runtime::FilePath(path), length,
        [promise](const std::string& digest) { promise->set_value(digest); },
        [promise](int32_t code) { promise->set_value("error " + std::to_string(code)); });
    return outcome;
  }

  testing_support::ScopedTempDir temp_;
  std::shared_ptr<runtime::SequencedRunner> sequence_;
  std::shared_ptr<AppShellMd5> checker_;
};

TEST_F(AppShellMd5Test, DigestsMatchTheWholeFileAcrossChunkBoundaries) {
  for (const size_t size : {0, 1, 1023, 1024, 1025, 5000}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + 7);
    const std::string path = WriteFile("f" + std::to_string(size), content);
    EXPECT_EQ(Check(path).get(), runtime::Md5Hex(content));
  }
  EXPECT_EQ(Check(WriteFile("empty", "")).get(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(AppShellMd5Test, ReportsUnreadableFiles) {
  EXPECT_EQ(Check(temp_.Join("missing")).get(), "error 9");
  // A length beyond the file's end runs into a short read.
  EXPECT_EQ(Check(WriteFile("short", std::string(1500, 'x')), 4096).get(), "error 10");
}

TEST_F(AppShellMd5Test, CancelStopsARunningCheckBetweenSteps) {
  const std::string path = WriteFile("big", std::string(10 * 1024, 'x'));
  auto first = std::make_unique<SequenceBlocker>(*sequence_);
  Outcome outcome = Check(path);
  SequenceBlocker second(*sequence_);
  first->Release();  // The check opens the file; its first step waits behind `second`.
  second.WaitEntered();
  checker_->Cancel();
  second.Release();
  EXPECT_EQ(outcome.get(), "error 12");

  // Flagged: the next check ends at once; cleared: it runs.
  EXPECT_EQ(Check(path).get(), "error 12");
  checker_->ClearCancel();
  EXPECT_EQ(Check(path).get(), runtime::Md5Hex(std::string(10 * 1024, 'x')));
}

TEST_F(AppShellMd5Test, ACancelledCheckSupersededByTheNextEndsSilently) {
  const std::string old_content(10 * 1024, 'o');
  const std::string new_content(3 * 1024, 'n');
  const std::string old_path = WriteFile("old", old_content);
  const std::string new_path = WriteFile("new", new_content);

  auto first = std::make_unique<SequenceBlocker>(*sequence_);
  bool old_check_reported = false;
  checker_->CheckFileMd5(
      runtime::FilePath(old_path), 0, [&](const std::string&) { old_check_reported = true; },
      [&](int32_t) { old_check_reported = true; });
  SequenceBlocker second(*sequence_);
  first->Release();
  second.WaitEntered();
  // Cancel and restart before the old check's next step runs: the old step must neither
  // report nor feed its bytes into the new digest.
  checker_->Cancel();
  checker_->ClearCancel();
  Outcome outcome = Check(new_path);
  second.Release();
  EXPECT_EQ(outcome.get(), runtime::Md5Hex(new_content));
  EXPECT_FALSE(old_check_reported);
}

}  // namespace
}  // namespace app_shell
