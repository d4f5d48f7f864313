// Computes a file's MD5 digest in small steps on a sequence, so a check can be cancelled
// between steps and never holds a worker for long.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/file_path.h"
#include "runtime/md5.h"
#include "runtime/task/sequenced_runner.h"

namespace app_shell {

// One checker per engine, shared by reference count between the engine and its queued
// steps. Every step and both sinks run as tasks of the runner given at creation, one at a
// time; the digest state is touched only there. Cancel(), ClearCancel() and CheckFileMd5()
// may be called from any thread.
class AppShellMd5 : public std::enable_shared_from_this<AppShellMd5> {
 public:
  // Bytes read per step.
  static constexpr size_t kChunkSize = 1024;

  // Receives the digest as 32 lower-case hexadecimal digits.
  using SuccessSink = std::function<void(const std::string& digest)>;
  // Receives 9 (the file cannot be opened or measured), 10 (a read came back short) or 12
  // (cancelled); see UpdaterError.
  using ErrorSink = std::function<void(int32_t code)>;

  static std::shared_ptr<AppShellMd5> Create(std::shared_ptr<runtime::SequencedRunner> runner);

  AppShellMd5(const AppShellMd5&) = delete;
  AppShellMd5& operator=(const AppShellMd5&) = delete;

  // Posts the check of `path` ("CheckFileMd5"): the first `length` bytes, or the whole file
  // when `length` is 0. Exactly one sink runs once, unless a later check supersedes this
  // one: a check still running when the next starts (it was cancelled in between) ends
  // without a word, so it can disturb neither the digest nor the bookkeeping of its
  // successor.
  void CheckFileMd5(const runtime::FilePath& path, int64_t length, SuccessSink on_success,
                    ErrorSink on_error);

  // A running check stops at its next step with 12; a check started while the flag is set
  // ends with 12 at once.
  void Cancel();
  void ClearCancel();
  bool IsCanceled() const;

 private:
  struct Job;

  explicit AppShellMd5(std::shared_ptr<runtime::SequencedRunner> runner);

  void Start(std::shared_ptr<Job> job);
  void Step(std::shared_ptr<Job> job, int64_t offset);
  void PostStep(std::shared_ptr<Job> job, int64_t offset);
  // False when the job was superseded (it must end silently); otherwise true, with
  // `canceled` telling whether a cancel hit it.
  bool StillCurrent(const Job& job, bool* canceled) const;

  const std::shared_ptr<runtime::SequencedRunner> runner_;
  std::atomic<int32_t> cancel_flag_{0};
  // Bumped by every Cancel(), so a check cancelled and then un-flagged by ClearCancel()
  // still stops.
  std::atomic<uint64_t> cancel_epoch_{0};
  // Bumped by every CheckFileMd5().
  std::atomic<uint64_t> latest_job_{0};
  runtime::Md5Context digest_;  // Only touched by tasks of runner_.
};

}  // namespace app_shell
