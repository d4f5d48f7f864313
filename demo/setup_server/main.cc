// The installer's demo server on 127.0.0.1: the settings answer, the demo package (grown
// to a size and paced to a byte rate when asked), a delta from an older version when given
// one, banner images and videos, and an analytics sink. Prints the port on its first line and
//   package <url> <md5> <size>[ <sha256> <expires> <signature>]
// on its second (the last three when it signs its answer), both once everything is ready,
// then one line per analytics event when asked to. Stops on SIGINT or SIGTERM.
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "demo_package.h"
#include "event_sink.h"
#include "release_signer.h"
#include "runtime/string_util.h"
#include "server_options.h"
#include "settings_answer.h"
#include "transfer_pacer.h"

namespace {

constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kConfigKey[] = "installer_downloader_config";
// The aid the installer sends as "from_aid", which its signed release names.
constexpr char kInstallerAid[] = "572943";
// How long a signed answer stays valid: the demo's key lives as long as the demo.
constexpr int64_t kReleaseLifetimeSeconds = 24 * 60 * 60;
constexpr char kBannerPrefix[] = "/banners";
constexpr size_t kChunkSize = 256 * 1024;
constexpr size_t kFailedAnswerLength = 64;

// The carousel's files in the assets folder: images and videos, in name order.
// The lower-case hex digest of `bytes`; empty when the crypto library fails.
std::string HexDigest(const EVP_MD* kind, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, kind, nullptr) != 1) return "";
  return runtime::LowerHex(digest, length);
}

std::vector<std::string> BannerNames(const std::string& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file(error) && (extension == ".png" || extension == ".mp4")) {
      names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A single range that starts at or past the end ("bytes=N-" with N >= size, or "bytes=-0").
// The library would answer it with a bogus length, so it is refused here.
bool IsUnsatisfiable(const httplib::Ranges& ranges, uint64_t size) {
  if (ranges.size() != 1) return false;
  const auto [first, last] = ranges.front();
  if (first < 0) return last == 0;
  return static_cast<uint64_t>(first) >= size;
}

void ServePackage(const std::shared_ptr<const demo::DemoPackage>& package, uint64_t rate,
                  const httplib::Request& request, httplib::Response& response) {
  response.set_header("Accept-Ranges", "bytes");
  if (IsUnsatisfiable(request.ranges, package->size())) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(package->size()));
    return;
  }
  // Other Range requests are answered by the library (206 and Content-Range), which asks
  // the provider for the requested slice.
  struct Body {
    explicit Body(uint64_t rate) : buffer(kChunkSize), pacer(rate) {}
    std::vector<char> buffer;
    demo::TransferPacer pacer;
    uint64_t sent = 0;
  };
  response.set_content_provider(package->size(), "application/octet-stream",
                                [package, body = std::make_shared<Body>(rate)](
                                    size_t offset, size_t length, httplib::DataSink& sink) {
                                  body->pacer.Pace(body->sent);
                                  const size_t count =
                                      package->Read(offset, body->buffer.data(),
                                                    std::min(length, body->buffer.size()));
                                  body->sent += count;
                                  return count > 0 && sink.write(body->buffer.data(), count);
                                });
}

}  // namespace

