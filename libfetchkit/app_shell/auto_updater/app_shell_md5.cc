/*
 * Runs an MD5 check as a chain of tasks on the checker's runner. CheckFileMd5 packs the request
 * into a shared Job and posts Start, which resets the digest and opens the file. Each Step reads
 * one chunk, updates the digest and posts the next step until the end offset, then hands the
 * digest to on_success. Every task first calls StillCurrent: a job whose id is no longer
 * latest_job_ stops silently, and a set flag or a changed cancel epoch ends it with kMd5Canceled.
 */
#include "app_shell/auto_updater/app_shell_md5.h"

#include <algorithm>
#include <utility>

#include "app_shell/auto_updater/updater_errors.h"
#include "runtime/file_util.h"
#include "runtime/task/task_location.h"

namespace app_shell {

struct AppShellMd5::Job {
  // Keeps the checker alive while the job's steps are queued; a step captures only the job
  // and its offset, which fits a task without an allocation.
  std::shared_ptr<AppShellMd5> checker;
  runtime::FilePath path;
  int64_t end = 0;
  uint64_t id = 0;
  uint64_t cancel_epoch = 0;
  std::unique_ptr<runtime::ReadOnlyFile> file;
  SuccessSink on_success;
  ErrorSink on_error;
};

std::shared_ptr<AppShellMd5> AppShellMd5::Create(std::shared_ptr<runtime::SequencedRunner> runner) {
  return std::shared_ptr<AppShellMd5>(new AppShellMd5(std::move(runner)));
}

AppShellMd5::AppShellMd5(std::shared_ptr<runtime::SequencedRunner> runner)
    : runner_(std::move(runner)) {}

void AppShellMd5::CheckFileMd5(const runtime::FilePath& path, int64_t length,
                               SuccessSink on_success, ErrorSink on_error) {
  auto job = std::make_shared<Job>();
  job->checker = shared_from_this();
  job->path = path;
  job->end = length;
  // fetch_add returns the old value, so ids start at 1 and the new job's id equals latest_job_
  // until a later call replaces it.
  job->id = latest_job_.fetch_add(1) + 1;
  // Taking the epoch now means a Cancel after posting still stops the job even if ClearCancel
  // resets the flag before it runs.
  job->cancel_epoch = cancel_epoch_.load();
  job->on_success = std::move(on_success);
  job->on_error = std::move(on_error);
  runner_->PostTask(runtime::TaskLocation("CheckFileMd5", __FILE__, __LINE__),
                    [job = std::move(job)]() mutable {
                      AppShellMd5* checker = job->checker.get();
                      checker->Start(std::move(job));
                    });
}

void AppShellMd5::Cancel() {
  cancel_epoch_.fetch_add(1);
  cancel_flag_.exchange(1);
}

void AppShellMd5::ClearCancel() { cancel_flag_.exchange(0); }

bool AppShellMd5::IsCanceled() const { return cancel_flag_.load() != 0; }

bool AppShellMd5::StillCurrent(const Job& job, bool* canceled) const {
  if (job.id != latest_job_.load()) return false;
  *canceled = cancel_flag_.load() != 0 || cancel_epoch_.load() != job.cancel_epoch;
  return true;
}

void AppShellMd5::Start(std::shared_ptr<Job> job) {
  bool canceled = false;
  if (!StillCurrent(*job, &canceled)) return;
  if (canceled) {
    job->on_error(ToCode(UpdaterError::kMd5Canceled));
    return;
  }
  // digest_ belongs to the checker rather than the job, so it is reset for each job here; a
  // superseded job stops touching it at its next StillCurrent check.
  digest_.Init();
  job->file = std::make_unique<runtime::ReadOnlyFile>(job->path);
  // An end of 0 or less means the whole file; a negative length reported by the file is then
  // rejected as an open failure.
  if (job->file->IsValid() && job->end <= 0) job->end = job->file->GetLength();
  if (!job->file->IsValid() || job->end < 0) {
    job->on_error(ToCode(UpdaterError::kMd5OpenFile));
    return;
  }
  PostStep(std::move(job), 0);
}

void AppShellMd5::Step(std::shared_ptr<Job> job, int64_t offset) {
  bool canceled = false;
  if (!StillCurrent(*job, &canceled)) return;
  if (canceled) {
    job->on_error(ToCode(UpdaterError::kMd5Canceled));
    return;
  }
  // With end 2500 the steps read 1024, 1024 and 452 bytes; the step at offset 2500 gets size 0 and
  // delivers the digest.
  const int64_t size = std::min<int64_t>(job->end - offset, kChunkSize);
  if (size <= 0) {
    job->on_success(digest_.Finish());
    return;
  }
  char buffer[kChunkSize];
  if (job->file->Read(offset, buffer, size) < size) {
    job->on_error(ToCode(UpdaterError::kMd5CalcSum));
    return;
  }
  digest_.Update(buffer, static_cast<size_t>(size));
  PostStep(std::move(job), offset + size);
}

void AppShellMd5::PostStep(std::shared_ptr<Job> job, int64_t offset) {
  // The next step takes this one's reference along instead of copying it.
  runner_->PostTask(FETCHKIT_HERE, [job = std::move(job), offset]() mutable {
    AppShellMd5* checker = job->checker.get();
    checker->Step(std::move(job), offset);
  });
}

}  // namespace app_shell
