// Analytics events that meet a collection server which is down: retried within the run,
// kept on disk across runs, replayed once, in order, with their original bodies.
#include <gtest/gtest.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_shell/data_reporter/event_outbox.h"
#include "app_shell/data_reporter/event_spool.h"
#include "app_shell/data_reporter/tulmo_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/task/worker_pool.h"
#include "shell_config/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_temp_dir.h"
#include "support/wait_until.h"

// The process environment, read when building the children's environment so that they keep every
// variable of this test process except XDG_DATA_HOME.
extern char** environ;

namespace app_shell {
namespace {

namespace fs = std::filesystem;

using testing_support::WaitUntil;

// A port on which nothing listens until a FixedPortSink takes it.
int UnusedPort() {
  // Started only to learn a free port number; probe is a local, so it goes away when this function
  // returns, and only the number is kept.
  testing_support::LoopbackServer probe;
  // A probe that fails to start yields 1 as the port.
  return probe.Start() ? probe.port() : 1;
}

// A collection server on a given port, so that it can come up where a reporter already
// sends. Records every body in arrival order.
class FixedPortSink {
 public:
  // Only stores the port; nothing is bound or served until Start().
  explicit FixedPortSink(int port) : port_(port) {}
  // The server is stopped before the join because listen_after_bind() keeps its thread busy until
  // stop(); joinable() covers a Start() that failed to bind and so made no thread.
  ~FixedPortSink() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool Start() {
    // Registered before binding so that no request can arrive without a handler. httplib runs
    // handlers on its own threads while the test reads Bodies() on the test thread, hence the lock
    // around the append.
    server_.Post("/v1/json", [this](const httplib::Request& request, httplib::Response& answer) {
      std::lock_guard<std::mutex> guard(lock_);
      bodies_.push_back(request.body);
      answer.set_content("ok", "text/plain");
    });
    // Fails if something else took the port since UnusedPort(); Start() then returns false and
    // makes no thread.
    if (!server_.bind_to_port("127.0.0.1", port_)) return false;
    // listen_after_bind() blocks until stop(), so it gets its own thread, which the destructor
    // joins.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Returns only once the server says it is running, so a reporter retrying on this port meets
    // it; a timeout in WaitUntil makes Start() fail.
    return WaitUntil([this] { return server_.is_running(); });
  }

  // Returns a copy taken under the lock, so callers can walk it while more requests keep arriving.
  std::vector<std::string> Bodies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bodies_;
  }
  // Expects every body to be a JSON envelope and takes only the first event's name from each, so
  // the tests count one name per request; a body that is not JSON makes parse throw.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const std::string& body : Bodies()) {
      names.push_back(nlohmann::json::parse(body)["events"][0]["event"].get<std::string>());
    }
    return names;
  }

 private:
  const int port_;
  httplib::Server server_;
  std::thread thread_;
  // Mutable so that the const Bodies() can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> bodies_;
};

// Lists only files ending in ".event", in whatever order the directory gives; a folder that does
// not exist yet gives an empty list instead of a throw from directory_iterator.
std::vector<fs::path> EventFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".event") files.push_back(entry.path());
  }
  return files;
}