int main(int argc, char** argv) {
  demo::ServerOptions options;
  std::string error;
  if (!demo::ParseServerOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), demo::ServerUsage(argv[0]).c_str());
    return 2;
  }

  // Signals are taken by one thread with sigwait, so stopping never runs inside a signal
  // handler. Blocked before any thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto package = std::make_shared<demo::DemoPackage>();
  if (!package->Open(options.package_path, options.package_size, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  int port = options.port;
  if (port > 0 ? !server.bind_to_port("127.0.0.1", port)
               : (port = server.bind_to_any_port("127.0.0.1")) <= 0) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", argv[0]);
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string package_name = std::filesystem::path(options.package_path).filename().string();
  const std::string package_url = origin + "/packages/" + package_name;

  demo::SettingsAnswerInput answer_input;
  answer_input.config_key = kConfigKey;
  answer_input.version = options.version;
  answer_input.package_url = package_url;
  answer_input.package_md5 = package->md5();
  answer_input.lang_box = options.lang_box;
  answer_input.install_dir = options.install_dir;
  for (const std::string& name : BannerNames(options.assets_dir)) {
    answer_input.banner_urls.push_back(origin + kBannerPrefix + "/" + name);
  }
  // A delta is small: served from memory.
  std::string delta_content;
  const std::string delta_name = std::filesystem::path(options.delta_path).filename().string();
  if (!options.delta_path.empty()) {
    std::ifstream in(options.delta_path, std::ios::binary);
    delta_content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], options.delta_path.c_str());
      return 1;
    }
    demo::DeltaMembers delta;
    delta.from_version = options.delta_from;
    delta.url = origin + "/packages/" + delta_name;
    delta.size = delta_content.size();
    delta.md5 = HexDigest(EVP_md5(), delta_content);
    delta.sha256 = HexDigest(EVP_sha256(), delta_content);
    answer_input.delta = std::move(delta);
  }
  if (!options.release_key.empty()) {
    const int64_t expires = static_cast<int64_t>(std::time(nullptr)) + kReleaseLifetimeSeconds;
    answer_input.release = demo::SignRelease(options.release_key, kInstallerAid, options.version,
                                             options.install_dir, *package, expires, &error);
    if (!answer_input.release ||
        (answer_input.delta && !demo::SignDelta(options.release_key, kInstallerAid, options.version,
                                                expires, &*answer_input.delta, &error))) {
      std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
      return 1;
    }
  }
  const std::string settings_answer = demo::BuildSettingsAnswer(answer_input);

  demo::EventSink sink(stdout, options.timestamps);
  server.Get(kSettingsPath, [&](const httplib::Request&, httplib::Response& response) {
    if (options.settings_fail) {
      // The installer reads any answer that arrives whole, whatever its status, so the
      // failure has to be one of the transfer: the connection closes before the body
      // announced by the headers.
      response.status = 500;
      response.set_content_provider(kFailedAnswerLength, "text/plain",
                                    [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    response.set_content(settings_answer, "application/json");
  });
  server.Get("/packages/" + package_name,
             [&](const httplib::Request& request, httplib::Response& response) {
               ServePackage(package, options.rate, request, response);
             });
  if (!delta_content.empty()) {
    server.Get("/packages/" + delta_name,
               [&delta_content](const httplib::Request&, httplib::Response& response) {
                 response.set_content(delta_content, "application/octet-stream");
               });
  }
  if (!options.assets_dir.empty() && !server.set_mount_point(kBannerPrefix, options.assets_dir)) {
    std::fprintf(stderr, "%s: no such folder: %s\n", argv[0], options.assets_dir.c_str());
    return 1;
  }
  const auto collect = [&](const httplib::Request& request, httplib::Response& response) {
    if (options.print_events) sink.Receive(request.body);
    response.set_content("{\"status\":\"ok\"}", "application/json");
  };
  server.Post("/v1/json", collect);
  server.Post("/v1/json_test", collect);

  std::string release_fields;
  if (const std::optional<demo::ReleaseMembers>& release = answer_input.release) {
    release_fields =
        " " + release->sha256 + " " + std::to_string(release->expires) + " " + release->signature;
  }
  std::printf("%d\npackage %s %s %llu%s\n", port, package_url.c_str(), package->md5().c_str(),
              static_cast<unsigned long long>(package->size()), release_fields.c_str());
  std::fflush(stdout);

  std::thread stopper([&server, &stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  const bool served = server.listen_after_bind();
  if (!served) {
    // listen ended by itself: wake the stopper so it can be joined.
    ::kill(::getpid(), SIGTERM);
  }
  stopper.join();
  return served ? 0 : 1;
}
