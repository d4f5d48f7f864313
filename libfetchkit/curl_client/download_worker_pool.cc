/*
 * Runs submitted jobs on a bounded set of joined threads. Submit tries four options in order: a
 * new core worker, the queue, a new extra worker, and finally a rejection thread. StartWorker
 * reserves a slot in the atomic state_ count before it creates a thread. WorkerMain runs the first
 * job, then drains the queue through TakeJob until shutdown or idleness. state_ packs the live
 * count and the shutdown bit together, so one compare-and-swap checks both. Each ending thread
 * hands its own handle to exited_ under workers_lock_, and StartWorker and Shutdown join those
 * handles.
 */
#include "curl_client/download_worker_pool.h"

#include <system_error>
#include <utility>

#include "runtime/logging.h"

namespace curl_httpclient {

DownloadWorkerPool::~DownloadWorkerPool() { Shutdown(); }

bool DownloadWorkerPool::Submit(Job job, Job on_rejected) {
  // This is an unlocked read and only decides whether to try a core worker; ReserveWorkerSlot is
  // what enforces the limit.
  const uint32_t live = state_.load(std::memory_order_acquire) & kLiveCountMask;
  if (live < kCoreWorkers && StartWorker(WorkerKind::kCore, job)) return true;
  if (TryEnqueue(job)) return true;
  if (StartWorker(WorkerKind::kExtra, job)) return true;
  if (IsShuttingDown()) return false;

  LOG(WARNING) << "[download] all workers busy and the queue is full; refusing a download";
  Job rejection = std::move(on_rejected);
  // on_rejected is moved into a local because StartWorker takes it by reference and moves from it
  // only on success.
  return StartWorker(WorkerKind::kRejection, rejection);
}

bool DownloadWorkerPool::ReserveWorkerSlot(uint32_t limit) {
  uint32_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    if ((state & kShutdownBit) != 0 || (state & kLiveCountMask) >= limit) return false;
    // When compare_exchange_weak fails it reloads state, so the loop re-checks shutdown and the
    // limit against the fresh value; a spurious failure just retries.
    if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) return true;
  }
}

void DownloadWorkerPool::ReleaseWorkerSlot() { state_.fetch_sub(1, std::memory_order_acq_rel); }

bool DownloadWorkerPool::StartWorker(WorkerKind kind, Job& job) {
  // Rejection threads do no download work, so they do not count against the limits.
  const bool counted = kind != WorkerKind::kRejection;
  if (counted && !ReserveWorkerSlot(kind == WorkerKind::kCore ? kCoreWorkers : kMaxWorkers)) {
    return false;
  }

  std::vector<std::thread> finished;
  // The lock is held while the thread is created and registered, so the new worker cannot reach
  // its exit in WorkerMain and look itself up in workers_ before emplace has run.
  std::unique_lock<std::mutex> guard(workers_lock_);
  finished.swap(exited_);
  bool started = false;
  if (!IsShuttingDown()) {
    auto first = std::make_unique<Job>(std::move(job));
    Job* first_raw = first.get();
    try {
      std::thread thread(
          [this, kind, first_raw] { WorkerMain(kind, std::unique_ptr<Job>(first_raw)); });
      first.release();  // The thread owns it now.
      const std::thread::id id = thread.get_id();
      workers_.emplace(id, std::move(thread));
      started = true;
    } catch (const std::system_error& error) {
      // The job goes back to the caller, so Submit can try its next option with the same job.
      job = std::move(*first);
      LOG(ERROR) << "[download] cannot start a download thread: " << error.what();
    }
  }
  // Returns the slot reserved above when no thread came of it.
  if (!started && counted) ReleaseWorkerSlot();
  guard.unlock();
  // Those threads have left their work behind; joining them only waits for their exit.
  for (std::thread& thread : finished) thread.join();
  return started;
}

bool DownloadWorkerPool::TryEnqueue(Job& job) {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    if (IsShuttingDown() || queue_.size() >= kQueueCapacity) return false;
    queue_.push_back(std::move(job));
  }
  not_empty_.notify_one();
  return true;
}

bool DownloadWorkerPool::TakeJob(WorkerKind kind, Job* job) {
  std::unique_lock<std::mutex> lock(queue_lock_);
  for (;;) {
    if (IsShuttingDown()) return false;
    if (!queue_.empty()) {
      *job = std::move(queue_.front());
      queue_.pop_front();
      return true;
    }
    if (kind == WorkerKind::kCore) {
      not_empty_.wait(lock);
    } else if (not_empty_.wait_for(lock, kIdleTimeout) == std::cv_status::timeout &&
               queue_.empty()) {
      return false;
    }
  }
}

void DownloadWorkerPool::WorkerMain(WorkerKind kind, std::unique_ptr<Job> first) {
  // Every job is destroyed before the worker leaves the set: a job may hold what the
  // pool's owner frees right after Shutdown returns.
  if (*first) (*first)();
  first.reset();
  if (kind != WorkerKind::kRejection) {
    Job job;
    while (TakeJob(kind, &job)) {
      job();
      job = nullptr;
    }
  }

  std::lock_guard<std::mutex> guard(workers_lock_);
  auto self = workers_.find(std::this_thread::get_id());
  exited_.push_back(std::move(self->second));
  workers_.erase(self);
  if (kind != WorkerKind::kRejection) ReleaseWorkerSlot();
  worker_ended_.notify_all();
}

void DownloadWorkerPool::Shutdown() {
  state_.fetch_or(kShutdownBit, std::memory_order_acq_rel);
  {
    // Taking the queue lock orders this wake-up after any worker's shutdown check.
    std::lock_guard<std::mutex> guard(queue_lock_);
  }
  not_empty_.notify_all();
  std::vector<std::thread> finished;
  {
    std::unique_lock<std::mutex> lock(workers_lock_);
    // Rejection threads are in workers_ too, so this also waits for every running rejection
    // handler.
    worker_ended_.wait(lock, [this] { return workers_.empty(); });
    finished.swap(exited_);
  }
  for (std::thread& thread : finished) thread.join();
  std::deque<Job> discarded;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    // The queued jobs are destroyed when discarded leaves scope, after queue_lock_ has been
    // released.
    discarded.swap(queue_);
  }
}

}  // namespace curl_httpclient
