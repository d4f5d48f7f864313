// An ordered task queue on the worker pool.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/task/once_task.h"
#include "runtime/task/pending_task.h"
#include "runtime/task/sequence_checker.h"
#include "runtime/task/task_location.h"
#include "runtime/task/task_traits.h"

namespace runtime {

class TaskScheduler;

// Tasks posted to one runner never overlap and start in posting order (a delayed task joins
// the order when it falls due). They run on whichever worker is free: there is no thread
// affinity, but a task sees everything the previous task of the runner wrote, so objects
// that live on a sequence need no lock for state only their own tasks touch.
//
// Shared ownership: the runner stays valid while anyone holds it, and it keeps itself alive
// while it has tasks queued, so a posted task runs even if every holder lets go.
// Posting is safe from any thread. A post is silently discarded (the task destroyed, never
// run) once the pool has begun to shut down, when the pool the runner was made on has been
// replaced, or when no pool existed at creation.
class SequencedRunner : public std::enable_shared_from_this<SequencedRunner> {
 public:
  // A runner on the process-wide pool (see WorkerPool).
  static std::shared_ptr<SequencedRunner> Create(const TaskTraits& traits);
  // A runner on a given scheduler; null means "discard every post".
  static std::shared_ptr<SequencedRunner> Create(const TaskTraits& traits,
                                                 std::shared_ptr<TaskScheduler> scheduler);

  SequencedRunner(const SequencedRunner&) = delete;
  SequencedRunner& operator=(const SequencedRunner&) = delete;
  ~SequencedRunner();

  // True when the task was queued; false when it was discarded.
  bool PostTask(const TaskLocation& location, OnceTask task);
  bool PostDelayedTask(const TaskLocation& location, OnceTask task, TimeDelta delay);

  // Whether the calling code runs as a task of this runner. For debug checks of the
  // "state owned by this sequence" rule.
  bool RunsTasksInCurrentSequence() const;

  const TaskTraits& traits() const { return traits_; }

 private:
  friend class TaskScheduler;

  SequencedRunner(const TaskTraits& traits, std::shared_ptr<TaskScheduler> scheduler);

  bool Enqueue(PendingTask task);
  // Called by a worker that was given this sequence's turn. Runs a batch of tasks; true when
  // it stopped early with tasks left, so the sequence must be queued for another turn.
  bool RunTurn();
  // Destroys every queued task; used when the scheduler refuses the sequence. Only for the
  // holder of the turn, or when no turn is queued or running.
  void DiscardQueued();

  const TaskTraits traits_;
  const std::shared_ptr<TaskScheduler> scheduler_;

  std::mutex lock_;
  std::vector<PendingTask> incoming_;  // Guarded by lock_.
  // Guarded by lock_. True while a turn is queued or running; only then may incoming_ hold
  // tasks, and only the holder of the turn touches the fields below.
  bool scheduled_ = false;

  std::vector<PendingTask> running_;  // The batch being run, taken from incoming_ at once.
  std::size_t next_to_run_ = 0;
  // Bound to the worker holding the turn while it runs, detached before the turn is let go.
  FK_THREAD_CHECKER(turn_holder_);
};

}  // namespace runtime
