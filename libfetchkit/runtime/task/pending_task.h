// A posted task as runners and the scheduler queue it, and the clock its delays are told in.
#pragma once

#include <chrono>

#include "runtime/task/once_task.h"
#include "runtime/task/task_location.h"

namespace runtime {

using TimeDelta = std::chrono::steady_clock::duration;
using TimeTicks = std::chrono::steady_clock::time_point;

// A task together with the place that posted it.
struct PendingTask {
  OnceTask task;
  TaskLocation location;
};

}  // namespace runtime
