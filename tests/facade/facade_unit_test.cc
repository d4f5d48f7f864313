// The library's classes behind its interface: resource names, the registration bridge's
// network client, and the event reporter under concurrent use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "deviceregister/shell_deviceregister.h"
#include "project/downloader/shell_downloader.h"
#include "project/downloader/shell_event_reporter.h"
#include "runtime/task/worker_pool.h"
#include "support/loopback_server.h"

namespace facade_test {
namespace {

// The cases trace the rule in the test's name: anything from "?" on is cut off, then the last path
// segment is taken, and a segment that is ".", ".." or empty yields "", the refusal marker.
TEST(ResourceFileName, TakesTheLastSegmentWithoutQueryAndRefusesNonFiles) {
  const struct {
    const char* url;
    const char* name;  // "" = refused
  } cases[] = {
      {"http://127.0.0.1/banners/one.png", "one.png"},
      {"http://127.0.0.1/banners/one.png?size=2x&v=3", "one.png"},
      {"one.png", "one.png"},
      {"http://127.0.0.1/banners/..", ""},
      {"http://127.0.0.1/banners/..?x=1", ""},
      {"http://127.0.0.1/banners/.", ""},
      {"http://127.0.0.1/banners/", ""},
      {"http://127.0.0.1/banners/?x=1", ""},
      {"", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(downloader::ResourceFileNameFromUrl(test.url), test.name) << test.url;
  }
}

// Traced from "########": copying "abcdef" with capacity 4 writes "abcd" and no terminator; "xy"
// with capacity 8 overwrites only two bytes, leaving "xycd####". The last two calls, with zero
// capacity and with a null buffer, pass when they return without a crash.
TEST(CopyToBuffer, CopiesAtMostTheCapacityWithoutTerminator) {
  char buffer[8];
  std::memset(buffer, '#', sizeof(buffer));
  downloader::CopyToBuffer("abcdef", buffer, 4);
  EXPECT_EQ(std::string(buffer, 8), "abcd####");
  downloader::CopyToBuffer("xy", buffer, 8);
  EXPECT_EQ(std::string(buffer, 8), "xycd####");
  downloader::CopyToBuffer("xy", buffer, 0);
  downloader::CopyToBuffer("xy", nullptr, 8);
}

TEST(RegistrationPost, NeverWritesBeyondTheAnnouncedCapacity) {
  testing_support::LoopbackServer server;
  ASSERT_TRUE(server.Start());
  server.AddStatus("/long", 200, std::string(2000, 'x'));
  server.AddStatus("/short", 200, R"({"ok":1})");
  const struct {
    std::string url;
    bool succeeds;
    size_t length;
  } cases[] = {
      {server.Url("/long"), true, 512},
      {server.Url("/short"), true, 8},
      {"http://127.0.0.1:1/closed", false, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    char buffer[600];
    std::memset(buffer, 'g', sizeof(buffer));
    // `length` goes in as the capacity and comes back as the byte count: the 2000-byte answer is
    // cut to 512, the 8-byte answer is reported whole, and a refused connection leaves 0.
    size_t length = 512;
    const unsigned char body[] = {1, 0, 2};
    const int32_t status = shell_deviceregister::PostRequest(test.url.c_str(), body, sizeof(body),
                                                             buffer, &length, nullptr);
    EXPECT_EQ(status == 0, test.succeeds) << status;
    EXPECT_EQ(length, test.length);
    // Bytes 512 to 599 must still hold the 'g' fill, so no case wrote past the 512 bytes it
    // announced.
    EXPECT_EQ(std::string(buffer + 512, 88), std::string(88, 'g'));
  }
  // The body went out byte for byte, zero included.
  ASSERT_FALSE(server.RequestsFor("/long").empty());
  EXPECT_EQ(server.RequestsFor("/long")[0].body, std::string("\x01\x00\x02", 3));
}

// Twenty Init calls race twenty Report calls on one reporter; the test passes when the reporter
// ends initialised and at least one event reaches the sink.
TEST(ShellEventReporter, InitMayReplaceTheReporterWhileEventsGoOut) {
  // The global pool is started before the reporter exists, and the inner scope below destroys the
  // reporter before ShutdownGlobal runs.
  runtime::WorkerPool::CreateAndStartGlobal("facade_unit_test");
  testing_support::LoopbackServer sink;
  ASSERT_TRUE(sink.Start());
  sink.AddStatus("/events", 200, "{}");
  const std::string url = sink.Url("/events");
  const downloader::ShellEventReporterInitInfo info{
      "2020", "1.0.0", "stable", "1", "2", "guid", "rom", true, url.c_str(), false, "", ""};
  {
    downloader::ShellEventReporter reporter;
    reporter.Init(&info);
    std::thread configure([&] {
      for (int i = 0; i < 20; ++i) reporter.Init(&info);
    });
    std::thread report([&] {
      for (int i = 0; i < 20; ++i) reporter.Report("race_event", R"({"i":1})", 0);
    });
    configure.join();
    report.join();
    EXPECT_TRUE(reporter.IsInited());
    EXPECT_TRUE(sink.WaitForRequests("/events", 1));
  }
  runtime::WorkerPool::ShutdownGlobal();
}

}  // namespace
}  // namespace facade_test