// Each test gets its own worker pool, retry delays of 20 ms growing to at most 80 ms, and a spool
// folder inside its own temporary folder.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is started before any reporter exists, and shut down in TearDown after every
    // reporter of the test is gone.
    runtime::WorkerPool::CreateAndStartGlobal("spool_test");
    DeliveryOptions options;
    options.first_retry_delay = std::chrono::milliseconds(20);
    options.max_retry_delay = std::chrono::milliseconds(80);
    options.spool_dir = runtime::FilePath(spool_dir_.string());
    SetDeliveryOptionsForTesting(options);
  }
  void TearDown() override {
    runtime::WorkerPool::ShutdownGlobal();
    // Restores the default delivery options so that the short delays and the temporary spool
    // folder do not reach the next test.
    SetDeliveryOptionsForTesting(DeliveryOptions());
  }

  // Reads the options SetUp installed and changes only max_attempts, so the delays and spool
  // folder stay.
  void SetMaxAttempts(int attempts) {
    DeliveryOptions options = CurrentDeliveryOptions();
    options.max_attempts = attempts;
    SetDeliveryOptionsForTesting(options);
  }

  std::unique_ptr<TulmoReporter> MakeReporter() {
    // Every reporter posts to url_, where nothing listens until a test starts a FixedPortSink on
    // port_.
    return std::make_unique<TulmoReporter>("1001", url_, "beta", "ab", "", &config_);
  }

  // Reports `count` events whose params carry the time they were reported.
  std::vector<std::string> ReportTimedEvents(TulmoReporter& reporter, int count) {
    std::vector<std::string> times;
    for (int i = 0; i < count; ++i) {
      // Adding i keeps the values distinct and increasing even when the clock does not move
      // between two iterations: a clock count of T for each of three iterations gives T, T+1 and
      // T+2.
      times.push_back(
          std::to_string(std::chrono::system_clock::now().time_since_epoch().count() + i));
      reporter.ReportEvent("event_" + std::to_string(i),
                           nlohmann::json({{"time", times.back()}}).dump());
    }
    return times;
  }

  // Declared before spool_dir_ and port_ before url_, because members are initialised in
  // declaration order and each later one reads the earlier.
  testing_support::ScopedTempDir temp_;
  const fs::path spool_dir_ = temp_.path() / "spool";
  const int port_ = UnusedPort();
  const std::string url_ = "http://127.0.0.1:" + std::to_string(port_) + "/v1/json";
  // Built from the default configuration with apply_environment off, so variables of the test
  // process do not change it.
  ShellConfig config_{kDefaultShellConfigJson, /*apply_environment=*/false};
};

TEST_F(SpoolTest, SinkDownThenUpWithinTheRunDeliversEveryEventInOrder) {
  testing_support::LogCapture log;
  auto reporter = MakeReporter();
  ReportTimedEvents(*reporter, 5);
  // Waits for the log of a failed attempt, proving the first send met the down server before the
  // sink comes up.
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("http reporter is success:0"); }));

  // Takes the very port the reporter is already retrying on.
  FixedPortSink sink(port_);
  ASSERT_TRUE(sink.Start());
  // The outbox turns idle only once the retries have delivered everything.
  ASSERT_TRUE(WaitUntil([&] { return reporter->outbox()->idle(); }));
  EXPECT_EQ(sink.Names(),
            (std::vector<std::string>{"event_0", "event_1", "event_2", "event_3", "event_4"}));
  // The server came back within the run, so nothing is left pending and nothing went to disk.
  EXPECT_EQ(reporter->pending_limit()->pending(), 0u);
  EXPECT_TRUE(EventFiles(spool_dir_).empty());
}

TEST_F(SpoolTest, SinkDownForAWholeRunIsCaughtUpOnceByTheNextRun) {
  constexpr int kEvents = 12;
  // Lowers max_attempts to 2 for this test only; the rest of SetUp's options stay.
  SetMaxAttempts(2);
  std::vector<std::string> times;
  {
    auto first_run = MakeReporter();
    times = ReportTimedEvents(*first_run, kEvents);
  }  // Gone with the sink still down: what waits goes to disk.

  const std::vector<fs::path> spooled = EventFiles(spool_dir_);
  // One spool file per reported event.
  EXPECT_EQ(spooled.size(), static_cast<size_t>(kEvents));
  struct stat info;
  ASSERT_EQ(::stat(spool_dir_.c_str(), &info), 0);
  // Only the permission bits are compared: the folder must be 0700 and each file 0600, owner-only
  // access.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const fs::path& file : spooled) {
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }

  FixedPortSink sink(port_);
  ASSERT_TRUE(sink.Start());
  // A second reporter with the same URL and spool folder stands for the next run of the
  // application.
  auto second_run = MakeReporter();
  second_run->ReportEvent("second_run", "{}");
  // 12 replayed bodies plus the new event's one; waiting for idle afterwards lets any extra send
  // show up in the size check below.
  ASSERT_TRUE(WaitUntil([&] { return sink.Bodies().size() >= kEvents + 1u; }));
  ASSERT_TRUE(WaitUntil([&] { return second_run->outbox()->idle(); }));

  const std::vector<std::string> bodies = sink.Bodies();
  ASSERT_EQ(bodies.size(), kEvents + 1u);
  // The replayed events keep their original order and their original params, including the time
  // recorded when they were first reported.
  for (int i = 0; i < kEvents; ++i) {
    const nlohmann::json envelope = nlohmann::json::parse(bodies[i]);
    EXPECT_EQ(envelope["events"][0]["event"], "event_" + std::to_string(i));
    EXPECT_EQ(nlohmann::json::parse(envelope["events"][0]["params"].get<std::string>())["time"],
              times[i]);
  }
  // The second run's own event comes after everything replayed.
  EXPECT_EQ(sink.Names().back(), "second_run");
  EXPECT_TRUE(EventFiles(spool_dir_).empty());
  std::printf("[ spool ] sent %d, spooled %zu, delivered %zu\n", kEvents, spooled.size(),
              bodies.size() - 1);
}

