// Downloads one URL into a file with HttpDownLoader and prints the peak resident set
// size of the process in KiB. Exit status 0 when the download succeeded.
//
//   bench_download_client <url> <file>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "curl_client/curl_global.h"
#include "curl_client/download_curl_http.h"
#include "runtime/file_path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <file>\n", argv[0]);
    return 2;
  }
  if (curl_httpclient::InitCurlOnce() != 0) return 1;

  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool succeeded = false;
  {
    curl_httpclient::HttpDownLoader loader;
    loader.StartDownload(
        argv[1], runtime::FilePath(argv[2]), false, nullptr,
        [&](curl_httpclient::DownloadResult result, const std::string& text) {
          if (result != curl_httpclient::kDownloadSucceeded) {
            std::fprintf(stderr, "download failed: %s\n", text.c_str());
          }
          std::lock_guard<std::mutex> guard(lock);
          succeeded = result == curl_httpclient::kDownloadSucceeded;
          done = true;
          finished.notify_all();
        },
        std::string(), -1);
    std::unique_lock<std::mutex> wait(lock);
    finished.wait(wait, [&] { return done; });
  }

  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return succeeded ? 0 : 1;
}
