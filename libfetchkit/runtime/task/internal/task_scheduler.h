// The shared engine behind a WorkerPool: ready queues, worker threads, delayed tasks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/task/once_task.h"
#include "runtime/task/pending_task.h"
#include "runtime/task/scheduler_options.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace runtime {

class SequencedRunner;

// Worker threads start on demand up to a limit and end after an idle period. Work comes as
// unsequenced tasks and as sequences (SequencedRunner) that ask for a turn whenever they
// have tasks; a worker gives a sequence one turn, which runs a batch of its tasks.
//
// Owned jointly by its WorkerPool and by every runner created on it, so a runner never
// points at freed memory; only the WorkerPool shuts it down. After Shutdown() the scheduler
// accepts nothing and every post is discarded. All methods are safe from any thread.
class TaskScheduler : public std::enable_shared_from_this<TaskScheduler> {
 public:
  using Options = SchedulerOptions;

  static std::shared_ptr<TaskScheduler> Create(Options options);

  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Runs `task` on any free worker. False (and the task destroyed) once shutdown began.
  bool PostTask(const TaskLocation& location, const TaskTraits& traits, OnceTask task);

  // Running tasks finish; queued block-shutdown work runs to completion; skip-on-shutdown
  // work not yet started and delayed tasks not yet due are dropped; then every thread is
  // joined. Later calls return at once. Called from one of this scheduler's own workers
  // (a misuse), it cannot wait for that worker: the worker is left to finish on its own.
  void Shutdown();

  bool IsShuttingDown() const { return shutting_down_.load(std::memory_order_acquire); }

  // Live worker threads, for tests of the on-demand start and the idle reclaim.
  std::size_t WorkerCountForTesting();

 private:
  friend class SequencedRunner;

  // One unit of ready work: a sequence's turn, or an unsequenced task.
  struct WorkItem {
    std::shared_ptr<SequencedRunner> sequence;
    PendingTask task;
    ShutdownBehavior shutdown_behavior = ShutdownBehavior::kSkipOnShutdown;
  };

  struct DelayedTask {
    TimeTicks due;
    std::uint64_t order = 0;  // Posting order among tasks due at the same instant.
    std::shared_ptr<SequencedRunner> sequence;
    PendingTask task;
  };
  struct LaterFirst {
    bool operator()(const DelayedTask& a, const DelayedTask& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };

  explicit TaskScheduler(Options options);

  // For SequencedRunner: queue a turn of a sequence that has just become non-empty (or
  // yielded with tasks left). False when the scheduler cannot run it any more.
  bool ScheduleSequence(std::shared_ptr<SequencedRunner> sequence, TaskPriority priority);
  // For SequencedRunner: hand `task` to `sequence` once `delay` has passed.
  bool PostDelayedSequenceTask(std::shared_ptr<SequencedRunner> sequence, PendingTask task,
                               TimeDelta delay);
  // Whether ready work is waiting for a worker; a long turn yields when it is.
  bool HasQueuedWork() const { return queued_items_.load(std::memory_order_relaxed) > 0; }

  bool Enqueue(WorkItem item, TaskPriority priority);
  bool EnqueueLocked(WorkItem& item, TaskPriority priority);
  void SpawnWorkerLocked();
  void WorkerMain();
  void RunWorkItem(WorkItem& item);
  bool PopReadyLocked(WorkItem* item);

  void StartDelayThreadLocked();
  void DelayThreadMain();

  const Options options_;

  std::atomic<bool> shutting_down_{false};

  // Guards the ready queues and the worker bookkeeping.
  std::mutex lock_;
  std::condition_variable work_available_;
  std::condition_variable shutdown_done_;
  std::array<std::deque<WorkItem>, 3> ready_;  // Indexed by TaskPriority.
  std::atomic<std::size_t> queued_items_{0};
  std::unordered_map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> exited_workers_;  // Reclaimed after idling; joined later.
  std::size_t live_workers_ = 0;             // Threads inside WorkerMain.
  std::size_t idle_workers_ = 0;
  std::size_t wakeups_pending_ = 0;
  std::size_t next_worker_number_ = 1;
  bool shutdown_started_ = false;
  bool shutdown_finished_ = false;

  // Guards the delayed tasks.
  std::mutex delay_lock_;
  std::condition_variable delay_changed_;
  std::vector<DelayedTask> delayed_;  // A heap ordered by LaterFirst.
  std::uint64_t next_delay_order_ = 0;
  std::thread delay_thread_;
  bool delay_thread_stop_ = false;
};

}  // namespace runtime
