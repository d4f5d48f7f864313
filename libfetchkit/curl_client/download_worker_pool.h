// The download client's own threads.
//
// Five core workers live until shutdown; when they are busy, jobs wait in a queue of
// 200; when the queue is full as well, extra workers start, up to ten workers in all,
// and each extra worker ends after 500 ms without work. A job that finds every worker
// busy and the queue full is refused: its rejection handler then runs on a short-lived
// thread of its own, so the submitter always hears back, and never on its own thread.
//
// Every thread of the pool is joined, never detached. A worker's last act is to move
// its own handle from the worker set to the exited list under the pool mutex; the next
// worker start joins what is on that list, and Shutdown waits for an empty worker set
// and then joins the rest. Once Shutdown returns, no thread of the pool is running or
// still on its way out.
//
// Thread-safe: Submit may be called from any thread. Shutdown (also run by the
// destructor) must not race with Submit from the owner's side.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace curl_httpclient {

class DownloadWorkerPool {
 public:
  using Job = std::function<void()>;

  static constexpr uint32_t kCoreWorkers = 5;
  static constexpr uint32_t kMaxWorkers = 10;
  static constexpr size_t kQueueCapacity = 200;
  static constexpr std::chrono::milliseconds kIdleTimeout{500};

  DownloadWorkerPool() = default;
  ~DownloadWorkerPool();
  DownloadWorkerPool(const DownloadWorkerPool&) = delete;
  DownloadWorkerPool& operator=(const DownloadWorkerPool&) = delete;

  // Runs `job` on a worker, now or once one is free. When the pool is saturated,
  // `job` is dropped and `on_rejected` runs instead, on a thread of its own. Returns
  // false when neither will ever run: the pool is shutting down, or no thread could
  // be started.
  bool Submit(Job job, Job on_rejected);

  // Refuses new jobs, waits until every running job has finished and every worker has
  // left, then discards the queued jobs without running them. Idempotent.
  void Shutdown();

 private:
  enum class WorkerKind { kCore, kExtra, kRejection };

  static constexpr uint32_t kShutdownBit = 1u << 29;
  static constexpr uint32_t kLiveCountMask = kShutdownBit - 1;

  bool IsShuttingDown() const {
    return (state_.load(std::memory_order_acquire) & kShutdownBit) != 0;
  }

  // Starts a worker that runs `job` first. `job` is moved from only on success.
  bool StartWorker(WorkerKind kind, Job& job);
  bool ReserveWorkerSlot(uint32_t limit);
  void ReleaseWorkerSlot();
  bool TryEnqueue(Job& job);
  bool TakeJob(WorkerKind kind, Job* job);
  void WorkerMain(WorkerKind kind, std::unique_ptr<Job> first);

  // Low 29 bits: core and extra workers alive (or being started); bit 29: shutdown.
  std::atomic<uint32_t> state_{0};

  std::mutex workers_lock_;
  std::condition_variable worker_ended_;
  // Every running thread of the pool, rejection ones too. A worker that ends moves its own
  // handle to exited_; the next start or Shutdown joins it, so once Shutdown returns no
  // thread of the pool is still on its way out.
  std::map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> exited_;

  std::mutex queue_lock_;
  std::condition_variable not_empty_;
  std::deque<Job> queue_;
};

}  // namespace curl_httpclient
