// One whole update as the engine runs it, without the settings request: download the file on
// loopback, then install it over the installed bundle (zip: extract and swap; delta: build
// from the installed bundle and swap). run.sh times the two kinds side by side.
//
//   delta_update_bench make-delta <old bundle> <new bundle> <delta>
//       writes the delta between the two bundles; prints its size and the seconds it took.
//   delta_update_bench update <zip|delta> <url> <cache folder> <bundle name>
//       downloads <url> into the cache folder and installs it as
//       $FETCHKIT_APPLICATIONS_DIR/<bundle name>; exit status 0 on success.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/package_installer_delta.h"
#include "app_shell/auto_updater/package_installer_zip.h"
#include "app_shell/delta/delta_create.h"
#include "curl_client/curl_global.h"
#include "curl_client/download_curl_http.h"
#include "platform/file_manager.h"
#include "runtime/file_path.h"

namespace {

namespace fs = std::filesystem;

int MakeDelta(const std::string& old_bundle, const std::string& new_bundle,
              const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  app_shell::delta::DeltaStats stats;
  std::string error;
  if (!app_shell::delta::CreateDelta(old_bundle, new_bundle, out, &stats, &error)) {
    std::fprintf(stderr, "delta_update_bench: %s\n", error.c_str());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%llu %.3f\n", static_cast<unsigned long long>(stats.delta_bytes), took.count());
  return 0;
}

class ResultSink : public app_shell::InstallSink {
 public:
  void OnInstallProgress(int) override {}
  void OnInstallError(int code, const std::string& message) override {
    std::fprintf(stderr, "delta_update_bench: install error %d %s\n", code, message.c_str());
  }
  void OnInstallEnd(bool success, int, const std::string&) override { succeeded = success; }
  void OnInstallFinish(const std::string&) override {}
  bool succeeded = false;
};

int Update(const std::string& kind, const std::string& url, const std::string& cache,
           const std::string& bundle_name) {
  fs::create_directories(cache);
  const std::string path = cache + (kind == "zip" ? "/package.zip" : "/update.delta");
  fs::remove(path);
  curl_httpclient::InitCurlOnce();
  std::promise<bool> done;
  {
    curl_httpclient::HttpDownLoader downloader;
    const bool started = downloader.StartDownload(
        url, runtime::FilePath(path), curl_httpclient::DownloadOptions{}, nullptr,
        [&done](curl_httpclient::DownloadResult result, const std::string& text,
                const curl_httpclient::TransferFailure&) {
          if (result != curl_httpclient::kDownloadSucceeded) {
            std::fprintf(stderr, "delta_update_bench: download failed: %s\n", text.c_str());
          }
          done.set_value(result == curl_httpclient::kDownloadSucceeded);
        });
    if (!started || !done.get_future().get()) return 1;
  }
  ResultSink sink;
  const platform::FileManager& files = platform::FileManager::Default();
  if (kind == "zip") {
    app_shell::ZipPackageInstaller(files).Install(path, bundle_name, sink);
  } else {
    const app_shell::DeltaInstallOutcome outcome =
        app_shell::DeltaPackageInstaller(files).Install(path, bundle_name, sink);
    if (outcome.result == app_shell::DeltaInstallOutcome::Result::kNotApplied) {
      std::fprintf(stderr, "delta_update_bench: delta not applied: %s\n", outcome.reason.c_str());
    }
  }
  return sink.succeeded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make-delta" && argc == 5) return MakeDelta(argv[2], argv[3], argv[4]);
  if (verb == "update" && argc == 6) return Update(argv[2], argv[3], argv[4], argv[5]);
  std::fprintf(stderr,
               "usage: delta_update_bench make-delta <old bundle> <new bundle> <delta>\n"
               "       delta_update_bench update <zip|delta> <url> <cache> <bundle name>\n");
  return 2;
}
