// Downloads a URL into a file with libcurl, resuming a partial file when one is there.
//
// Each download runs on a thread of the loader's own pool. A download continues the file
// at the destination (a range request from its current size). A server that answers with
// the whole file instead (it has no ranges, or the file changed: see the resume record
// below) has its answer written from byte 0 into the emptied file. A failed transfer
// (dropped connection, stall, error status, refused connection) keeps the partial file for
// a later resume; only a file longer than the server's is downloaded again from the start.
// With DownloadOptions::resume_record, "<path>.resume" (resume_record.h) remembers the
// version of the file the partial holds, and a resume asks for the rest only if the
// server still has that version (If-Range). A write that fails for lack of space removes
// the partial and its record. The caller hears back through two callables, both run on
// the pool thread that performs the download, never on the caller's thread:
//   - progress(total, done, speed): at most every 200 ms plus one report when the last
//     byte arrives; total and done count the bytes already in the file before a
//     resume; speed is in bytes per millisecond;
//   - result(code, text[, failure]): exactly once per accepted request; a failure says
//     its cause in plain words at the end of the text and its kind in `failure`.
// At most one transfer per URL runs at a time.
//
// Thread-safe: StartDownload and CancelTask may be called from any thread. Destroying
// the loader cancels the transfers in flight (their results arrive as cancelled before
// the destructor returns), drops queued requests without a result and waits until
// every pool thread is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "curl_client/curl_failure.h"
#include "curl_client/download_worker_pool.h"
#include "curl_client/spin_lock.h"
#include "runtime/file_path.h"

namespace curl_httpclient {

enum DownloadResult {
  // Text: "download range resume canceled by user" or "download full canceled by user".
  kDownloadCanceled = 0,
  // Text: empty, or "already in downloading".
  kDownloadAlreadyRunning = 1,
  // Text: "download full failed: " + the libcurl result code + " (<cause>)" when the cause
  // is known, or kDownloadRefusedText.
  kDownloadFailed = 2,
  // Text: the destination path.
  kDownloadSucceeded = 3,
};

// The text of kDownloadFailed for a request refused because every worker was busy
// and the queue was full.
inline constexpr char kDownloadRefusedText[] = "download refused: too many downloads at once";

struct DownloadTask;

// Per-request settings of StartDownload.
struct DownloadOptions {
  // Keep "<path>.resume" beside the file (resume_record.h): written when a response with a
  // validator arrives, sent back as If-Range on a resume, removed when the download succeeds.
  bool resume_record = false;
  // Other than -1: a transfer that stays below 30 bytes per second for this long (whole
  // seconds) fails as stalled.
  int64_t low_speed_millis = -1;
};

class HttpDownLoader {
 public:
  using ProgressCallback = std::function<void(uint64_t total, uint64_t done, uint64_t speed)>;
  using ResultCallback = std::function<void(DownloadResult result, const std::string& text)>;
  // `failure` has kind kNone unless `result` is kDownloadFailed.
  using OutcomeCallback = std::function<void(DownloadResult result, const std::string& text,
                                             const TransferFailure& failure)>;

  // Reads the switch "use_local_proxy": when given, every transfer goes through the
  // proxy at 127.0.0.1:8899.
  HttpDownLoader();
  ~HttpDownLoader();
  HttpDownLoader(const HttpDownLoader&) = delete;
  HttpDownLoader& operator=(const HttpDownLoader&) = delete;

  // Downloads `url` into `path`, creating the destination folder when needed. Whether to
  // resume is decided from the file itself. Empty callables are allowed.
  // Returns true when the request was accepted (its result will come); false when the
  // loader is shutting down or no thread could be started (no result will come).
  bool StartDownload(const std::string& url, const runtime::FilePath& path,
                     const DownloadOptions& options, ProgressCallback progress,
                     OutcomeCallback result);

  // The same without a resume record. `resume_hint` and `md5_hint` are the caller's
  // bookkeeping and do not steer the transfer.
  bool StartDownload(const std::string& url, const runtime::FilePath& path, bool resume_hint,
                     ProgressCallback progress, ResultCallback result, const std::string& md5_hint,
                     int64_t low_speed_millis);

  // Asks the running transfer of `url`, if any, to stop; it then reports
  // kDownloadCanceled. Does nothing when no transfer of `url` is running.
  void CancelTask(const std::string& url);

 private:
  struct Request {
    std::string url;
    std::string key;
    runtime::FilePath path;
    ProgressCallback progress;
    OutcomeCallback result;
    DownloadOptions options;
  };
  struct TransferOutcome;

  void RunDownload(const Request& request);
  // One request from `offset` (If-Range `validator` when not empty). Its code is a libcurl
  // result code, or -1 when a transfer of the same URL is running.
  TransferOutcome Transfer(const Request& request, uint64_t offset, const std::string& validator);
  void PerformTransfer(const Request& request, const std::string& validator, DownloadTask& task,
                       TransferOutcome& outcome);
  std::shared_ptr<DownloadTask> CreateTask(const std::string& key);
  void EraseTask(const std::string& key);
  bool IsRegistered(const std::string& key);

  const bool use_local_proxy_;
  std::atomic<bool> stopping_{false};

  SpinLock tasks_lock_;
  std::map<std::string, std::shared_ptr<DownloadTask>> tasks_;  // Guarded by tasks_lock_.

  // Last, so that its threads are gone before anything they use is destroyed.
  DownloadWorkerPool pool_;
};

}  // namespace curl_httpclient
