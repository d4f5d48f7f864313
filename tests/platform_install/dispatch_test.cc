/*
 * Tests DispatchQueue with two workers. Destroying the queue runs every task already posted, and
 * WaitUntilIdle also waits for tasks that running tasks post. UtilityQueue runs work on a thread
 * other than the caller's.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(DispatchQueueTest, RunsQueuedTasksBeforeItGoes) {
  std::mutex mutex;
  std::set<int> done;
  {
    // The queue is destroyed at the end of this block. All 20 tasks must have run by then, and the
    // mutex guards the set because two workers insert at once.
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

// Tasks that post more work: idle means the whole chain has ended, not just the first wave.
TEST(DispatchQueueTest, WaitUntilIdleReturnsAfterEveryTaskAndWhatItPosted) {
  platform::DispatchQueue queue("test", 2);
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    queue.Post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      queue.Post([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
      });
      ++done;
    });
  }
  queue.WaitUntilIdle();
  // Four first-wave tasks each post one more, so 4 + 4 = 8.
  EXPECT_EQ(done.load(), 8);
  queue.WaitUntilIdle();  // An idle queue answers at once.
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
