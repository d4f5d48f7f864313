// The one-pass package digests, against md5sum and sha256sum of the same real files.
#include "app_shell/auto_updater/package_digest.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "openssl_cli.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace app_shell {
namespace {

// Sizes below are built around the digester's own step, so files end exactly on, just before and
// just after a read boundary.
constexpr int64_t kStep = PackageDigester::kStepSize;

// The first field of `tool`'s output for `path` (md5sum, sha256sum).
std::string ToolDigest(const char* tool, const std::string& path) {
  std::string output;
  testing_support::RunChecked({tool, path}, &output);
  // Tool output is "<hex>  <path>"; everything before the first space is the digest.
  return output.substr(0, output.find(' '));
}

// Holds the sequence until Release(); WaitEntered() returns once it holds it.
class SequenceBlocker {
 public:
  // The sequence runs one task at a time, so while this task waits every later task on the
  // sequence waits too; construction order fixes where in the queue it sits.
  explicit SequenceBlocker(runtime::SequencedRunner& sequence) {
    sequence.PostTask(FETCHKIT_HERE, [this] {
      std::unique_lock<std::mutex> guard(lock_);
      entered_ = true;
      changed_.notify_all();
      // The predicate lets a Release that comes before the task starts still let it through.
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

class PackageDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
    sequence_ = runtime::SequencedRunner::Create(runtime::TaskTraits());
    digester_ = PackageDigester::Create(sequence_);
  }
  void TearDown() override { runtime::WorkerPool::ShutdownGlobal(); }

  std::string WriteFile(const std::string& name, int64_t size) {
    std::string content(static_cast<size_t>(size), '\0');
    // Byte i is (i*131 + i/7) cut to a char, e.g. byte 1 is 131 and byte 7 is 918, which wraps to
    // 150.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 7);
    const std::string path = temp_.Join(name);
    testing_support::WriteBytes(path, content);
    return path;
  }

  // What one check ended with: "md5 sha256 size", or "error <code>".
  std::future<std::string> Check(const std::string& path, int64_t length = 0) {
    // The promise is held by a shared_ptr because both callbacks must be copyable while
    // std::promise is move-only.
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> outcome = promise->get_future();
    // A length of 0 digests the whole file, as the first test shows.
    digester_->CheckFile(
        runtime::FilePath(path), length,
        [promise](const PackageDigests& d) {
          promise->set_value(d.md5 + " " + d.sha256 + " " + std::to_string(d.size));
        },
        [promise](int32_t code) { promise->set_value("error " + std::to_string(code)); });
    return outcome;
  }

  testing_support::ScopedTempDir temp_;
  std::shared_ptr<runtime::SequencedRunner> sequence_;
  std::shared_ptr<PackageDigester> digester_;
};

TEST_F(PackageDigestTest, EqualsMd5sumAndSha256sumAcrossStepBoundaries) {
  // Covers the empty file, one byte, a short step, an exact step, one byte past it, and several
  // steps with a remainder.
  for (const int64_t size : {int64_t{0}, int64_t{1}, kStep - 1, kStep, kStep + 1, 3 * kStep + 5}) {
    SCOPED_TRACE(size);
    const std::string path = WriteFile("f" + std::to_string(size), size);
    const std::string md5 = ToolDigest("md5sum", path);
    const std::string sha256 = ToolDigest("sha256sum", path);
    EXPECT_EQ(Check(path).get(), md5 + " " + sha256 + " " + std::to_string(size));
    // DigestFile, the one-call form, must give the same digests as the sequenced check.
    EXPECT_EQ(DigestFile(runtime::FilePath(path)), (PackageDigests{md5, sha256, size}));
  }
}

TEST_F(PackageDigestTest, ReportsUnreadableFiles) {
  EXPECT_EQ(Check(temp_.Join("missing")).get(), "error 9");
  // DigestFile reports the missing file by returning an empty result.
  EXPECT_FALSE(DigestFile(runtime::FilePath(temp_.Join("missing"))));
  // A length beyond the file's end runs into a short read.
  EXPECT_EQ(Check(WriteFile("short", kStep + 10), 2 * kStep).get(), "error 10");
}

TEST_F(PackageDigestTest, CancelStopsARunningCheckAtTheNextStep) {
  // Eight steps, so the check is still running when Cancel arrives.
  const std::string path = WriteFile("big", 8 * kStep);
  auto first = std::make_unique<SequenceBlocker>(*sequence_);
  std::future<std::string> outcome = Check(path);
  // Constructed after Check so it queues behind the check's first step; the step the check posts
  // next lands behind it.
  SequenceBlocker second(*sequence_);
  first->Release();  // The check reads its first step; the next waits behind `second`.
  second.WaitEntered();
  // Cancel lands while `second` holds the sequence, so the flag is set before the check's next
  // step runs.
  digester_->Cancel();
  second.Release();
  EXPECT_EQ(outcome.get(), "error 12");

  // Flagged: the next check ends at once; cleared: it runs.
  EXPECT_EQ(Check(path).get(), "error 12");
  digester_->ClearCancel();
  EXPECT_EQ(Check(path).get(), ToolDigest("md5sum", path) + " " + ToolDigest("sha256sum", path) +
                                   " " + std::to_string(8 * kStep));
}

TEST_F(PackageDigestTest, ACancelledCheckSupersededByTheNextEndsSilently) {
  const std::string old_path = WriteFile("old", 4 * kStep);
  const std::string new_path = WriteFile("new", kStep / 2);
  auto first = std::make_unique<SequenceBlocker>(*sequence_);
  bool old_check_reported = false;
  digester_->CheckFile(
      runtime::FilePath(old_path), 0, [&](const PackageDigests&) { old_check_reported = true; },
      [&](int32_t) { old_check_reported = true; });
  SequenceBlocker second(*sequence_);
  first->Release();
  second.WaitEntered();
  digester_->Cancel();
  // Clearing right after cancelling means the old check's next step finds no flag when it runs;
  // the newer CheckFile is what has to end it.
  digester_->ClearCancel();
  std::future<std::string> outcome = Check(new_path);
  second.Release();
  EXPECT_EQ(outcome.get(), ToolDigest("md5sum", new_path) + " " +
                               ToolDigest("sha256sum", new_path) + " " + std::to_string(kStep / 2));
  // The old check's next step was queued before the new check, so it has run by the time the new
  // outcome arrives, and it called neither callback.
  EXPECT_FALSE(old_check_reported);
}

}  // namespace
}  // namespace app_shell
