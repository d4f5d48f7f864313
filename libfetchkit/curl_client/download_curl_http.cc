#include "curl_client/download_curl_http.h"

#include <curl/curl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "curl_client/curl_global.h"
#include "curl_client/curl_options.h"
#include "curl_client/curl_tls.h"
#include "curl_client/resume_record.h"
#include "runtime/file_util.h"
#include "runtime/logging.h"
#include "runtime/md5.h"
#include "runtime/string_util.h"

namespace curl_httpclient {

enum TaskState : int32_t {
  kTaskCreated = 0,
  kTaskReceiving = 1,
  kTaskCanceled = 3,
};

// One running transfer. Owned by the loader's task map while the transfer runs and
// by the pool thread that performs it; only that thread touches the fields other than
// `state`, which CancelTask writes from any thread.
struct DownloadTask {
  CURL* handle = nullptr;
  uint64_t offset = 0;
  uint64_t last_done = 0;
  uint64_t speed = 0;
  int64_t last_report_time = 0;
  std::atomic<int32_t> state{kTaskCreated};
  HttpDownLoader::ProgressCallback progress;
  runtime::ScopedFile file;
  const std::atomic<bool>* loader_stopping = nullptr;

  // Set before the transfer.
  std::string url;
  runtime::FilePath path;
  bool keep_resume_record = false;
  // Learned during it.
  ResponseHeaderLog headers;
  // Whether the final response's body has begun (its first bytes decided between appending
  // and starting over). Apart from `state`, which a cancel may have changed meanwhile.
  bool body_started = false;
  bool restarted = false;  // A whole-file answer to a range request emptied the file.
  int write_errno = 0;
};

namespace {

constexpr int kTransferBusy = -1;
constexpr int64_t kReportIntervalNanos = 200'000'000;
constexpr long kLowSpeedLimitBytesPerSecond = 30;
constexpr size_t kFileBufferBytes = 1024 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;

constexpr char kResumeCanceledText[] = "download range resume canceled by user";
constexpr char kFullCanceledText[] = "download full canceled by user";
constexpr char kAlreadyRunningText[] = "already in downloading";
constexpr char kFullFailedPrefix[] = "download full failed: ";

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using ScopedCurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

int64_t MonotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long ResponseCode(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// The complete length from a "Content-Range: bytes */<length>" (or ".../<length>")
// header of the last response, -1 when absent or unreadable.
int64_t ContentRangeTotal(CURL* handle) {
  struct curl_header* header = nullptr;
  if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return -1;
  }
  const std::string value = header->value;
  const size_t slash = value.rfind('/');
  if (slash == std::string::npos || slash + 1 >= value.size()) return -1;
  int64_t total = 0;
  for (size_t i = slash + 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == ' ' || c == '\t') break;
    if (c < '0' || c > '9' || total > (INT64_MAX - 9) / 10) return -1;
    total = total * 10 + (c - '0');
  }
  return total;
}

uint64_t ExistingFileSize(const runtime::FilePath& path) {
  runtime::ReadOnlyFile file(path);
  if (!file.IsValid()) return 0;
  const int64_t length = file.GetLength();
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

size_t OnCurlHeader(char* data, size_t size, size_t count, void* user_data) {
  auto* task = static_cast<DownloadTask*>(user_data);
  if (task != nullptr) task->headers.Add(data, size * count);
  return size * count;
}

// The length of the whole file as the current response announces it; -1 when unknown.
int64_t AnnouncedTotal(DownloadTask& task, long status) {
  if (status == 206) return ContentRangeTotal(task.handle);
  curl_off_t length = -1;
  if (curl_easy_getinfo(task.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return -1;
  }
  return length;
}

// Empties the file for a whole-file answer that arrived for a range request.
bool Restart(DownloadTask& task) {
  if (std::fflush(task.file.get()) != 0 || ::ftruncate(::fileno(task.file.get()), 0) != 0) {
    task.write_errno = errno != 0 ? errno : EIO;
    return false;
  }
  LOG(INFO) << "[download] the server sent the whole file instead of the rest; starting over";
  task.offset = 0;
  task.restarted = true;
  return true;
}

// The first body bytes of the final response: decides between appending and starting
// over, and records the version of the file the partial will hold.
bool OnFirstBody(DownloadTask& task) {
  const long status = ResponseCode(task.handle);
  // The file open for appending: after emptying it the answer lands at byte 0. Appending a
  // whole file to a partial one would corrupt it.
  if (task.offset > 0 && status != 206 && !Restart(task)) return false;
  if (!task.keep_resume_record) return true;
  const std::string validator = ChooseValidator(task.headers.etag, task.headers.last_modified);
  if (validator.empty()) {
    // Nothing to check a later resume against: it resumes the old way.
    if (!RemoveResumeRecord(task.path))
      LOG(WARNING) << "[download] cannot remove the resume record";
    return true;
  }
  ResumeRecord record;
  record.url = task.url;
  record.validator = validator;
  const int64_t announced = AnnouncedTotal(task, status);
  record.total = announced >= 0 ? announced : -1;
  if (!WriteResumeRecord(task.path, record)) {
    LOG(WARNING) << "[download] cannot write the resume record of " << task.path.value();
  }
  return true;
}

size_t OnCurlWrite(char* data, size_t size, size_t count, void* user_data) {
  auto* task = static_cast<DownloadTask*>(user_data);
  if (task == nullptr || !task->file) return 0;
  if (!task->body_started) {
    task->body_started = true;
    int32_t expected = kTaskCreated;
    task->state.compare_exchange_strong(expected, kTaskReceiving);
    if (!OnFirstBody(*task)) return 0;
  }
  const size_t length = size * count;
  errno = 0;
  const size_t written = std::fwrite(data, 1, length, task->file.get());
  // A short count (disk full, file size limit) makes libcurl fail the transfer at once.
  if (written != length) task->write_errno = errno != 0 ? errno : EIO;
  return written;
}

void ReportProgress(DownloadTask& task, uint64_t total, uint64_t done) {
  if (task.progress) task.progress(total + task.offset, done + task.offset, task.speed);
}

int OnCurlProgress(void* user_data, curl_off_t download_total, curl_off_t download_now,
                   curl_off_t /*upload_total*/, curl_off_t /*upload_now*/) {
  auto* task = static_cast<DownloadTask*>(user_data);
  if (task == nullptr) return 0;
  if (task->state.load(std::memory_order_relaxed) == kTaskCanceled || !task->file ||
      (task->loader_stopping != nullptr && task->loader_stopping->load())) {
    return 1;  // Aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  }
  // Before the first body bytes the figures may belong to a response that is not the file's.
  if (download_total <= 0 || !task->body_started) return 0;

  const auto total = static_cast<uint64_t>(download_total);
  const auto done = static_cast<uint64_t>(download_now);
  const int64_t now = MonotonicNanos();
  if (done == total && task->last_done != total) {
    task->last_report_time = now;
    task->last_done = done;
    ReportProgress(*task, total, done);
    return 0;
  }

  const int64_t elapsed = now - task->last_report_time;
  if (elapsed < kReportIntervalNanos) return 0;
  uint64_t speed = 0;
  if (done > task->last_done) {
    speed = static_cast<uint64_t>(static_cast<double>(done - task->last_done) /
                                  (static_cast<double>(elapsed) / 1'000'000.0));
  }
  // Small wobbles are not worth a change of the figure the user sees.
  const uint64_t difference = speed > task->speed ? speed - task->speed : task->speed - speed;
  if (difference > 5 || task->speed == 0) task->speed = speed;
  task->last_report_time = now;
  task->last_done = done;
  ReportProgress(*task, total, done);
  return 0;
}

void Report(const HttpDownLoader::OutcomeCallback& result, DownloadResult code,
            const std::string& text, const TransferFailure& failure = TransferFailure()) {
  if (result) result(code, text, failure);
}

void RemovePartial(const runtime::FilePath& path) {
  // Only a file of our own making: a destination such as a device must never be unlinked.
  struct stat info {};
  if (::lstat(path.value().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      !runtime::DeleteFile(path)) {
    LOG(ERROR) << "[download] cannot remove " << path.value();
  }
  if (!RemoveResumeRecord(path)) LOG(ERROR) << "[download] cannot remove the resume record";
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ScopedHeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

}  // namespace

struct HttpDownLoader::TransferOutcome {
  int rc = CURLE_OK;
  bool restarted = false;
  // "Range not satisfiable" to a resume whose file is not the server's length.
  bool length_mismatch = false;
  TransferFacts facts;
};

HttpDownLoader::HttpDownLoader() : use_local_proxy_(ReadLocalProxySwitch()) { InitCurlOnce(); }

HttpDownLoader::~HttpDownLoader() {
  stopping_.store(true);
  pool_.Shutdown();
}

bool HttpDownLoader::StartDownload(const std::string& url, const runtime::FilePath& path,
                                   bool /*resume_hint*/, ProgressCallback progress,
                                   ResultCallback result, const std::string& /*md5_hint*/,
                                   int64_t low_speed_millis) {
  DownloadOptions options;
  options.low_speed_millis = low_speed_millis;
  OutcomeCallback outcome;
  if (result) {
    outcome = [result = std::move(result)](DownloadResult code, const std::string& text,
                                           const TransferFailure&) { result(code, text); };
  }
  return StartDownload(url, path, options, std::move(progress), std::move(outcome));
}

bool HttpDownLoader::StartDownload(const std::string& url, const runtime::FilePath& path,
                                   const DownloadOptions& options, ProgressCallback progress,
                                   OutcomeCallback result) {
  const runtime::FilePath folder = path.DirName();
  if (!folder.empty() && folder.IsAbsolute() && !runtime::DirectoryExists(folder) &&
      !runtime::CreateDirectory(folder)) {
    // Not final here: the transfer then fails to open the file and reports that.
    LOG(ERROR) << "[download] cannot create the folder " << folder.value();
  }

  auto request = std::make_shared<Request>();
  request->url = url;
  request->key = runtime::Md5Hex(url);
  request->path = path;
  request->progress = std::move(progress);
  request->result = std::move(result);
  request->options = options;

  return pool_.Submit(
      [this, request] { RunDownload(*request); },
      [request] { Report(request->result, kDownloadFailed, kDownloadRefusedText); });
}

void HttpDownLoader::CancelTask(const std::string& url) {
  const std::string key = runtime::Md5Hex(url);
  std::lock_guard<SpinLock> guard(tasks_lock_);
  const auto it = tasks_.find(key);
  if (it != tasks_.end()) it->second->state.store(kTaskCanceled);
}

void HttpDownLoader::RunDownload(const Request& request) {
  if (IsRegistered(request.key)) {
    Report(request.result, kDownloadAlreadyRunning, std::string());
    return;
  }

  const uint64_t offset = ExistingFileSize(request.path);
  std::string validator;
  if (request.options.resume_record && offset > 0) {
    // A record of another address describes another file.
    const std::optional<ResumeRecord> record = ReadResumeRecord(request.path);
    if (record && record->url == request.url) validator = record->validator;
  }
  TransferOutcome outcome = Transfer(request, offset, validator);
  bool full = outcome.restarted;
  if (outcome.length_mismatch) {
    LOG(WARNING) << "[download] the file of " << offset
                 << " bytes is not the server's; downloading the whole file";
    outcome = Transfer(request, 0, std::string());
    full = true;
  }

  if (outcome.rc == CURLE_OK) {
    if (request.options.resume_record && !RemoveResumeRecord(request.path)) {
      LOG(WARNING) << "[download] cannot remove the resume record of " << request.path.value();
    }
    Report(request.result, kDownloadSucceeded, request.path.value());
  } else if (outcome.rc == CURLE_ABORTED_BY_CALLBACK) {
    Report(request.result, kDownloadCanceled, full ? kFullCanceledText : kResumeCanceledText);
  } else if (outcome.rc == kTransferBusy) {
    Report(request.result, kDownloadAlreadyRunning, full ? kAlreadyRunningText : "");
  } else {
    const TransferFailure failure = DescribeFailure(outcome.facts);
    if (failure.kind == TransferFailure::Kind::kNoSpace) {
      // A partial the disk cannot finish only keeps the disk full.
      RemovePartial(request.path);
    }
    LOG(WARNING) << "[download] " << request.url << " failed: " << outcome.rc
                 << CauseSuffix(failure) << "; " << ExistingFileSize(request.path) << " bytes kept";
    Report(request.result, kDownloadFailed,
           kFullFailedPrefix + runtime::NumberToString(outcome.rc) + CauseSuffix(failure), failure);
  }
}

HttpDownLoader::TransferOutcome HttpDownLoader::Transfer(const Request& request, uint64_t offset,
                                                         const std::string& validator) {
  TransferOutcome outcome;
  std::shared_ptr<DownloadTask> task = CreateTask(request.key);
  if (!task) {
    outcome.rc = kTransferBusy;
    return outcome;
  }
  task->progress = request.progress;
  task->offset = offset;
  task->loader_stopping = &stopping_;
  task->url = request.url;
  task->path = request.path;
  task->keep_resume_record = request.options.resume_record;

  errno = 0;
  task->file = runtime::OpenFile(request.path, offset == 0 ? "wb" : "ab");
  if (task->file) {
    // libcurl hands over at most 16 KiB at a time; a larger stream buffer turns that into
    // fewer, larger writes, which is most of the cost of a fast transfer.
    std::setvbuf(task->file.get(), nullptr, _IOFBF, kFileBufferBytes);
    PerformTransfer(request, validator, *task, outcome);
  } else {
    LOG(ERROR) << "[download] cannot open " << request.path.value();
    outcome.rc = CURLE_READ_ERROR;  // What the destination's failure has always reported.
    outcome.facts.curl_code = outcome.rc;
    outcome.facts.write_errno = errno != 0 ? errno : EIO;
  }

  EraseTask(request.key);
  return outcome;  // The file closes with the last owner of the task, here.
}

void HttpDownLoader::PerformTransfer(const Request& request, const std::string& validator,
                                     DownloadTask& task, TransferOutcome& outcome) {
  TransferFacts& facts = outcome.facts;
  ScopedCurlEasy handle(curl_easy_init());
  if (!handle) {
    outcome.rc = facts.curl_code = CURLE_FAILED_INIT;
    return;
  }
  CURL* curl = handle.get();

  CURLcode rc = ApplyCommonOptions(curl, request.url, use_local_proxy_);
  if (rc != CURLE_OK) {
    outcome.rc = facts.curl_code = rc;
    return;
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  PeerCertificateNames certificate;
  (void)certificate.Attach(curl);  // Only for the failure's words.
  // Reads of 256 KiB instead of the default 16 KiB: a sixteenth of the receive calls.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnCurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &task);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnCurlHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &task);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
  if (request.options.low_speed_millis != -1) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.options.low_speed_millis / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond);
  }
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect loop must end in an error, not hold a download thread forever.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  // An error page must never land in the file as if it were the download.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  ScopedHeaderList header_list;
  if (task.offset > 0) {
    // A plain range, not CURLOPT_RESUME_FROM: libcurl would fail a whole-file answer, which
    // is the server's way of saying the file changed (If-Range) or that it has no ranges.
    const std::string range = runtime::NumberToString(task.offset) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (!validator.empty()) {
      header_list.reset(curl_slist_append(nullptr, ("If-Range: " + validator).c_str()));
      if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    }
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &task);

  task.handle = curl;
  rc = curl_easy_perform(curl);
  const long status = ResponseCode(curl);
  if (status == 416 && task.offset > 0 && (rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR)) {
    // "Range not satisfiable" to a resume means the file is complete only when the
    // server's length is exactly what we hold; otherwise the file is not what the
    // server has.
    if (ContentRangeTotal(curl) == static_cast<int64_t>(task.offset)) {
      rc = CURLE_OK;
    } else {
      rc = CURLE_HTTP_RETURNED_ERROR;
      outcome.length_mismatch = true;
    }
  } else if (rc == CURLE_OK && status >= 400) {
    // Some error answers slip past CURLOPT_FAILONERROR (authentication ones).
    rc = CURLE_HTTP_RETURNED_ERROR;
  } else if (rc == CURLE_OK && task.offset > 0 && status != 206 && !task.body_started &&
             !Restart(task)) {
    // An empty whole-file answer to a range request: the file is now empty.
    rc = CURLE_WRITE_ERROR;
  }
  task.handle = nullptr;
  // Data still in the stream's buffer counts: a transfer whose last bytes cannot be
  // written has failed.
  if (rc == CURLE_OK && std::fflush(task.file.get()) != 0) {
    task.write_errno = errno != 0 ? errno : EIO;
    rc = CURLE_WRITE_ERROR;
  }

  outcome.rc = rc;
  outcome.restarted = task.restarted;
  facts.curl_code = rc;
  facts.http_status = status;
  facts.reason_phrase = task.headers.reasons[status];
  long proxy_status = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  facts.proxy_status = proxy_status;
  facts.proxy_reason_phrase = task.headers.reasons[proxy_status];
  facts.error_buffer = error_buffer;
  const char* effective_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
  facts.host = UrlHost(effective_url != nullptr ? effective_url : request.url);
  facts.proxy = ProxyInUse(request.url, use_local_proxy_);
  facts.certificate_names = certificate.names();
  facts.write_errno = rc == CURLE_WRITE_ERROR ? task.write_errno : 0;
  facts.retry_after = task.headers.retry_after;
}

std::shared_ptr<DownloadTask> HttpDownLoader::CreateTask(const std::string& key) {
  auto task = std::make_shared<DownloadTask>();
  std::lock_guard<SpinLock> guard(tasks_lock_);
  return tasks_.try_emplace(key, task).second ? task : nullptr;
}

void HttpDownLoader::EraseTask(const std::string& key) {
  // Let go of the task outside the lock: closing its file may block.
  std::shared_ptr<DownloadTask> task;
  {
    std::lock_guard<SpinLock> guard(tasks_lock_);
    const auto it = tasks_.find(key);
    if (it == tasks_.end()) return;
    task = std::move(it->second);
    tasks_.erase(it);
  }
}

bool HttpDownLoader::IsRegistered(const std::string& key) {
  std::lock_guard<SpinLock> guard(tasks_lock_);
  return tasks_.count(key) != 0;
}

}  // namespace curl_httpclient
