#include "runtime/task/once_task.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace runtime {
namespace {

// Small captures live inline, large ones on the heap; both paths must move, run once and
// release their captures right after running.
template <std::size_t kPadding>
void CheckRunsOnceAndReleases() {
  auto owned = std::make_unique<int>(7);
  auto shared = std::make_shared<int>(0);
  std::array<char, kPadding> padding{};
  int seen = 0;
  OnceTask task = [owned = std::move(owned), shared, padding, &seen] {
    seen = *owned + padding[0];
  };
  OnceTask moved = std::move(task);
  EXPECT_FALSE(task);  // A moved-from task is empty by contract.
  ASSERT_TRUE(moved);
  EXPECT_EQ(shared.use_count(), 2);

  std::move(moved).Run();
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(moved);
  EXPECT_EQ(shared.use_count(), 1) << "captures must be released once the task has run";
  std::move(moved).Run();  // An empty task does nothing.
}

TEST(OnceTaskTest, InlineCallableRunsOnceAndReleasesCaptures) { CheckRunsOnceAndReleases<1>(); }

TEST(OnceTaskTest, LargeCallableRunsOnceAndReleasesCaptures) { CheckRunsOnceAndReleases<256>(); }

TEST(OnceTaskTest, ResetAndAssignmentDestroyWithoutRunning) {
  auto shared = std::make_shared<int>(0);
  bool ran = false;
  OnceTask task = [shared, &ran] { ran = true; };
  task = OnceTask([] {});
  EXPECT_EQ(shared.use_count(), 1);
  OnceTask other = [shared, &ran] { ran = true; };
  other.Reset();
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace runtime
