// Helper for run.sh:
//   digest_bench make <file> <bytes>
//       writes a file of pseudo-random bytes.
//   digest_bench digest <file>
//       digests it as the engine does (PackageDigester steps on a sequence of the worker
//       pool) and prints "<md5> <sha256> <size>".
//   digest_bench cancel <file> <trials>
//       starts a check, cancels it after a varying delay, and prints the longest time from
//       Cancel() to the check's end, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/auto_updater/package_digest.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

int Make(const std::string& path, long long bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(7);
  std::vector<uint64_t> block(1 << 17);
  for (long long written = 0; written < bytes;) {
    for (uint64_t& word : block) word = random();
    const long long size = std::min<long long>(bytes - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), size);
    written += size;
  }
  return out ? 0 : 1;
}

class Engine {
 public:
  Engine() {
    runtime::WorkerPool::CreateAndStartGlobal("shell_downloader");
    digester_ =
        app_shell::PackageDigester::Create(runtime::SequencedRunner::Create(runtime::TaskTraits()));
  }
  ~Engine() { runtime::WorkerPool::ShutdownGlobal(); }

  // Starts a check; the future holds the line to print, or "error <code>".
  std::future<std::string> Start(const std::string& path) {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> done = promise->get_future();
    digester_->CheckFile(
        runtime::FilePath(path), 0,
        [promise](const app_shell::PackageDigests& d) {
          promise->set_value(d.md5 + " " + d.sha256 + " " + std::to_string(d.size));
        },
        [promise](int32_t code) { promise->set_value("error " + std::to_string(code)); });
    return done;
  }

  app_shell::PackageDigester& digester() { return *digester_; }

 private:
  std::shared_ptr<app_shell::PackageDigester> digester_;
};

int Digest(const std::string& path) {
  Engine engine;
  const std::string line = engine.Start(path).get();
  std::printf("%s\n", line.c_str());
  return line.rfind("error", 0) == 0 ? 1 : 0;
}

int Cancel(const std::string& path, int trials) {
  Engine engine;
  double longest_ms = 0;
  for (int i = 0; i < trials; ++i) {
    engine.digester().ClearCancel();
    std::future<std::string> done = engine.Start(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * i % 200));
    const Clock::time_point cancelled = Clock::now();
    engine.digester().Cancel();
    const std::string outcome = done.get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count();
    if (outcome == "error 12") longest_ms = std::max(longest_ms, ms);
  }
  std::printf("%.2f\n", longest_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "make" && argc == 4) return Make(argv[2], std::atoll(argv[3]));
  if (verb == "digest" && argc == 3) return Digest(argv[2]);
  if (verb == "cancel" && argc == 4) return Cancel(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: digest_bench make <file> <bytes> | digest <file> | cancel <file> <n>\n");
  return 2;
}
