// A process-wide object created on first use and never destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace runtime {

// Declare one at namespace scope (it is constant-initialized, so it is usable from any
// static initializer and needs no destructor):
//
//   runtime::LazySingleton<AppShellReporter> g_app_shell_reporter;
//   g_app_shell_reporter.Get()->Report(...);
//
// The first caller of Get() on any thread creates the object with `new T()`; callers that
// arrive while it is being created wait for it (yielding for the first millisecond, then
// sleeping a millisecond between checks). The object is leaked on purpose: it stays valid
// until the process exits, so no thread can see it torn down during exit.
// Get() is safe from any thread; the object's own members carry their own thread rules.
template <typename T>
class LazySingleton {
 public:
  constexpr LazySingleton() = default;
  LazySingleton(const LazySingleton&) = delete;
  LazySingleton& operator=(const LazySingleton&) = delete;

  T* Get() {
    std::uintptr_t state = state_.load(std::memory_order_acquire);
    if (state > kCreating) return reinterpret_cast<T*>(state);
    std::uintptr_t expected = kEmpty;
    if (state_.compare_exchange_strong(expected, kCreating, std::memory_order_acquire)) {
      return Create();
    }
    return WaitForInstance();
  }

 private:
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kCreating = 1;

  T* Create() {
    T* instance;
    try {
      instance = new T();
    } catch (...) {
      // Let a later caller try again instead of leaving waiters spinning forever.
      state_.store(kEmpty, std::memory_order_release);
      throw;
    }
    state_.store(reinterpret_cast<std::uintptr_t>(instance), std::memory_order_release);
    return instance;
  }

  T* WaitForInstance() {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      const std::uintptr_t state = state_.load(std::memory_order_acquire);
      if (state > kCreating) return reinterpret_cast<T*>(state);
      if (state == kEmpty) return Get();  // The creator failed; take over.
      if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1)) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  // kEmpty, kCreating, or the address of the instance.
  std::atomic<std::uintptr_t> state_{kEmpty};
};

}  // namespace runtime
