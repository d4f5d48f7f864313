#include "runtime/task/sequenced_runner.h"

#include <utility>

#include "runtime/task/internal/task_scheduler.h"
#include "runtime/task/sequence_checker.h"
#include "runtime/task/worker_pool.h"

namespace runtime {
namespace {

// The runner whose turn the current thread is running, if any.
thread_local const SequencedRunner* tls_current_sequence = nullptr;

class CurrentSequenceScope {
 public:
  explicit CurrentSequenceScope(const SequencedRunner* sequence)
      : previous_(std::exchange(tls_current_sequence, sequence)) {}
  ~CurrentSequenceScope() { tls_current_sequence = previous_; }
  CurrentSequenceScope(const CurrentSequenceScope&) = delete;
  CurrentSequenceScope& operator=(const CurrentSequenceScope&) = delete;

 private:
  const SequencedRunner* previous_;
};

// A turn checks for other waiting work this often; a busy sequence then lets it go first.
constexpr std::size_t kTasksBetweenYieldChecks = 16;

// Queue capacity (in tasks) that a runner keeps between turns.
constexpr std::size_t kMaxRetainedBatch = 1024;

}  // namespace

const void* CurrentSequenceToken() {
  if (tls_current_sequence != nullptr) return tls_current_sequence;
  return CurrentThreadToken();
}

std::shared_ptr<SequencedRunner> SequencedRunner::Create(const TaskTraits& traits) {
  return Create(traits, WorkerPool::GlobalScheduler());
}

std::shared_ptr<SequencedRunner> SequencedRunner::Create(const TaskTraits& traits,
                                                         std::shared_ptr<TaskScheduler> scheduler) {
  return std::shared_ptr<SequencedRunner>(new SequencedRunner(traits, std::move(scheduler)));
}

SequencedRunner::SequencedRunner(const TaskTraits& traits, std::shared_ptr<TaskScheduler> scheduler)
    : traits_(traits), scheduler_(std::move(scheduler)) {}

SequencedRunner::~SequencedRunner() = default;

bool SequencedRunner::PostTask(const TaskLocation& location, OnceTask task) {
  return Enqueue(PendingTask{std::move(task), location});
}

bool SequencedRunner::PostDelayedTask(const TaskLocation& location, OnceTask task,
                                      TimeDelta delay) {
  if (delay <= TimeDelta::zero()) return PostTask(location, std::move(task));
  if (!scheduler_) return false;
  return scheduler_->PostDelayedSequenceTask(shared_from_this(),
                                             PendingTask{std::move(task), location}, delay);
}

bool SequencedRunner::RunsTasksInCurrentSequence() const { return tls_current_sequence == this; }

bool SequencedRunner::Enqueue(PendingTask task) {
  if (!scheduler_ || scheduler_->IsShuttingDown()) return false;
  bool needs_turn;
  {
    std::lock_guard<std::mutex> guard(lock_);
    incoming_.push_back(std::move(task));
    needs_turn = !scheduled_;
    scheduled_ = true;
  }
  // While a turn is queued or running, a post is just the push above: the running turn
  // picks the task up without another round through the pool.
  if (needs_turn && !scheduler_->ScheduleSequence(shared_from_this(), traits_.priority)) {
    DiscardQueued();
    return false;
  }
  return true;
}

bool SequencedRunner::RunTurn() {
  CurrentSequenceScope scope(this);
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(turn_holder_);
  const bool skip_on_shutdown = traits_.shutdown_behavior == ShutdownBehavior::kSkipOnShutdown;
  std::size_t ran = 0;
  for (;;) {
    if (next_to_run_ == running_.size()) {
      // The two buffers are reused so steady posting allocates nothing, but a burst's worth
      // of capacity is not kept for the runner's whole life.
      if (running_.capacity() > kMaxRetainedBatch) {
        std::vector<PendingTask>().swap(running_);
      } else {
        running_.clear();
      }
      next_to_run_ = 0;
      std::lock_guard<std::mutex> guard(lock_);
      if (incoming_.empty()) {
        // From here another worker may take a turn; this one touches nothing more.
        FK_DETACH_FROM_SEQUENCE(turn_holder_);
        scheduled_ = false;
        return false;
      }
      // Taking the whole backlog at once keeps posters and this turn off each other's lock.
      running_.swap(incoming_);
    }
    if (skip_on_shutdown && scheduler_->IsShuttingDown()) {
      // Not started yet, so dropped; the loop then drops anything still incoming.
      next_to_run_ = running_.size();
      continue;
    }
    std::move(running_[next_to_run_++].task).Run();
    if (++ran % kTasksBetweenYieldChecks == 0 && scheduler_->HasQueuedWork()) {
      // The next turn may go to another worker.
      FK_DETACH_FROM_SEQUENCE(turn_holder_);
      return true;
    }
  }
}

void SequencedRunner::DiscardQueued() {
  // The caller holds the sequence's turn (or there is none), so running_ is ours to clear.
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(turn_holder_);
  std::vector<PendingTask> dropped = std::move(running_);
  running_.clear();
  next_to_run_ = 0;
  std::vector<PendingTask> dropped_incoming;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped_incoming.swap(incoming_);
    FK_DETACH_FROM_SEQUENCE(turn_holder_);
    scheduled_ = false;
  }
  // Both are destroyed here, after the lock is released: a task's captures may post.
}

}  // namespace runtime
