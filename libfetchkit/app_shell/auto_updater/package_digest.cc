#include "app_shell/auto_updater/package_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app_shell/auto_updater/updater_errors.h"
#include "runtime/file_util.h"
#include "runtime/string_util.h"
#include "runtime/task/post_task.h"
#include "runtime/task/task_location.h"

namespace app_shell {
namespace {

// One running digest of a kind OpenSSL knows. A crypto library failure turns the result
// into an empty text, which never equals an announced digest.
class DigestStream {
 public:
  explicit DigestStream(const EVP_MD* kind) : context_(EVP_MD_CTX_new()) {
    ok_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), kind, nullptr) == 1;
  }

  void Update(const char* data, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
  }

  std::string FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) return std::string();
    ok_ = false;
    return runtime::LowerHex(digest, size);
  }

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context_;
  bool ok_ = false;
};

// Reads exactly `size` bytes at `offset` unless the file ends or fails first; the count.
int64_t ReadFully(const runtime::ReadOnlyFile& file, int64_t offset, char* data, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    const int64_t count = file.Read(offset + done, data + done, size - done);
    if (count <= 0) break;
    done += count;
  }
  return done;
}

}  // namespace

std::optional<PackageDigests> DigestFile(const runtime::FilePath& path) {
  const runtime::ReadOnlyFile file(path);
  if (!file.IsValid()) return std::nullopt;
  DigestStream md5(EVP_md5());
  DigestStream sha256(EVP_sha256());
  std::vector<char> buffer(PackageDigester::kStepSize);
  int64_t size = 0;
  for (;;) {
    const int64_t count = file.Read(size, buffer.data(), static_cast<int64_t>(buffer.size()));
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    md5.Update(buffer.data(), static_cast<size_t>(count));
    sha256.Update(buffer.data(), static_cast<size_t>(count));
    size += count;
  }
  return PackageDigests{md5.FinishHex(), sha256.FinishHex(), size};
}

// A check in flight. Between steps only the runner's tasks touch it. During a step the MD5
// half (a runner task) digests the current buffer, and the SHA-256 half (a pool task)
// digests it too and then reads the next piece into the other buffer, so the read is off
// the MD5 path; `halves_left` orders both halves before the next step.
struct PackageDigester::Job {
  // Keeps the digester alive while the job's steps are queued.
  std::shared_ptr<PackageDigester> digester;
  runtime::FilePath path;
  int64_t end = 0;
  int64_t offset = 0;  // Of the piece in the current buffer.
  uint64_t id = 0;
  uint64_t cancel_epoch = 0;
  std::unique_ptr<runtime::ReadOnlyFile> file;
  std::vector<char> buffers[2];
  int current = 0;          // The buffer holding the piece at `offset`.
  int64_t filled = 0;       // Bytes read into the current buffer.
  int64_t next_filled = 0;  // Bytes the SHA-256 half read into the other buffer.
  DigestStream md5{EVP_md5()};
  DigestStream sha256{EVP_sha256()};
  std::atomic<int> halves_left{0};
  SuccessSink on_success;
  ErrorSink on_error;

  int64_t PieceSize(int64_t at) const { return std::min<int64_t>(end - at, kStepSize); }
};

std::shared_ptr<PackageDigester> PackageDigester::Create(
    std::shared_ptr<runtime::SequencedRunner> runner) {
  return std::shared_ptr<PackageDigester>(new PackageDigester(std::move(runner)));
}

PackageDigester::PackageDigester(std::shared_ptr<runtime::SequencedRunner> runner)
    : runner_(std::move(runner)) {}

void PackageDigester::CheckFile(const runtime::FilePath& path, int64_t length,
                                SuccessSink on_success, ErrorSink on_error) {
  auto job = std::make_shared<Job>();
  job->digester = shared_from_this();
  job->path = path;
  job->end = length;
  job->id = latest_job_.fetch_add(1) + 1;
  job->cancel_epoch = cancel_epoch_.load();
  job->on_success = std::move(on_success);
  job->on_error = std::move(on_error);
  runner_->PostTask(runtime::TaskLocation("CheckPackageDigests", __FILE__, __LINE__),
                    [job = std::move(job)]() mutable {
                      PackageDigester* digester = job->digester.get();
                      digester->Start(std::move(job));
                    });
}

void PackageDigester::Cancel() {
  cancel_epoch_.fetch_add(1);
  cancel_flag_.exchange(1);
}

void PackageDigester::ClearCancel() { cancel_flag_.exchange(0); }

bool PackageDigester::IsCanceled() const { return cancel_flag_.load() != 0; }

bool PackageDigester::StillCurrent(const Job& job, bool* canceled) const {
  if (job.id != latest_job_.load()) return false;
  *canceled = cancel_flag_.load() != 0 || cancel_epoch_.load() != job.cancel_epoch;
  return true;
}

void PackageDigester::Start(std::shared_ptr<Job> job) {
  bool canceled = false;
  if (!StillCurrent(*job, &canceled)) return;
  if (canceled) {
    job->on_error(ToCode(UpdaterError::kMd5Canceled));
    return;
  }
  job->file = std::make_unique<runtime::ReadOnlyFile>(job->path);
  if (job->file->IsValid() && job->end <= 0) job->end = job->file->GetLength();
  if (!job->file->IsValid() || job->end < 0) {
    job->on_error(ToCode(UpdaterError::kMd5OpenFile));
    return;
  }
  const size_t buffer_size = static_cast<size_t>(job->PieceSize(0));
  for (std::vector<char>& buffer : job->buffers) buffer.resize(buffer_size);
  job->filled = ReadFully(*job->file, 0, job->buffers[0].data(), job->PieceSize(0));
  Step(std::move(job));
}

void PackageDigester::Step(std::shared_ptr<Job> job) {
  bool canceled = false;
  if (!StillCurrent(*job, &canceled)) return;
  if (canceled) {
    job->on_error(ToCode(UpdaterError::kMd5Canceled));
    return;
  }
  const int64_t size = job->PieceSize(job->offset);
  if (size <= 0) {
    job->on_success({job->md5.FinishHex(), job->sha256.FinishHex(), job->end});
    return;
  }
  if (job->filled < size) {
    job->on_error(ToCode(UpdaterError::kMd5CalcSum));
    return;
  }
  job->halves_left.store(2);

  auto sha_half = [job] {
    job->sha256.Update(job->buffers[job->current].data(), static_cast<size_t>(job->filled));
    const int64_t next = job->offset + job->filled;
    job->next_filled = ReadFully(*job->file, next, job->buffers[1 - job->current].data(),
                                 std::max<int64_t>(job->PieceSize(next), 0));
    job->digester->HalfDone(job);
  };
  // Without a pool (it is shutting down) the step does both halves itself.
  if (!runtime::PostPoolTask(FETCHKIT_HERE, runner_->traits(), sha_half)) sha_half();
  job->md5.Update(job->buffers[job->current].data(), static_cast<size_t>(job->filled));
  HalfDone(std::move(job));
}

void PackageDigester::HalfDone(std::shared_ptr<Job> job) {
  // The acquire-release pair hands each half's writes to whichever half posts the next step.
  if (job->halves_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  job->offset += job->filled;
  job->filled = job->next_filled;
  job->current = 1 - job->current;
  runner_->PostTask(FETCHKIT_HERE, [job = std::move(job)]() mutable {
    PackageDigester* digester = job->digester.get();
    digester->Step(std::move(job));
  });
}

}  // namespace app_shell
