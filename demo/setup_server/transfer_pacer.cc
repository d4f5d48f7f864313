/*
 * Sleeps the writer until the bytes already sent are due at the set rate, measured on the steady
 * clock from the first call.
 */
#include "transfer_pacer.h"

#include <thread>

namespace demo {

void TransferPacer::Pace(uint64_t sent) {
  if (bytes_per_second_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!start_) start_ = now;
  // At 1048576 bytes per second with 524288 bytes sent, `due` is half a second after the start.
  const auto due =
      *start_ +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
          static_cast<double>(sent) / static_cast<double>(bytes_per_second_)));
  if (due > now) std::this_thread::sleep_until(due);
}

}  // namespace demo
