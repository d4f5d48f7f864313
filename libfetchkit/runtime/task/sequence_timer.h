// A one-shot timer that runs its task on a SequencedRunner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/task/once_task.h"
#include "runtime/task/pending_task.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/task_location.h"

namespace runtime {

// Start() arms the timer; the task then runs once, as a task of the runner, when the delay
// has passed. Starting again replaces the pending run (the old task is destroyed unrun);
// Stop() cancels it. Destroying the timer cancels a pending run too: the delayed post that
// is still queued then does nothing.
//
// Safe to use from any thread. A run that has already begun is not affected by Stop() or
// by destroying the timer.
class SequenceTimer {
 public:
  explicit SequenceTimer(std::shared_ptr<SequencedRunner> runner);
  ~SequenceTimer();
  SequenceTimer(const SequenceTimer&) = delete;
  SequenceTimer& operator=(const SequenceTimer&) = delete;

  void Start(const TaskLocation& location, TimeDelta delay, OnceTask task);
  void Stop();
  // Armed and not yet fired.
  bool IsRunning() const;

 private:
  // Shared with the queued delayed post, which holds it weakly.
  struct State {
    mutable std::mutex lock;
    std::uint64_t generation = 0;  // Bumped by every Start() and Stop().
    OnceTask task;                 // The pending run; empty when not armed.
  };

  static void Fire(const std::weak_ptr<State>& weak_state, std::uint64_t generation);

  const std::shared_ptr<SequencedRunner> runner_;
  const std::shared_ptr<State> state_;
};

}  // namespace runtime
