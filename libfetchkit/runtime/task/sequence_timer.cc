#include "runtime/task/sequence_timer.h"

#include <utility>

namespace runtime {

SequenceTimer::SequenceTimer(std::shared_ptr<SequencedRunner> runner)
    : runner_(std::move(runner)), state_(std::make_shared<State>()) {}

SequenceTimer::~SequenceTimer() { Stop(); }

void SequenceTimer::Start(const TaskLocation& location, TimeDelta delay, OnceTask task) {
  OnceTask replaced;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    generation = ++state_->generation;
    replaced = std::exchange(state_->task, std::move(task));
  }
  std::weak_ptr<State> weak_state = state_;
  const bool posted = runner_->PostDelayedTask(
      location, [weak_state = std::move(weak_state), generation] { Fire(weak_state, generation); },
      delay);
  OnceTask never_runs;
  if (!posted) {
    // The runner discards posts (its pool is gone): the timer can never fire, so it is not
    // left looking armed.
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->generation == generation) never_runs = std::move(state_->task);
  }
  // Tasks are destroyed here, outside the lock: their captures may post or stop timers.
}

void SequenceTimer::Stop() {
  OnceTask cancelled;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->generation;
    cancelled = std::move(state_->task);
  }
}

bool SequenceTimer::IsRunning() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return static_cast<bool>(state_->task);
}

void SequenceTimer::Fire(const std::weak_ptr<State>& weak_state, std::uint64_t generation) {
  std::shared_ptr<State> state = weak_state.lock();
  if (!state) return;  // The timer is gone.
  OnceTask task;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (state->generation != generation) return;  // Restarted or stopped since.
    task = std::move(state->task);
  }
  std::move(task).Run();
}

}  // namespace runtime
