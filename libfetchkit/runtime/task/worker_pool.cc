#include "runtime/task/worker_pool.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/task/internal/task_scheduler.h"

namespace runtime {
namespace {

struct GlobalPoolSlot {
  std::mutex lock;
  std::unique_ptr<WorkerPool> pool;
};

GlobalPoolSlot& TheGlobalPoolSlot() {
  // Never destroyed: the host may leave the pool running until the process exits, and
  // joining workers from a static destructor at exit could hang.
  static GlobalPoolSlot* slot = new GlobalPoolSlot;
  return *slot;
}

}  // namespace

SchedulerOptions WorkerPool::DefaultOptions(std::string name) {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  SchedulerOptions options;
  options.name = std::move(name);
  options.max_threads = std::max<std::size_t>(3, processors - 1);
  options.idle_timeout = std::chrono::seconds(30);
  return options;
}

WorkerPool::WorkerPool(SchedulerOptions options)
    : scheduler_(TaskScheduler::Create(std::move(options))) {}

WorkerPool::~WorkerPool() { Shutdown(); }

void WorkerPool::Shutdown() { scheduler_->Shutdown(); }

void WorkerPool::CreateAndStartGlobal(const std::string& name) {
  auto fresh = std::make_unique<WorkerPool>(DefaultOptions(name));
  std::unique_ptr<WorkerPool> previous;
  {
    GlobalPoolSlot& slot = TheGlobalPoolSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    previous = std::exchange(slot.pool, std::move(fresh));
  }
  // Joining the old pool's threads may take as long as its block-shutdown tasks; other
  // threads can use the new pool meanwhile.
  previous.reset();
}

void WorkerPool::ShutdownGlobal() {
  std::unique_ptr<WorkerPool> previous;
  {
    GlobalPoolSlot& slot = TheGlobalPoolSlot();
    std::lock_guard<std::mutex> guard(slot.lock);
    previous = std::move(slot.pool);
  }
  previous.reset();
}

std::shared_ptr<TaskScheduler> WorkerPool::GlobalScheduler() {
  GlobalPoolSlot& slot = TheGlobalPoolSlot();
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.pool ? slot.pool->scheduler() : nullptr;
}

}  // namespace runtime
