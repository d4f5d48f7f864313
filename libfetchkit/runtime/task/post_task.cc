/*
 * Forwards an unsequenced post to the global pool's scheduler, and returns false when there is
 * none.
 */
#include "runtime/task/post_task.h"

#include <memory>
#include <utility>

#include "runtime/task/internal/task_scheduler.h"
#include "runtime/task/worker_pool.h"

namespace runtime {

bool PostPoolTask(const TaskLocation& location, const TaskTraits& traits, OnceTask task) {
  // The local shared pointer keeps that scheduler alive until PostTask returns.
  std::shared_ptr<TaskScheduler> scheduler = WorkerPool::GlobalScheduler();
  if (!scheduler) return false;
  return scheduler->PostTask(location, traits, std::move(task));
}

}  // namespace runtime
