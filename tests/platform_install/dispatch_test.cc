#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(DispatchQueueTest, RunsQueuedTasksBeforeItGoes) {
  std::mutex mutex;
  std::set<int> done;
  {
    platform::DispatchQueue queue("test", 2);
    for (int i = 0; i < 20; ++i) {
      queue.Post([&, i] {
        std::lock_guard<std::mutex> lock(mutex);
        done.insert(i);
      });
    }
  }
  EXPECT_EQ(done.size(), 20u);
}

TEST(DispatchQueueTest, UtilityQueueRunsWorkAwayFromTheCaller) {
  std::mutex mutex;
  std::condition_variable ran;
  std::thread::id worker;
  platform::UtilityQueue().Post([&] {
    std::lock_guard<std::mutex> lock(mutex);
    worker = std::this_thread::get_id();
    ran.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(
      ran.wait_for(lock, std::chrono::seconds(60), [&] { return worker != std::thread::id(); }));
  EXPECT_NE(worker, std::this_thread::get_id());
}

}  // namespace
