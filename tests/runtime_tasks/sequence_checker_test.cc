/*
 * Checks that the sequence checker accepts use from any worker running one sequence's tasks after
 * an explicit detach. It also checks that debug builds abort when a confined object is used from
 * another thread. Without FETCHKIT_DCHECK_IS_ON, only a skipped placeholder test is built.
 */
#include "runtime/task/sequence_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"
#include "runtime_tasks/test_signal.h"

namespace runtime {
namespace {

#if defined(FETCHKIT_DCHECK_IS_ON)

using runtime_test::TestSignal;

// An object confined to a sequence, checked the way production code checks itself.
class Confined {
 public:
  void Touch() {
    FK_DCHECK_CALLED_ON_VALID_SEQUENCE(checker_);
    ++touches_;
  }
  void Detach() { FK_DETACH_FROM_SEQUENCE(checker_); }
  int touches() const { return touches_; }

 private:
  int touches_ = 0;
  FK_SEQUENCE_CHECKER(checker_);
};

TEST(SequenceCheckerTest, TasksOfOneSequenceAndAHandOverPass) {
  WorkerPool pool(WorkerPool::DefaultOptions("checker_test"));
  auto runner = SequencedRunner::Create({}, pool.scheduler());
  Confined confined;  // Bound to this thread until handed over.
  confined.Touch();
  // Detaching drops the binding to this thread, so the next Touch(), from the sequence's first
  // task, binds the checker to the sequence.
  confined.Detach();

  // The sequence's tasks may run on several workers; they all count as the same place.
  constexpr int kTasks = 200;
  TestSignal done;
  for (int i = 0; i < kTasks; ++i) {
    runner->PostTask(FETCHKIT_HERE, [&confined, &done, i] {
      confined.Touch();
      if (i == kTasks - 1) done.Set();
    });
  }
  ASSERT_TRUE(done.Wait());
  // The one extra touch comes from the test thread before the detach.
  EXPECT_EQ(confined.touches(), kTasks + 1);
}

TEST(SequenceCheckerDeathTest, UseFromAnotherThreadAborts) {
  // The threadsafe style re-executes the test program to run the death statement, the gtest choice
  // once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Confined confined;
        std::thread([&confined] { confined.Touch(); }).join();
      },
      "sequence_checker_test.cc:[0-9]+: used off the sequence it is confined to");
}

TEST(SequenceCheckerDeathTest, AThreadCheckerBindsToTheThreadOfItsFirstCheck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first check on the test thread binds the checker; the macro on the second thread then
  // fails and names the checker in its message.
  EXPECT_DEATH(
      {
        ThreadChecker checker;
        EXPECT_TRUE(checker.CalledOnValidSequence());
        std::thread([&checker] { FK_DCHECK_CALLED_ON_VALID_SEQUENCE(checker); }).join();
      },
      "used off the sequence it is confined to \\(checker\\)");
}

#else

TEST(SequenceCheckerTest, CompiledOutWithoutDchecks) {
  GTEST_SKIP() << "built without FETCHKIT_DCHECK_IS_ON";
}

#endif

}  // namespace
}  // namespace runtime
