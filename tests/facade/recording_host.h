// A host delegate that records every callback as one line, for tests that drive the library
// through its public interface only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell_downloader_api.h"

namespace facade_test {

// Lines: "error <code> <text>", "checking", "progress <percent>", "downloaded", "available",
// "not available", "install <percent>", "finish <path>", "resource <0|1> <url> <path>",
// "register <0|1> <did> <iid>". Thread-safe.
class RecordingHost : public downloader::IShellDownloaderDelegate {
 public:
  void OnError(int code, const char* message) override {
    Record("error " + std::to_string(code) + " " + message);
  }
  void OnCheckingForUpdate() override { Record("checking"); }
  void OnDownloadProgress(int percent, int64_t total, int64_t done) override {
    if (total <= 0 || done > total) Record("bad progress");
    Record("progress " + std::to_string(percent));
  }
  void OnUpdateDownloaded() override { Record("downloaded"); }
  void OnUpdateAvailable() override { Record("available"); }
  void OnUpdateNotAvailable() override { Record("not available"); }
  void OnInstallProgress(int percent) override { Record("install " + std::to_string(percent)); }
  void OnInstallFinish(const char* path) override { Record(std::string("finish ") + path); }
  void OnDownloadTaskFinish(bool success, const char* url, const char* path) override {
    Record(std::string("resource ") + (success ? "1 " : "0 ") + url + " " + path);
  }
  void OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) override {
    Record(std::string("register ") + (success ? "1 " : "0 ") + std::to_string(did) + " " +
           std::to_string(iid));
  }

  // Callbacks are expected on library threads, never on the thread that made this object
  // (the host's main thread), except the registration result.
  std::thread::id main_thread() const { return main_thread_; }

  // A line of the test's own, in order with the callbacks' (a callback outside the delegate).
  void RecordLine(std::string line) { Record(std::move(line)); }

  // From now on every callback is a fault (recorded as "late ...").
  void Close() { closed_.store(true); }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  // The lines without "progress ..." ones.
  std::vector<std::string> Milestones() const {
    std::vector<std::string> result;
    for (const std::string& line : Lines()) {
      if (line.rfind("progress ", 0) != 0) result.push_back(line);
    }
    return result;
  }
  // Waits (up to two minutes) until a line starting with one of `prefixes` arrived.
  bool WaitForAny(const std::vector<std::string>& prefixes) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::minutes(2), [&] {
      for (const std::string& line : lines_) {
        for (const std::string& prefix : prefixes) {
          if (line.rfind(prefix, 0) == 0) return true;
        }
      }
      return false;
    });
  }
  bool WaitFor(const std::string& prefix) const { return WaitForAny({prefix}); }

 private:
  void Record(std::string line) {
    const bool on_main = std::this_thread::get_id() == main_thread_;
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_.load()) line = "late " + line;
    if (on_main && line.rfind("register", 0) != 0) line = "on main thread: " + line;
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::atomic<bool> closed_{false};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace facade_test
