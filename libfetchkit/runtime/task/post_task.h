// Unsequenced posts to the process-wide pool.
#pragma once

#include "runtime/task/once_task.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace runtime {

// Runs `task` on any free worker of the global pool, concurrently with everything else.
// Discarded (the task destroyed, never run) when there is no global pool or it is shutting
// down; the result says which. Safe from any thread.
bool PostPoolTask(const TaskLocation& location, const TaskTraits& traits, OnceTask task);

}  // namespace runtime
