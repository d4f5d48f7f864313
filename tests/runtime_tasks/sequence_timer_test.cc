#include "runtime/task/sequence_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/task/worker_pool.h"
#include "runtime_tasks/test_signal.h"

namespace runtime {
namespace {

using runtime_test::TestSignal;
using std::chrono::milliseconds;

class SequenceTimerTest : public testing::Test {
 protected:
  // Waits for a task posted behind every timer run due within `delay`: delayed tasks of one
  // runner run in due order, so anything the timer was going to do has happened by then.
  void WaitPast(milliseconds delay) {
    TestSignal fence;
    runner_->PostDelayedTask(
        FETCHKIT_HERE, [&] { fence.Set(); }, delay);
    ASSERT_TRUE(fence.Wait());
  }

  WorkerPool pool_{WorkerPool::DefaultOptions("timer_test")};
  std::shared_ptr<SequencedRunner> runner_ = SequencedRunner::Create({}, pool_.scheduler());
  std::vector<std::string> fired_;  // Written by timer tasks, read after WaitPast().
};

TEST_F(SequenceTimerTest, RestartReplacesThePendingRunAndRunsOnTheRunner) {
  SequenceTimer timer(runner_);
  bool on_runner = false;
  timer.Start(FETCHKIT_HERE, milliseconds(40), [&] { fired_.push_back("first"); });
  timer.Start(FETCHKIT_HERE, milliseconds(10), [&] {
    on_runner = runner_->RunsTasksInCurrentSequence();
    fired_.push_back("second");
  });
  EXPECT_TRUE(timer.IsRunning());
  WaitPast(milliseconds(60));
  EXPECT_EQ(fired_, std::vector<std::string>{"second"});
  EXPECT_TRUE(on_runner);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(SequenceTimerTest, StopAndDestructionCancelThePendingRun) {
  SequenceTimer stopped(runner_);
  stopped.Start(FETCHKIT_HERE, milliseconds(10), [&] { fired_.push_back("stopped"); });
  stopped.Stop();
  EXPECT_FALSE(stopped.IsRunning());
  {
    SequenceTimer destroyed(runner_);
    destroyed.Start(FETCHKIT_HERE, milliseconds(10), [&] { fired_.push_back("destroyed"); });
  }
  WaitPast(milliseconds(30));
  EXPECT_TRUE(fired_.empty());

  // A stopped timer can be started again.
  stopped.Start(FETCHKIT_HERE, milliseconds(0), [&] { fired_.push_back("restarted"); });
  WaitPast(milliseconds(0));
  EXPECT_EQ(fired_, std::vector<std::string>{"restarted"});
}

TEST(SequenceTimerWithoutPoolTest, DoesNotLookArmedWhenItCanNeverFire) {
  SequenceTimer timer(SequencedRunner::Create({}, nullptr));
  timer.Start(FETCHKIT_HERE, milliseconds(10), [] {});
  EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
}  // namespace runtime
