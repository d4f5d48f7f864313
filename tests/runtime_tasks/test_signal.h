// A one-way flag that tests wait on with a generous timeout instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace runtime_test {

inline constexpr std::chrono::seconds kWaitTimeout{30};

class TestSignal {
 public:
  // Notifies under the lock: a waiter may destroy the signal as soon as it sees it set.
  void Set() {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
    changed_.notify_all();
  }
  // True once set; false if kWaitTimeout passed first.
  bool Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, kWaitTimeout, [this] { return set_; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> guard(lock_);
    return set_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool set_ = false;
};

// Polls `condition` until it holds or kWaitTimeout passes.
template <typename Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace runtime_test
