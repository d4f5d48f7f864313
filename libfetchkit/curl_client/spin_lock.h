// A lock for very short critical sections (a map lookup or insert).
//
// A waiter first retries with a scheduler yield between attempts; after 1000
// attempts it sleeps 1 ms between attempts so that a holder that was preempted is not
// starved of CPU. Meets the Lockable requirements, so std::lock_guard works with it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace curl_httpclient {

class SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }

  void lock() {
    for (int attempt = 0; !try_lock(); ++attempt) {
      if (attempt < kYieldingAttempts) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kYieldingAttempts = 1000;
  std::atomic<bool> locked_{false};
};

}  // namespace curl_httpclient
