#include "runtime/task/lazy_singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace runtime {
namespace {

std::atomic<int> g_constructions{0};

struct SlowToBuild {
  SlowToBuild() {
    ++g_constructions;
    // Long enough that the other first callers arrive while this one is still building
    // and have to wait (both the yielding and the sleeping phase).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready = true;
  }
  bool ready = false;
};

LazySingleton<SlowToBuild> g_slow;

TEST(LazySingletonTest, ConcurrentFirstCallersShareOneFullyBuiltInstance) {
  constexpr int kCallers = 8;
  std::atomic<bool> go{false};
  std::vector<SlowToBuild*> seen(kCallers, nullptr);
  std::vector<char> saw_ready(kCallers, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = g_slow.Get();
      saw_ready[i] = seen[i]->ready;
    });
  }
  go = true;
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(g_constructions, 1);
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_TRUE(saw_ready[i]);
  }
  EXPECT_EQ(g_slow.Get(), seen[0]);
}

}  // namespace
}  // namespace runtime
