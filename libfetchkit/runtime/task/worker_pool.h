// The process-wide pool of worker threads, and the owner that starts and stops a pool.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "runtime/task/once_task.h"
#include "runtime/task/scheduler_options.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace runtime {

class TaskScheduler;

// Owns a TaskScheduler: starting it is creating this object, and destroying this object
// shuts the scheduler down and joins every thread it started, so no worker outlives its
// owner. Runners created on the pool share the scheduler, not the owner; once the owner is
// gone their posts are discarded.
//
// One WorkerPool per process is the global pool that SequencedRunner::Create and
// PostPoolTask use. A WorkerPool object itself belongs to one thread (its owner); the
// static functions are safe from any thread.
class WorkerPool {
 public:
  // At most max(3, logical processors - 1) foreground threads, each reclaimed after idling
  // for 30 seconds and started again on demand.
  static SchedulerOptions DefaultOptions(std::string name);

  explicit WorkerPool(SchedulerOptions options);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // See TaskScheduler::Shutdown(). The destructor calls it too.
  void Shutdown();

  const std::shared_ptr<TaskScheduler>& scheduler() const { return scheduler_; }

  // Creates and starts the global pool named `name`. A previous global pool is shut down
  // and destroyed first (outside the global lock); its runners are not carried over.
  static void CreateAndStartGlobal(const std::string& name);
  // Shuts the global pool down and forgets it. Later runners and pool posts discard.
  static void ShutdownGlobal();
  // The global pool's scheduler, or null when there is none.
  static std::shared_ptr<TaskScheduler> GlobalScheduler();

 private:
  const std::shared_ptr<TaskScheduler> scheduler_;
};

}  // namespace runtime
