/*
 * Tests WorkerPool and its TaskScheduler: shutdown while the only worker is busy, workers that end
 * when idle and return on demand, and replacing and shutting down the global pool. Tasks capture a
 * shared_ptr so use_count shows whether dropped or refused tasks were destroyed. TestSignal pairs
 * hold a worker inside a task so that later posts are still queued at the moment under test.
 */
#include "runtime/task/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "runtime/task/internal/task_scheduler.h"
#include "runtime/task/post_task.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime_tasks/test_signal.h"

namespace runtime {
namespace {

using runtime_test::TestSignal;
using runtime_test::WaitUntil;
using std::chrono::milliseconds;

// Skip-on-shutdown work that has not started when shutdown begins is dropped; queued
// block-shutdown work runs before shutdown returns.
constexpr TaskTraits kSkip{TaskPriority::kUserVisible, ShutdownBehavior::kSkipOnShutdown};
constexpr TaskTraits kBlock{TaskPriority::kBestEffort, ShutdownBehavior::kBlockShutdown};

// A single worker makes one held task block everything else posted to the pool.
TaskScheduler::Options OneThread(TimeDelta idle_timeout = std::chrono::seconds(30)) {
  TaskScheduler::Options options;
  options.name = "pool_test";
  options.max_threads = 1;
  options.idle_timeout = idle_timeout;
  return options;
}

// With the only worker held by a running task, everything else is still queued when
// shutdown begins; shutdown must finish the running task, run the queued block-shutdown
// work, drop the rest, and discard later posts, all without leaking what tasks captured.
TEST(WorkerPoolTest, ShutdownRunsBlockingWorkAndDropsTheRest) {
  WorkerPool pool(OneThread());
  auto skip_runner = SequencedRunner::Create(kSkip, pool.scheduler());
  auto block_runner = SequencedRunner::Create(kBlock, pool.scheduler());
  auto captured = std::make_shared<int>(0);

  TestSignal holding;
  TestSignal release;
  std::atomic<bool> running_task_finished{false};
  ASSERT_TRUE(pool.scheduler()->PostTask(FETCHKIT_HERE, kSkip, [&] {
    holding.Set();
    release.Wait();
    running_task_finished = true;
  }));
  // From here the only worker is busy, so every post below stays queued.
  ASSERT_TRUE(holding.Wait());

  std::atomic<int> block_ran{0};
  std::atomic<int> skip_ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(block_runner->PostTask(FETCHKIT_HERE, [&, captured] { ++block_ran; }));
    ASSERT_TRUE(pool.scheduler()->PostTask(FETCHKIT_HERE, kBlock, [&, captured] { ++block_ran; }));
    ASSERT_TRUE(skip_runner->PostTask(FETCHKIT_HERE, [&, captured] { ++skip_ran; }));
    ASSERT_TRUE(pool.scheduler()->PostTask(FETCHKIT_HERE, kSkip, [&, captured] { ++skip_ran; }));
    ASSERT_TRUE(block_runner->PostDelayedTask(
        FETCHKIT_HERE, [&, captured] { ++block_ran; }, std::chrono::hours(1)));
  }

  std::thread shutdown([&] { pool.Shutdown(); });
  // Releasing only after shutdown has begun ensures all fifteen posts are still queued when it
  // does.
  ASSERT_TRUE(WaitUntil([&] { return pool.scheduler()->IsShuttingDown(); }));
  release.Set();
  shutdown.join();

  EXPECT_TRUE(running_task_finished);
  // Six is three block_runner posts plus three direct kBlock posts; the three one-hour delayed
  // posts never come due.
  EXPECT_EQ(block_ran, 6) << "queued block-shutdown tasks run; delayed ones not yet due do not";
  EXPECT_EQ(skip_ran, 0);
  EXPECT_EQ(captured.use_count(), 1) << "dropped tasks must be destroyed";

  // Once shut down, posts fail and their tasks are destroyed without running.
  EXPECT_FALSE(block_runner->PostTask(FETCHKIT_HERE, [&, captured] { ++block_ran; }));
  EXPECT_FALSE(pool.scheduler()->PostTask(FETCHKIT_HERE, kBlock, [&, captured] { ++block_ran; }));
  EXPECT_EQ(block_ran, 6);
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(WorkerPoolTest, IdleWorkersEndAndNewOnesStartOnDemand) {
  WorkerPool pool(OneThread(milliseconds(20)));
  for (int round = 0; round < 2; ++round) {
    TestSignal ran;
    ASSERT_TRUE(pool.scheduler()->PostTask(FETCHKIT_HERE, kSkip, [&] { ran.Set(); }));
    ASSERT_TRUE(ran.Wait());
    // With a 20 ms idle timeout the worker exits after the task, and the second round checks that
    // a new post starts a fresh one.
    EXPECT_TRUE(WaitUntil([&] { return pool.scheduler()->WorkerCountForTesting() == 0; }));
  }
}

TEST(WorkerPoolTest, ReplacingTheGlobalPoolRetiresItsRunners) {
  WorkerPool::CreateAndStartGlobal("first_pool");
  auto old_runner = SequencedRunner::Create(kSkip);
  auto old_blocking_runner = SequencedRunner::Create(kBlock);
  TestSignal old_ran;
  ASSERT_TRUE(old_runner->PostTask(FETCHKIT_HERE, [&] { old_ran.Set(); }));
  ASSERT_TRUE(old_ran.Wait());

  // Block the old pool's blocking runner so its next task is still queued at replacement.
  TestSignal holding;
  TestSignal release;
  std::atomic<bool> queued_block_ran{false};
  ASSERT_TRUE(old_blocking_runner->PostTask(FETCHKIT_HERE, [&] {
    holding.Set();
    release.Wait();
  }));
  ASSERT_TRUE(old_blocking_runner->PostTask(FETCHKIT_HERE, [&] { queued_block_ran = true; }));
  ASSERT_TRUE(holding.Wait());
  std::thread replace([] { WorkerPool::CreateAndStartGlobal("second_pool"); });
  // Once the old runner refuses posts, the old pool is shutting down while its blocking runner is
  // still held.
  ASSERT_TRUE(WaitUntil([&] { return !old_runner->PostTask(FETCHKIT_HERE, [] {}); }));
  release.Set();
  // The replacement finishes only after the old pool's queued block-shutdown task has run.
  replace.join();
  EXPECT_TRUE(queued_block_ran) << "the old pool finishes its block-shutdown work first";

  auto captured = std::make_shared<int>(0);
  EXPECT_FALSE(old_runner->PostTask(FETCHKIT_HERE, [captured] {}));
  EXPECT_EQ(captured.use_count(), 1);

  TestSignal new_ran;
  TestSignal pool_task_ran;
  // Runners created from traits alone now post to the second pool.
  EXPECT_TRUE(SequencedRunner::Create(kSkip)->PostTask(FETCHKIT_HERE, [&] { new_ran.Set(); }));
  EXPECT_TRUE(PostPoolTask(FETCHKIT_HERE, kBlock, [&] { pool_task_ran.Set(); }));
  EXPECT_TRUE(new_ran.Wait());
  EXPECT_TRUE(pool_task_ran.Wait());

  WorkerPool::ShutdownGlobal();
  // After the global shutdown, both the free post and new runners refuse work.
  EXPECT_FALSE(PostPoolTask(FETCHKIT_HERE, kBlock, [captured] {}));
  EXPECT_FALSE(SequencedRunner::Create(kSkip)->PostTask(FETCHKIT_HERE, [captured] {}));
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace runtime
