#include "runtime/task/internal/task_scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "runtime/task/sequenced_runner.h"

namespace runtime {
namespace {

// The scheduler whose worker thread is the current thread, if any.
thread_local const TaskScheduler* tls_worker_of = nullptr;

void NameCurrentThread(const std::string& pool_name, std::size_t number) {
  // Linux keeps at most 15 characters; the number must stay visible, so the name gives way.
  std::string suffix(1, '/');
  suffix += std::to_string(number);
  std::string name(pool_name, 0, suffix.size() < 15 ? 15 - suffix.size() : 0);
  name.append(suffix, 0, 15 - name.size());
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

std::shared_ptr<TaskScheduler> TaskScheduler::Create(Options options) {
  return std::shared_ptr<TaskScheduler>(new TaskScheduler(std::move(options)));
}

TaskScheduler::TaskScheduler(Options options) : options_(std::move(options)) {}

TaskScheduler::~TaskScheduler() {
  // The owning WorkerPool shuts down before letting go, and every thread holds a reference
  // while it runs, so nothing is left to join here. Queued work can still sit here only if
  // the scheduler was never shut down; it is destroyed with the queues.
}

bool TaskScheduler::PostTask(const TaskLocation& location, const TaskTraits& traits,
                             OnceTask task) {
  WorkItem item;
  item.task = PendingTask{std::move(task), location};
  item.shutdown_behavior = traits.shutdown_behavior;
  return Enqueue(std::move(item), traits.priority);
}

bool TaskScheduler::ScheduleSequence(std::shared_ptr<SequencedRunner> sequence,
                                     TaskPriority priority) {
  WorkItem item;
  item.sequence = std::move(sequence);
  return Enqueue(std::move(item), priority);
}

bool TaskScheduler::Enqueue(WorkItem item, TaskPriority priority) {
  if (IsShuttingDown()) return false;  // `item` is destroyed outside the lock.
  std::lock_guard<std::mutex> guard(lock_);
  return EnqueueLocked(item, priority);
}

bool TaskScheduler::EnqueueLocked(WorkItem& item, TaskPriority priority) {
  // During shutdown only the workers still draining may add work (a sequence that yielded);
  // a poster that raced past the shutting-down check is refused here once nobody is left.
  if (shutdown_finished_ || (shutdown_started_ && live_workers_ == 0)) return false;
  ready_[static_cast<std::size_t>(priority)].push_back(std::move(item));
  queued_items_.fetch_add(1, std::memory_order_relaxed);
  if (idle_workers_ > wakeups_pending_) {
    ++wakeups_pending_;
    work_available_.notify_one();
  } else if (!shutdown_started_ && live_workers_ < options_.max_threads) {
    SpawnWorkerLocked();
  }
  return true;
}

void TaskScheduler::SpawnWorkerLocked() {
  // Threads that ended after idling are joined here rather than left behind. They have
  // already left the lock and only need to return, so joining under the lock is safe.
  for (std::thread& exited : exited_workers_) exited.join();
  exited_workers_.clear();

  const std::size_t number = next_worker_number_++;
  std::shared_ptr<TaskScheduler> self = shared_from_this();
  std::thread thread([self = std::move(self), number] {
    NameCurrentThread(self->options_.name, number);
    self->WorkerMain();
  });
  const std::thread::id id = thread.get_id();
  workers_.emplace(id, std::move(thread));
  ++live_workers_;
}

bool TaskScheduler::PopReadyLocked(WorkItem* item) {
  // Higher priorities first.
  for (auto queue = ready_.rbegin(); queue != ready_.rend(); ++queue) {
    if (queue->empty()) continue;
    *item = std::move(queue->front());
    queue->pop_front();
    queued_items_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void TaskScheduler::WorkerMain() {
  tls_worker_of = this;
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    WorkItem item;
    if (PopReadyLocked(&item)) {
      lock.unlock();
      RunWorkItem(item);
      item = WorkItem();  // Whatever the work captured is released without the lock.
      lock.lock();
      continue;
    }
    if (shutdown_started_) break;
    ++idle_workers_;
    const bool woken = work_available_.wait_for(lock, options_.idle_timeout, [this] {
      return queued_items_.load(std::memory_order_relaxed) > 0 || shutdown_started_;
    });
    --idle_workers_;
    if (wakeups_pending_ > 0) --wakeups_pending_;
    if (!woken) {
      // Idle for the whole timeout: end this thread; the next post starts a fresh one.
      auto node = workers_.extract(std::this_thread::get_id());
      if (!node.empty()) exited_workers_.push_back(std::move(node.mapped()));
      break;
    }
  }
  // Idle for too long, or shutting down with nothing left to drain; either way the thread is
  // joined later (by the next spawn or by Shutdown()).
  --live_workers_;
  tls_worker_of = nullptr;
}

void TaskScheduler::RunWorkItem(WorkItem& item) {
  if (item.sequence) {
    if (item.sequence->RunTurn()) {
      std::shared_ptr<SequencedRunner> sequence = item.sequence;
      const TaskPriority priority = sequence->traits().priority;
      bool queued;
      {
        std::lock_guard<std::mutex> guard(lock_);
        queued = EnqueueLocked(item, priority);
      }
      if (!queued) sequence->DiscardQueued();
    }
    return;
  }
  if (item.shutdown_behavior == ShutdownBehavior::kSkipOnShutdown && IsShuttingDown()) return;
  std::move(item.task.task).Run();
}

bool TaskScheduler::PostDelayedSequenceTask(std::shared_ptr<SequencedRunner> sequence,
                                            PendingTask task, TimeDelta delay) {
  if (IsShuttingDown()) return false;
  DelayedTask delayed;
  delayed.due = std::chrono::steady_clock::now() + std::max(delay, TimeDelta::zero());
  delayed.sequence = std::move(sequence);
  delayed.task = std::move(task);
  std::lock_guard<std::mutex> guard(delay_lock_);
  if (delay_thread_stop_) return false;
  delayed.order = next_delay_order_++;
  delayed_.push_back(std::move(delayed));
  std::push_heap(delayed_.begin(), delayed_.end(), LaterFirst());
  StartDelayThreadLocked();
  delay_changed_.notify_one();
  return true;
}

void TaskScheduler::StartDelayThreadLocked() {
  if (delay_thread_.joinable()) return;
  std::shared_ptr<TaskScheduler> self = shared_from_this();
  delay_thread_ = std::thread([self = std::move(self)] {
    NameCurrentThread(self->options_.name, 0);
    self->DelayThreadMain();
  });
}

void TaskScheduler::DelayThreadMain() {
  std::unique_lock<std::mutex> lock(delay_lock_);
  while (!delay_thread_stop_) {
    if (delayed_.empty()) {
      delay_changed_.wait(lock);
      continue;
    }
    const TimeTicks now = std::chrono::steady_clock::now();
    if (delayed_.front().due > now) {
      // A copy: posts made while we wait may reallocate the heap under a reference.
      const TimeTicks next_due = delayed_.front().due;
      delay_changed_.wait_until(lock, next_due);
      continue;
    }
    std::vector<DelayedTask> due;
    while (!delayed_.empty() && delayed_.front().due <= now) {
      std::pop_heap(delayed_.begin(), delayed_.end(), LaterFirst());
      due.push_back(std::move(delayed_.back()));
      delayed_.pop_back();
    }
    lock.unlock();
    for (DelayedTask& task : due) task.sequence->Enqueue(std::move(task.task));
    due.clear();
    lock.lock();
  }
}

void TaskScheduler::Shutdown() {
  std::unique_lock<std::mutex> lock(lock_);
  if (shutdown_started_) {
    // Another thread is shutting down; return once it is done.
    shutdown_done_.wait(lock, [this] { return shutdown_finished_; });
    return;
  }
  shutdown_started_ = true;
  shutting_down_.store(true, std::memory_order_release);
  const bool on_own_worker = tls_worker_of == this;

  // Delayed tasks not yet due are dropped. They are destroyed below, outside every lock,
  // because a destroyed task may release objects whose destructors post.
  std::vector<DelayedTask> dropped_delayed;
  std::thread delay_thread;
  {
    std::lock_guard<std::mutex> delay_guard(delay_lock_);
    delay_thread_stop_ = true;
    dropped_delayed.swap(delayed_);
    delay_thread = std::move(delay_thread_);
  }
  delay_changed_.notify_all();

  // Queued block-shutdown work needs a worker even if every thread was reclaimed.
  const std::size_t other_workers = live_workers_ - (on_own_worker ? 1 : 0);
  if (other_workers == 0 && queued_items_.load(std::memory_order_relaxed) > 0) {
    SpawnWorkerLocked();
  }
  work_available_.notify_all();

  // The workers drain the queues (running block-shutdown work, dropping the rest) and end.
  std::vector<std::thread> to_join;
  for (auto& [id, thread] : workers_) {
    if (id == std::this_thread::get_id()) {
      thread.detach();
    } else {
      to_join.push_back(std::move(thread));
    }
  }
  workers_.clear();
  for (std::thread& exited : exited_workers_) to_join.push_back(std::move(exited));
  exited_workers_.clear();
  lock.unlock();

  for (std::thread& thread : to_join) thread.join();
  if (delay_thread.joinable()) {
    if (delay_thread.get_id() == std::this_thread::get_id()) {
      delay_thread.detach();
    } else {
      delay_thread.join();
    }
  }
  dropped_delayed.clear();

  lock.lock();
  shutdown_finished_ = true;
  // Normally empty by now. Only a Shutdown() called from one of our own workers can leave
  // work behind; it is discarded rather than kept forever.
  std::array<std::deque<WorkItem>, 3> leftovers;
  leftovers.swap(ready_);
  queued_items_.store(0, std::memory_order_relaxed);
  shutdown_done_.notify_all();
  lock.unlock();
  for (std::deque<WorkItem>& queue : leftovers) {
    for (WorkItem& item : queue) {
      if (item.sequence) item.sequence->DiscardQueued();
    }
  }
}

std::size_t TaskScheduler::WorkerCountForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  return live_workers_;
}

}  // namespace runtime
