// Polling for a condition another thread brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Polls `condition` every few milliseconds until it holds (true) or `timeout` passes
// (false). The default is generous: a deadline is a guard against a hang, not a measurement.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
