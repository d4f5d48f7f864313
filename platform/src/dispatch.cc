/*
 * Runs posted closures on a fixed pool of worker threads that share one mutex-guarded FIFO of
 * tasks. Post appends a task and wakes one worker. Each worker pops the front task and runs it
 * with the lock released, counting it in running_ so that WaitUntilIdle can wait until the queue
 * is empty and nothing is in flight. The destructor sets stopping_, and workers drain the tasks
 * that remain before they exit.
 */
#include "platform/dispatch.h"

#include <utility>

namespace platform {
namespace {

constexpr size_t kUtilityThreads = 2;

}  // namespace

DispatchQueue::DispatchQueue(std::string name, size_t thread_count) : name_(std::move(name)) {
  // A count of zero would leave no thread to run tasks, so at least one worker is always started.
  if (thread_count == 0) thread_count = 1;
  workers_.reserve(thread_count);
  for (size_t i = 0; i < thread_count; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void DispatchQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void DispatchQueue::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void DispatchQueue::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    // This is reached only when tasks remain or stopping is set. While stopping, workers keep
    // taking tasks until the queue is empty, so every task posted before destruction still runs.
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // What the task holds goes before the queue counts it as done.
    lock.lock();
    if (--running_ == 0 && tasks_.empty()) idle_.notify_all();
  }
}

DispatchQueue& UtilityQueue() {
  // Deliberately leaked: workers may be busy while static destructors run at exit.
  static DispatchQueue* const queue = new DispatchQueue("utility", kUtilityThreads);
  return *queue;
}

}  // namespace platform
