// How a pool of worker threads is named and sized.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/task/pending_task.h"

namespace runtime {

// Worker threads start on demand up to `max_threads` and end after idling for
// `idle_timeout`; each is named after the pool and its number.
struct SchedulerOptions {
  std::string name = "worker";
  std::size_t max_threads = 3;
  TimeDelta idle_timeout = std::chrono::seconds(30);
};

}  // namespace runtime