// The body is 100 'x' followed by i, so body.substr(100) gives back the index; created_us and
// order grow with i, marking older events.
SpooledEvent MakeEvent(int i, const std::string& owner) {
  SpooledEvent event;
  event.owner_url = owner;
  event.url = owner;
  event.body = std::string(100, 'x') + std::to_string(i);
  event.created_us = 1700000000000000 + i;
  event.order = static_cast<uint64_t>(i);
  return event;
}

TEST_F(SpoolTest, CapDropsTheOldestEventsFirst) {
  // Events 0 to 5 differ only in a single digit, so each is taken to encode to `one` bytes; a cap
  // of three and a half events holds three, not four.
  const size_t one = EventSpool::Encode(MakeEvent(0, "u")).size();
  const EventSpool spool(runtime::FilePath(spool_dir_.string()), 3 * one + one / 2);
  std::vector<SpooledEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back(MakeEvent(i, "u"));
  // Five events against room for three: the oldest two are dropped, keeping 2, 3 and 4. Writing 5
  // next drops 2, which leaves the 3, 4 and 5 checked below.
  EXPECT_EQ(spool.Write(events), 3u);
  EXPECT_EQ(spool.Write({MakeEvent(5, "u")}), 1u);

  const auto claim = spool.ClaimFor("u");
  ASSERT_TRUE(claim.has_value());
  std::vector<std::string> kept;
  for (const SpooledEvent& event : claim->events) kept.push_back(event.body.substr(100));
  EXPECT_EQ(kept, (std::vector<std::string>{"3", "4", "5"}));
}

TEST_F(SpoolTest, UnreadableFilesAreRemovedAndTheRestStillReplays) {
  const EventSpool spool(runtime::FilePath(spool_dir_.string()), EventSpool::kDefaultMaxBytes);
  ASSERT_EQ(spool.Write({MakeEvent(1, "u"), MakeEvent(2, "other")}), 2u);
  const std::string good = EventSpool::Encode(MakeEvent(3, "u"));
  // Five broken files: arbitrary bytes, an empty file, a good encoding under a different header
  // line, the first half of a good encoding, and the right header with a field of the wrong type.
  const std::pair<const char*, std::string> bad[] = {
      {"0-garbage", "\x01\x02 not an event at all"},
      {"1-empty", ""},
      {"2-version", "fetchkit-event-spool 2\n" + good.substr(good.find('\n') + 1)},
      {"3-cut", good.substr(0, good.size() / 2)},
      {"4-fields", "fetchkit-event-spool 1\n{\"body\":5}\n"},
  };
  for (const auto& [name, contents] : bad) {
    // Written straight into the spool folder with the ".event" extension, next to the files
    // Write() created, so the spool sees them.
    std::ofstream(spool_dir_ / (std::string(name) + ".event"), std::ios::binary) << contents;
  }

  // Only event 1 belongs to "u"; the broken files are removed during the claim and the "other"
  // owner's file is left alone.
  const auto claim = spool.ClaimFor("u");
  ASSERT_TRUE(claim.has_value());
  ASSERT_EQ(claim->events.size(), 1u);
  EXPECT_EQ(claim->events[0].body, MakeEvent(1, "u").body);
  EXPECT_EQ(EventFiles(spool_dir_).size(), 2u);  // Ours and the other reporter's.
}

