#include "runtime/task/weak_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"
#include "runtime_tasks/test_signal.h"

namespace runtime {
namespace {

using runtime_test::TestSignal;
using runtime_test::WaitUntil;

// An owner in the documented shape: invalidates first thing, factory as the last member.
class Recorder {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  ~Recorder() {
    weak_factory_.InvalidateWeakRefs();
    destroyed_ = true;
  }

  void Record(std::string entry) { log_->push_back(std::move(entry)); }
  bool destroyed() const { return destroyed_; }
  WeakRef<Recorder> GetWeakRef() const { return weak_factory_.GetWeakRef(); }

 private:
  std::vector<std::string>* log_;
  std::atomic<bool> destroyed_{false};
  WeakRefFactory<Recorder> weak_factory_{this};
};

class WeakRefTest : public testing::Test {
 protected:
  // Runs everything posted so far on runner_ before returning.
  void Flush() {
    TestSignal flushed;
    runner_->PostTask(FETCHKIT_HERE, [&] { flushed.Set(); });
    ASSERT_TRUE(flushed.Wait());
  }

  WorkerPool pool_{WorkerPool::DefaultOptions("weak_ref_test")};
  std::shared_ptr<SequencedRunner> runner_ = SequencedRunner::Create({}, pool_.scheduler());
  std::vector<std::string> log_;
};

TEST_F(WeakRefTest, BoundTasksRunWhileTheOwnerLivesAndDoNothingAfter) {
  auto recorder = std::make_unique<Recorder>(&log_);
  runner_->PostTask(FETCHKIT_HERE,
                    BindWeak(recorder->GetWeakRef(), &Recorder::Record, std::string("method")));
  runner_->PostTask(FETCHKIT_HERE, BindWeak(recorder->GetWeakRef(),
                                            [](Recorder* self) { self->Record("lambda"); }));
  Flush();
  EXPECT_EQ(log_, (std::vector<std::string>{"method", "lambda"}));

  // Queued behind a blocker, then the owner goes away before they get to run.
  TestSignal release;
  runner_->PostTask(FETCHKIT_HERE, [&] { release.Wait(); });
  runner_->PostTask(FETCHKIT_HERE,
                    BindWeak(recorder->GetWeakRef(), &Recorder::Record, std::string("late")));
  WeakRef<Recorder> weak = recorder->GetWeakRef();
  recorder.reset();
  EXPECT_EQ(weak.get(), nullptr);
  release.Set();
  Flush();
  EXPECT_EQ(log_.size(), 2u);
}

// The host destroys owners on its own thread while their tasks run on the pool: the
// destruction must wait for a bound call already in progress.
TEST_F(WeakRefTest, DestructionOnAnotherThreadWaitsForARunningBoundCall) {
  auto recorder = std::make_unique<Recorder>(&log_);
  WeakRef<Recorder> weak = recorder->GetWeakRef();
  TestSignal started;
  TestSignal finish;
  std::atomic<bool> saw_destroyed{false};
  runner_->PostTask(FETCHKIT_HERE, BindWeak(weak, [&](Recorder* self) {
                      started.Set();
                      finish.Wait();
                      saw_destroyed = self->destroyed();
                    }));
  ASSERT_TRUE(started.Wait());
  std::thread destroyer([&] { recorder.reset(); });
  // Invalidation has begun once the ref reads null; the destructor is now waiting.
  ASSERT_TRUE(WaitUntil([&] { return weak.get() == nullptr; }));
  finish.Set();
  destroyer.join();
  EXPECT_FALSE(saw_destroyed);
}

TEST_F(WeakRefTest, OwnerMayDestroyItselfFromItsOwnBoundCall) {
  auto* recorder = new Recorder(&log_);
  WeakRef<Recorder> weak = recorder->GetWeakRef();
  runner_->PostTask(FETCHKIT_HERE, BindWeak(weak, [](Recorder* self) { delete self; }));
  Flush();
  EXPECT_EQ(weak.get(), nullptr);
}

TEST(WeakRefConversionTest, DerivedRefConvertsToBase) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {
    WeakRefFactory<Derived> weak_factory{this};
  };
  Derived derived;
  WeakRef<Base> base = derived.weak_factory.GetWeakRef();
  EXPECT_EQ(base.get(), &derived);
  derived.weak_factory.InvalidateWeakRefs();
  EXPECT_FALSE(base);
  EXPECT_FALSE(base.Pin());
}

}  // namespace
}  // namespace runtime
