/*
 * Exercises SequencedRunner against a real WorkerPool. Tasks from many threads keep each poster's
 * order and never overlap, and delayed tasks run in due order and never early. Delayed posts
 * arriving during the wait are all run, and a posted task outlives the last runner reference. A
 * runner with no scheduler refuses posts and destroys their tasks.
 */
#include "runtime/task/sequenced_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/task/worker_pool.h"
#include "runtime_tasks/test_signal.h"

namespace runtime {
namespace {

using runtime_test::TestSignal;
using std::chrono::milliseconds;

class SequencedRunnerTest : public testing::Test {
 protected:
  WorkerPool pool_{WorkerPool::DefaultOptions("runner_test")};
};

TEST_F(SequencedRunnerTest, TasksFromManyPostersKeepEachPostersOrderAndNeverOverlap) {
  constexpr int kPosters = 4;
  constexpr int kTasksPerPoster = 2000;
  auto runner = SequencedRunner::Create({}, pool_.scheduler());

  // Only the runner's own tasks touch these, so plain fields suffice if tasks never overlap
  // (TSan checks that claim too).
  std::vector<int> last_seen(kPosters, -1);
  int out_of_order = 0;
  int outside_sequence = 0;
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  TestSignal all_ran;
  int remaining = kPosters * kTasksPerPoster;

  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kTasksPerPoster; ++i) {
        runner->PostTask(FETCHKIT_HERE, [&, poster, i] {
          // exchange returns the previous value, so a second task entering before the first clears
          // the flag sets overlapped.
          if (inside.exchange(true)) overlapped = true;
          if (!runner->RunsTasksInCurrentSequence()) ++outside_sequence;
          // Each poster's indices start at 0 and rise by one, so any gap or repeat against the
          // last seen index counts as out of order.
          if (i != last_seen[poster] + 1) ++out_of_order;
          last_seen[poster] = i;
          inside = false;
          // remaining is a plain int because only sequence tasks decrement it; the task that
          // brings it to zero wakes the test thread.
          if (--remaining == 0) all_ran.Set();
        });
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(all_ran.Wait());
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(outside_sequence, 0);
  // The test thread itself is not running a task of the sequence.
  EXPECT_FALSE(runner->RunsTasksInCurrentSequence());
}

TEST_F(SequencedRunnerTest, DelayedTasksRunByDueTimeAndNeverEarly) {
  auto runner = SequencedRunner::Create({}, pool_.scheduler());
  struct Case {
    int id;
    milliseconds delay;
  };
  // Posted in this order; due in the order of the delays. An undelayed post joins at once.
  const std::vector<Case> cases = {
      {3, milliseconds(90)}, {1, milliseconds(30)}, {2, milliseconds(60)}, {0, milliseconds(0)}};
  std::vector<int> order;
  std::vector<int> early;
  TestSignal done;
  for (const Case& c : cases) {
    const auto posted = std::chrono::steady_clock::now();
    runner->PostDelayedTask(
        FETCHKIT_HERE,
        [&, c, posted] {
          // A task counts as early if less than its delay has passed since just before its post.
          if (std::chrono::steady_clock::now() - posted < c.delay) early.push_back(c.id);
          order.push_back(c.id);
          if (order.size() == cases.size()) done.Set();
        },
        c.delay);
  }
  ASSERT_TRUE(done.Wait());
  // Posted as 3, 1, 2, 0, they must come out sorted by delay.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(early.empty());
}

// The delay thread sleeps until the earliest due time while other threads keep adding
// delayed posts; growing the queue under it must not disturb the wait (ASan checks this).
TEST_F(SequencedRunnerTest, DelayedPostsArrivingDuringTheWaitAreAllRun) {
  auto runner = SequencedRunner::Create({}, pool_.scheduler());
  constexpr int kPosters = 4;
  constexpr int kPostsEach = 500;
  std::atomic<int> remaining{kPosters * kPostsEach};
  TestSignal done;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPostsEach; ++i) {
        // Delays fall between 20 and 99 ms and interleave across posters; for example i = 3, p = 1
        // gives 20 + (21 + 13) % 80 = 54 ms.
        runner->PostDelayedTask(
            FETCHKIT_HERE,
            [&] {
              if (--remaining == 0) done.Set();
            },
            milliseconds(20 + (i * 7 + p * 13) % 80));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_TRUE(done.Wait());
}

TEST_F(SequencedRunnerTest, PostedTaskRunsAfterEveryHolderLetsGo) {
  auto runner = SequencedRunner::Create({}, pool_.scheduler());
  TestSignal ran;
  runner->PostDelayedTask(
      FETCHKIT_HERE, [&] { ran.Set(); }, milliseconds(10));
  // Dropping the only reference before the 10 ms delay passes must not cancel the queued task.
  runner.reset();
  EXPECT_TRUE(ran.Wait());
}

TEST(SequencedRunnerWithoutPoolTest, PostsAreDiscarded) {
  auto runner = SequencedRunner::Create({}, nullptr);
  auto captured = std::make_shared<int>(0);
  EXPECT_FALSE(runner->PostTask(FETCHKIT_HERE, [captured] {}));
  EXPECT_FALSE(runner->PostDelayedTask(
      FETCHKIT_HERE, [captured] {}, milliseconds(5)));
  // A refused post must destroy the task at once, taking its copy of captured with it.
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace runtime
