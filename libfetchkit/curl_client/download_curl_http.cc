#include "curl_client/download_curl_http.h"

#include <curl/curl.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <utility>

#include "curl_client/curl_global.h"
#include "curl_client/curl_options.h"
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

size_t OnCurlWrite(char* data, size_t size, size_t count, void* user_data) {
  auto* task = static_cast<DownloadTask*>(user_data);
  if (task == nullptr) return 0;
  int32_t expected = kTaskCreated;
  if (task->state.compare_exchange_strong(expected, kTaskReceiving)) {
    // Appending is only right when the server sent the rest of the file. libcurl
    // refuses a full answer to a range request itself; this keeps the file safe even
    // if some answer slips past that check.
    if (task->offset > 0 && ResponseCode(task->handle) != 206) return 0;
  }
  if (!task->file) return 0;
  // A short count (disk full, file size limit) makes libcurl fail the transfer.
  return std::fwrite(data, 1, size * count, task->file.get());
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
  if (download_total <= 0) return 0;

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

void Report(const HttpDownLoader::ResultCallback& result, DownloadResult code,
            const std::string& text) {
  if (result) result(code, text);
}

}  // namespace

HttpDownLoader::HttpDownLoader() : use_local_proxy_(ReadLocalProxySwitch()) { InitCurlOnce(); }

HttpDownLoader::~HttpDownLoader() {
  stopping_.store(true);
  pool_.Shutdown();
}

bool HttpDownLoader::StartDownload(const std::string& url, const runtime::FilePath& path,
                                   bool /*resume_hint*/, ProgressCallback progress,
                                   ResultCallback result, const std::string& /*md5_hint*/,
                                   int64_t low_speed_millis) {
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
  request->low_speed_millis = low_speed_millis;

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
  int rc = Transfer(request, offset);
  if (rc == CURLE_OK) {
    Report(request.result, kDownloadSucceeded, request.path.value());
    return;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    Report(request.result, kDownloadCanceled, kResumeCanceledText);
    return;
  }

  LOG(WARNING) << "[download] transfer from offset " << offset << " failed with " << rc
               << ", downloading the whole file";
  rc = Transfer(request, 0);
  if (rc == CURLE_OK) {
    Report(request.result, kDownloadSucceeded, request.path.value());
  } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
    Report(request.result, kDownloadCanceled, kFullCanceledText);
  } else if (rc == kTransferBusy) {
    Report(request.result, kDownloadAlreadyRunning, kAlreadyRunningText);
  } else {
    Report(request.result, kDownloadFailed, kFullFailedPrefix + runtime::NumberToString(rc));
  }
}

int HttpDownLoader::Transfer(const Request& request, uint64_t offset) {
  std::shared_ptr<DownloadTask> task = CreateTask(request.key);
  if (!task) return kTransferBusy;
  task->progress = request.progress;
  task->offset = offset;
  task->loader_stopping = &stopping_;

  int rc = CURLE_READ_ERROR;
  task->file = runtime::OpenFile(request.path, offset == 0 ? "wb" : "ab");
  if (task->file) {
    // libcurl hands over at most 16 KiB at a time; a larger stream buffer turns that into
    // fewer, larger writes, which is most of the cost of a fast transfer.
    std::setvbuf(task->file.get(), nullptr, _IOFBF, kFileBufferBytes);
    rc = PerformTransfer(request, *task);
  } else {
    LOG(ERROR) << "[download] cannot open " << request.path.value();
  }

  EraseTask(request.key);
  return rc;  // The file closes with the last owner of the task, here.
}

int HttpDownLoader::PerformTransfer(const Request& request, DownloadTask& task) {
  ScopedCurlEasy handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  CURL* curl = handle.get();

  CURLcode rc = ApplyCommonOptions(curl, request.url, use_local_proxy_);
  if (rc != CURLE_OK) return rc;
  // Reads of 256 KiB instead of the default 16 KiB: a sixteenth of the receive calls.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnCurlWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &task);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnCurlProgress);
  if (request.low_speed_millis != -1) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(request.low_speed_millis / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytesPerSecond);
  }
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect loop must end in an error, not hold a download thread forever.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  // An error page must never land in the file as if it were the download.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (task.offset > 0) {
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(task.offset));
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &task);

  task.handle = curl;
  rc = curl_easy_perform(curl);
  task.handle = nullptr;
  const long status = ResponseCode(curl);
  if (status == 416 && task.offset > 0 && (rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR)) {
    // "Range not satisfiable" to a resume means the file is complete only when the
    // server's length is exactly what we hold; otherwise the file is not what the
    // server has.
    rc = ContentRangeTotal(curl) == static_cast<int64_t>(task.offset) ? CURLE_OK
                                                                      : CURLE_HTTP_RETURNED_ERROR;
  } else if (rc == CURLE_OK && status >= 400) {
    // Some error answers slip past CURLOPT_FAILONERROR (authentication ones).
    rc = CURLE_HTTP_RETURNED_ERROR;
  }
  // Data still in the stream's buffer counts: a transfer whose last bytes cannot be
  // written has failed.
  if (rc == CURLE_OK && std::fflush(task.file.get()) != 0) rc = CURLE_WRITE_ERROR;
  return rc;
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
