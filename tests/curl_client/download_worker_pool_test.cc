#include "curl_client/download_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace curl_httpclient {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(lock_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool WaitForWaiters(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, 60s, [&] { return waiting_ >= count; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(DownloadWorkerPoolTest, SaturationRefusesAndShutdownDropsTheQueue) {
  Gate gate;
  std::atomic<int> finished{0};
  std::atomic<int> queued_ran{0};
  std::atomic<int> rejected{0};
  const auto never_rejected = [&] { rejected++; };

  DownloadWorkerPool pool;
  constexpr int kCore = static_cast<int>(DownloadWorkerPool::kCoreWorkers);
  constexpr int kBusy = static_cast<int>(DownloadWorkerPool::kMaxWorkers);
  constexpr int kQueued = static_cast<int>(DownloadWorkerPool::kQueueCapacity);
  // Five core workers take the first jobs, the queue takes the next 200, and only then
  // do extra workers start for the last five.
  for (int i = 0; i < kCore; ++i) {
    ASSERT_TRUE(pool.Submit(
        [&] {
          gate.Wait();
          finished++;
        },
        never_rejected));
  }
  for (int i = 0; i < kQueued; ++i) {
    ASSERT_TRUE(pool.Submit([&] { queued_ran++; }, never_rejected));
  }
  for (int i = kCore; i < kBusy; ++i) {
    ASSERT_TRUE(pool.Submit(
        [&] {
          gate.Wait();
          finished++;
        },
        never_rejected));
  }
  ASSERT_TRUE(gate.WaitForWaiters(kBusy));

  std::promise<std::thread::id> refused;
  ASSERT_TRUE(pool.Submit([] { ADD_FAILURE() << "a refused job ran"; },
                          [&] { refused.set_value(std::this_thread::get_id()); }));
  auto refused_on = refused.get_future();
  ASSERT_EQ(refused_on.wait_for(60s), std::future_status::ready);
  EXPECT_NE(refused_on.get(), std::this_thread::get_id());
  EXPECT_EQ(rejected.load(), 0);

  // Shutdown waits for the running jobs and drops the queued ones unrun. The gate
  // opens only once the pool refuses new work, that is, once shutdown has begun.
  std::thread opener([&] {
    while (pool.Submit([] {}, [] {})) std::this_thread::sleep_for(1ms);
    gate.Open();
  });
  pool.Shutdown();
  opener.join();
  EXPECT_EQ(finished.load(), kBusy);
  EXPECT_EQ(queued_ran.load(), 0);
}

}  // namespace
}  // namespace curl_httpclient
