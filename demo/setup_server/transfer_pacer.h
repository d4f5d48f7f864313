// Holds one response's body to a byte rate, so a demo download lasts long enough to watch.
// The first `Pace` starts the clock; each later call sleeps until the bytes sent so far are
// due at that rate.
//
// Owned by one response and used by the one thread that writes its body at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace demo {

class TransferPacer {
 public:
  // `bytes_per_second` 0: no pacing.
  explicit TransferPacer(uint64_t bytes_per_second) : bytes_per_second_(bytes_per_second) {}

  // Called before writing more after `sent` bytes of the body.
  void Pace(uint64_t sent);

 private:
  uint64_t bytes_per_second_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace demo
