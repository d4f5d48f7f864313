// The digests of a downloaded package, MD5 and SHA-256 with its length, from one read of the
// file: in cancellable steps on a sequence for the engine, or at once for tools.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/file_path.h"
#include "runtime/task/sequenced_runner.h"

namespace app_shell {

struct PackageDigests {
  std::string md5;     // 32 lower-case hexadecimal digits.
  std::string sha256;  // 64 lower-case hexadecimal digits.
  int64_t size = 0;    // Bytes digested.

  friend bool operator==(const PackageDigests&, const PackageDigests&) = default;
};

// Digests the whole file at `path` on the calling thread. Empty when it cannot be opened or
// read to its end. For tools and tests; the engine uses PackageDigester.
std::optional<PackageDigests> DigestFile(const runtime::FilePath& path);

// One per engine, shared by reference count between the engine and its queued steps. A
// check reads the file in kStepSize pieces, one task of the runner per piece. Each piece
// feeds MD5 in that task while a task of the worker pool feeds it to SHA-256 and reads the
// next piece; the next step starts once both are done. So a check takes about as long as
// MD5 alone when a second core is free, and a cancel takes effect within one piece (a few
// milliseconds).
//
// The sinks run as tasks of the runner given at creation. Cancel(), ClearCancel() and
// CheckFile() may be called from any thread.
class PackageDigester : public std::enable_shared_from_this<PackageDigester> {
 public:
  // Bytes read per step: large enough that the per-task cost vanishes beside the hashing,
  // small enough that one step stays far below the cancel latency the engine promises
  // (50 ms).
  static constexpr size_t kStepSize = 1 << 20;

  using SuccessSink = std::function<void(const PackageDigests& digests)>;
  // Receives 9 (the file cannot be opened or measured), 10 (a read came back short) or 12
  // (cancelled); see UpdaterError.
  using ErrorSink = std::function<void(int32_t code)>;

  static std::shared_ptr<PackageDigester> Create(std::shared_ptr<runtime::SequencedRunner> runner);

  PackageDigester(const PackageDigester&) = delete;
  PackageDigester& operator=(const PackageDigester&) = delete;

  // Posts the check of `path` ("CheckPackageDigests"): the first `length` bytes, or the
  // whole file when `length` is 0. Exactly one sink runs once, unless a later check
  // supersedes this one (a check still running when the next starts, because it was
  // cancelled in between, ends without a word) or the worker pool shuts down first.
  void CheckFile(const runtime::FilePath& path, int64_t length, SuccessSink on_success,
                 ErrorSink on_error);

  // A running check stops at its next step with 12; a check started while the flag is set
  // ends with 12 at once.
  void Cancel();
  void ClearCancel();
  bool IsCanceled() const;

 private:
  struct Job;

  explicit PackageDigester(std::shared_ptr<runtime::SequencedRunner> runner);

  void Start(std::shared_ptr<Job> job);
  void Step(std::shared_ptr<Job> job);
  // Called once by each half of a step; the second posts the next step to the runner.
  void HalfDone(std::shared_ptr<Job> job);
  // False when the job was superseded (it must end silently); otherwise true, with
  // `canceled` telling whether a cancel hit it.
  bool StillCurrent(const Job& job, bool* canceled) const;

  const std::shared_ptr<runtime::SequencedRunner> runner_;
  std::atomic<int32_t> cancel_flag_{0};
  // Bumped by every Cancel(), so a check cancelled and then un-flagged by ClearCancel()
  // still stops.
  std::atomic<uint64_t> cancel_epoch_{0};
  // Bumped by every CheckFile().
  std::atomic<uint64_t> latest_job_{0};
};

}  // namespace app_shell
