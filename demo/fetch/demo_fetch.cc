// Downloads one URL into a file with HttpDownLoader, drawing a text progress bar,
// and prints the result.
//
//   demo_fetch <url> <file> [--enable_log] [--use_local_proxy]
//
// A partial file at <file> is continued. Exit status 0 when the download succeeded.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "curl_client/curl_global.h"
#include "curl_client/download_curl_http.h"
#include "runtime/file_path.h"
#include "runtime/logging.h"
#include "runtime/switches.h"

namespace {

constexpr int kBarWidth = 40;
constexpr double kMebibyte = 1024.0 * 1024.0;

// Turns the four results the loader reports into words for the final line; any other value prints
// as unknown.
const char* ResultName(curl_httpclient::DownloadResult result) {
  switch (result) {
    case curl_httpclient::kDownloadCanceled:
      return "canceled";
    case curl_httpclient::kDownloadAlreadyRunning:
      return "already running";
    case curl_httpclient::kDownloadFailed:
      return "failed";
    case curl_httpclient::kDownloadSucceeded:
      return "succeeded";
  }
  return "unknown";
}

void DrawProgress(uint64_t total, uint64_t done, uint64_t bytes_per_ms) {
  // An unknown total of 0 leaves the bar empty and shows 0% instead of dividing by zero.
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0;
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '-');
  // The leading carriage return redraws the bar over itself on one line. Speed arrives in bytes
  // per millisecond, so × 1000 gives bytes per second; for example, 2048 bytes/ms shows as 2.0
  // MiB/s.
  std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f MiB  %.1f MiB/s ", bar.c_str(),
               static_cast<int>(fraction * 100), static_cast<double>(done) / kMebibyte,
               static_cast<double>(total) / kMebibyte,
               static_cast<double>(bytes_per_ms) * 1000.0 / kMebibyte);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <url> <file> [--enable_log] [--use_local_proxy]\n", argv[0]);
    return 2;
  }
  // Parses the switches once, before HasSwitch reads them below.
  runtime::InitCommandLineOnce();
  runtime::LoggingSettings logging;
  logging.enabled = runtime::HasSwitch("enable_log");
  runtime::InitLogging(logging);
  if (curl_httpclient::InitCurlOnce() != 0) {
    std::fprintf(stderr, "cannot initialise libcurl\n");
    return 1;
  }

  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  curl_httpclient::DownloadResult result = curl_httpclient::kDownloadFailed;
  std::string text;

  curl_httpclient::HttpDownLoader loader;
  // Progress is drawn straight from its callback. The completion callback hands its code and
  // message to main under the mutex and wakes the wait below.
  const bool accepted = loader.StartDownload(
      argv[1], runtime::FilePath(argv[2]), true,
      [](uint64_t total, uint64_t received, uint64_t speed) {
        DrawProgress(total, received, speed);
      },
      [&](curl_httpclient::DownloadResult code, const std::string& message) {
        std::lock_guard<std::mutex> guard(lock);
        result = code;
        text = message;
        done = true;
        finished.notify_all();
      },
      std::string(), 60000);
  // A refused start exits at once with status 1, before any wait on the condition variable.
  if (!accepted) {
    std::fprintf(stderr, "download not started\n");
    return 1;
  }

  std::unique_lock<std::mutex> wait(lock);
  // The predicate covers spurious wakeups and a completion that arrives before this wait begins.
  finished.wait(wait, [&] { return done; });
  // Ends the progress line so the result starts on a fresh line.
  std::fprintf(stderr, "\n");
  std::printf("result %d (%s): %s\n", static_cast<int>(result), ResultName(result), text.c_str());
  return result == curl_httpclient::kDownloadSucceeded ? 0 : 1;
}
