// One million tiny tasks through one sequence, timed from the first post until the last task
// has run: our SequencedRunner against an asio strand with as many threads as our pool.
// Rounds alternate between the two and the median of each is reported.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/task/internal/task_scheduler.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/worker_pool.h"

namespace {

constexpr int kPosts = 1'000'000;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double TimeSequencedRunner(runtime::SequencedRunner& runner) {
  int ran = 0;  // Touched only by the runner's tasks, which never overlap.
  std::promise<void> last_ran;
  std::future<void> done = last_ran.get_future();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    runner.PostTask(FETCHKIT_HERE, [&ran, &last_ran] {
      if (++ran == kPosts) last_ran.set_value();
    });
  }
  done.wait();
  return Milliseconds(Clock::now() - start);
}

double TimeAsioStrand(boost::asio::io_context& context) {
  auto strand = boost::asio::make_strand(context);
  int ran = 0;
  std::promise<void> last_ran;
  std::future<void> done = last_ran.get_future();
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kPosts; ++i) {
    boost::asio::post(strand, [&ran, &last_ran] {
      if (++ran == kPosts) last_ran.set_value();
    });
  }
  done.wait();
  return Milliseconds(Clock::now() - start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const runtime::TaskScheduler::Options options = runtime::WorkerPool::DefaultOptions("bench");
  runtime::WorkerPool pool(options);
  auto runner = runtime::SequencedRunner::Create({}, pool.scheduler());

  boost::asio::io_context context;
  auto work = boost::asio::make_work_guard(context);
  std::vector<std::thread> asio_threads;
  for (std::size_t i = 0; i < options.max_threads; ++i) {
    asio_threads.emplace_back([&context] { context.run(); });
  }

  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(TimeSequencedRunner(*runner));
    theirs.push_back(TimeAsioStrand(context));
  }
  work.reset();
  for (std::thread& thread : asio_threads) thread.join();
  pool.Shutdown();

  const double x = Median(ours);
  const double y = Median(theirs);
  std::printf(
      "runtime: SequencedRunner 1M posts %.1f ms, asio strand %.1f ms, ratio %.2f (target <= "
      "1.5)\n",
      x, y, x / y);
  return 0;
}
