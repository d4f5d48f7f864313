// Analytics envelope costs.
//   analytics_bench build   microseconds to build and serialise one envelope (of 100,000)
//   analytics_bench queue   peak RSS in MiB after 10,000 events were reported behind a
//                           collection server that accepts connections but never answers
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app_shell/data_reporter/tulmo_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/worker_pool.h"

namespace {

using app_shell::ShellConfig;
using app_shell::TulmoReporter;

std::unique_ptr<TulmoReporter> MakeReporter(const ShellConfig& config, const std::string& url) {
  auto reporter = std::make_unique<TulmoReporter>(
      "1001", url, "beta", "0123456789abcdef0123456789abcdef", "Installer_web123_x.dmg", &config);
  reporter->SetField(TulmoReporter::Field::kInstallAppName, "Video Studio");
  reporter->SetField(TulmoReporter::Field::kInstallAppVersion, "3.2.1");
  reporter->SetField(TulmoReporter::Field::kReporterVersion, "1.0.4");
  reporter->SetCustomParams({{"tag", "t1"}, {"region", "eu"}});
  return reporter;
}

// The params of a typical stage event, as the stage reporter builds them.
nlohmann::json StageParams(int i) {
  return {{"app_id", "1001"},
          {"app_channel", "beta"},
          {"app_version", "3.2.1"},
          {"success", "1"},
          {"code", std::to_string(i % 30)},
          {"msg", "download full canceled by user"},
          {"install_app_channel", "beta"},
          {"install_app_id", "1001"},
          {"install_app_name", "Video Studio"},
          {"install_app_version", "3.2.1"}};
}

int BuildEnvelopes() {
  constexpr int kCount = 100000;
  ShellConfig config(app_shell::kDefaultShellConfigJson, /*apply_environment=*/false);
  auto reporter = MakeReporter(config, "http://127.0.0.1:1/v1/json");
  size_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) {
    const std::string params = StageParams(i).dump();
    bytes += reporter->BuildEnvelope("shell_download_end", params).size();
  }
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  if (bytes == 0) return 1;
  std::printf("%.2f\n", elapsed.count() / kCount);
  return 0;
}

// A listening socket nobody accepts from: connections complete in the kernel, requests are
// sent, and no answer ever comes.
int OpenSilentListener(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)) {
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int QueueBehindDownSink() {
  constexpr int kEvents = 10000;
  int port = 0;
  const int listener = OpenSilentListener(&port);
  if (listener < 0) return 1;
  runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
  {
    ShellConfig config(app_shell::kDefaultShellConfigJson, /*apply_environment=*/false);
    auto reporter = MakeReporter(config, "http://127.0.0.1:" + std::to_string(port) + "/v1/json");
    for (int i = 0; i < kEvents; ++i) {
      reporter->ReportEventWithInstallInfo("shell_download_end", StageParams(i));
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    // Closing the listener fails the request on the wire; the queued ones are dropped by
    // the shutdown below.
    ::close(listener);
  }
  runtime::WorkerPool::ShutdownGlobal();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "build") return BuildEnvelopes();
  if (mode == "queue") return QueueBehindDownSink();
  std::fprintf(stderr, "usage: %s build|queue\n", argv[0]);
  return 2;
}