TEST_F(SpoolTest, OnlyOneHolderReplaysAtATime) {
  const EventSpool spool(runtime::FilePath(spool_dir_.string()), EventSpool::kDefaultMaxBytes);
  ASSERT_EQ(spool.Write({MakeEvent(1, "u")}), 1u);
  auto first = spool.ClaimFor("u");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->events.size(), 1u);
  // While `first` holds its claim, a second claim for the same owner gets nothing; releasing it
  // makes the next claim succeed.
  EXPECT_FALSE(spool.ClaimFor("u").has_value());
  first.reset();
  EXPECT_TRUE(spool.ClaimFor("u").has_value());
}

// Two runs of the application at once, as real processes sharing the user's data folder.
TEST_F(SpoolTest, TwoProcessesAtOnceSendEverySpooledEventExactlyOnce) {
  // 20 events spooled before the children start, and 5 own events from each child, so 30 distinct
  // names are expected.
  constexpr int kSpooled = 20;
  constexpr int kOwn = 5;
  const fs::path data = temp_.path() / "data";
  // The folder the children use once XDG_DATA_HOME points at `data`; the final check reads the
  // same path.
  const EventSpool spool(runtime::FilePath((data / "fetchkit" / "event_spool").string()),
                         EventSpool::kDefaultMaxBytes);
  std::vector<SpooledEvent> seeded;
  for (int i = 0; i < kSpooled; ++i) {
    SpooledEvent event = MakeEvent(i, url_);
    // Each body becomes an envelope naming spooled_<i>, so sink.Names() can read the replayed
    // events.
    event.body = nlohmann::json({{"events", {{{"event", "spooled_" + std::to_string(i)}}}}}).dump();
    seeded.push_back(event);
  }
  ASSERT_EQ(spool.Write(seeded), static_cast<size_t>(kSpooled));

  FixedPortSink sink(port_);
  ASSERT_TRUE(sink.Start());
  // XDG_DATA_HOME comes first and every inherited XDG_DATA_HOME entry is skipped; rfind(prefix, 0)
  // == 0 is a starts-with test.
  std::vector<std::string> environment = {"XDG_DATA_HOME=" + data.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("XDG_DATA_HOME=", 0) != 0) environment.push_back(*entry);
  }
  std::vector<char*> envp;
  // envp points into `environment`, whose strings must stay alive until both spawns are done.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<pid_t> children;
  for (const char* prefix : {"a", "b"}) {
    // Each child gets the sink's URL, its own prefix ("a" or "b") and kOwn, so its events are
    // named a_0 to a_4 or b_0 to b_4.
    std::vector<std::string> args = {SPOOL_CHILD_PATH, url_, prefix, std::to_string(kOwn)};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns 0 on success and an error number otherwise.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child exits 0 only if its outbox went idle within its 60-second limit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // 30 distinct names, each seen exactly once, means no spooled event was replayed by both
  // processes and none was lost.
  std::map<std::string, int> seen;
  for (const std::string& name : sink.Names()) ++seen[name];
  EXPECT_EQ(seen.size(), static_cast<size_t>(kSpooled + 2 * kOwn));
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  std::vector<std::string> replayed;
  for (const std::string& name : sink.Names()) {
    if (name.rfind("spooled_", 0) == 0) replayed.push_back(name);
  }
  // The replayed names, in arrival order, must be spooled_0, spooled_1 and so on, with no gap and
  // no swap.
  for (int i = 0; i < static_cast<int>(replayed.size()); ++i) {
    EXPECT_EQ(replayed[i], "spooled_" + std::to_string(i));
  }
  // Every spooled file was used up by one child or the other.
  EXPECT_TRUE(EventFiles(data / "fetchkit" / "event_spool").empty());
}

}  // namespace
}  // namespace app_shell
