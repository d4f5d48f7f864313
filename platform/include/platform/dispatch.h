// Queues that run work away from the calling thread, standing in for the system's
// global dispatch queues.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// A fixed set of worker threads taking tasks from one queue. Tasks may run
// concurrently and in any order relative to each other. Post is thread-safe. The
// destructor runs the tasks still queued, then joins the workers; it must not be
// called from one of its own tasks.
class DispatchQueue {
 public:
  DispatchQueue(std::string name, size_t thread_count);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void Post(std::function<void()> task);

  // Returns once no task is queued or running, tasks posted meanwhile included. For a
  // caller that must know background work has ended, e.g. before removing the files it
  // uses; must not be called from one of the queue's own tasks.
  void WaitUntilIdle();

  const std::string& name() const { return name_; }

 private:
  void WorkerLoop();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process-wide queue for utility-priority background work. Created on first use
// and never destroyed, so tasks may still be posted while the process ends.
DispatchQueue& UtilityQueue();

}  // namespace platform
