/*
 * Tests the machine GUID built from four machine facts: a uuid, a link address, a serial number
 * and a CPU model name. The parameterised cases check that the present facts are hashed in order,
 * and that each missing fact adds a WARNING line from guid_util.cc to the captured log. A threaded
 * test checks that GetMachineGuid gives one 32-character lower-hex value across concurrent and
 * repeated calls, and that it equals composing the facts read from this machine. A table checks
 * the 32-bit StringHash31 results.
 */
#include "project/guid/guid_util.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "shell_config/log_capture.h"

namespace guid_util {
namespace {

using testing_support::LogCapture;

// Sample facts for the parameterised cases; only their bytes matter to the expected digests.
constexpr char kUuid[] = "564D1A2B-0000-4C3D-8E9F-0123456789AB";
constexpr char kMac[] = "3c:22:fb:01:02:03";
constexpr char kSerial[] = "C02XK0ABJG5J";
constexpr char kCpu[] = "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz";

struct ComposeCase {
  const char* name;
  MachineFacts facts;
  const char* expected_guid;  // MD5 of the present facts, concatenated
  std::vector<const char*> expected_warnings;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ComposeCase& c, std::ostream* os) { *os << c.name; }

class ComposeMachineGuidTest : public ::testing::TestWithParam<ComposeCase> {};

// The check on ":WARNING:" plus the file name only proves that some warning came from
// guid_util.cc, so each expected text is looked for on its own; with no expected warnings, any
// WARNING line fails the case.
TEST_P(ComposeMachineGuidTest, HashesTheFactsInOrder) {
  const ComposeCase& c = GetParam();
  LogCapture log;
  EXPECT_EQ(ComposeMachineGuid(c.facts), c.expected_guid);
  for (const char* warning : c.expected_warnings) {
    EXPECT_TRUE(log.Contains(std::string(":WARNING:") + "guid_util.cc")) << log.Text();
    EXPECT_TRUE(log.Contains(warning)) << log.Text();
  }
  if (c.expected_warnings.empty()) {
    EXPECT_FALSE(log.Contains(":WARNING:")) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Facts, ComposeMachineGuidTest,
    ::testing::Values(ComposeCase{"AllFacts",
                                  {kUuid, kMac, kSerial, kCpu},
                                  "2696462ab6ee2826990c252eb1052613",
                                  {}},
                      ComposeCase{"NoLinkAddress",
                                  {kUuid, "", kSerial, kCpu},
                                  "a94269cb436bb8f4e7475d453f4a4a02",
                                  {"Can't get Mac address"}},
                      ComposeCase{"NoFacts",
                                  {"", "", "", ""},
                                  "d41d8cd98f00b204e9800998ecf8427e",
                                  {"Can't get uuid", "Can't get Mac address",
                                   "Can't get serial number", "Can't get cpu model name"}}),
    [](const ::testing::TestParamInfo<ComposeCase>& info) { return std::string(info.param.name); });

// Four threads call GetMachineGuid at the same moment; all results, and a later call, must be
// equal, so concurrent first calls may not produce different values.
TEST(MachineGuid, IsStableLowerHexAndMatchesTheFactsOfThisMachine) {
  std::vector<std::string> seen(4);
  std::vector<std::thread> callers;
  for (std::string& guid : seen) callers.emplace_back([&guid] { guid = GetMachineGuid(); });
  for (std::thread& caller : callers) caller.join();

  EXPECT_EQ(seen[0].size(), 32u);
  // A value made only of 0-9 and a-f, 32 characters long, is the lower-hex form of a 16-byte
  // digest.
  EXPECT_EQ(seen[0].find_first_not_of("0123456789abcdef"), std::string::npos) << seen[0];
  for (const std::string& guid : seen) EXPECT_EQ(guid, seen[0]);
  EXPECT_EQ(GetMachineGuid(), seen[0]);
  // Reading the facts again and composing them must reproduce the value the threads saw.
  EXPECT_EQ(ComposeMachineGuid(ReadMachineFacts()), seen[0]);
}

struct HashCase {
  const char* text;
  uint32_t expected;
};

// Each step computes h = h * 31 + byte, with bytes taken as signed and the sum wrapping at 32
// bits; so "\x80" gives 0 - 128, which wraps to 2^32 - 128 = 4294967168.
TEST(StringHash31, Table) {
  const HashCase cases[] = {
      {"", 0u},
      {"ab", 3105u},          // 97 * 31 + 98
      {"abc", 96354u},        // (97 * 31 + 98) * 31 + 99
      {"\x80", 4294967168u},  // a byte of 128 counts as -128
      {"a\xff", 3006u},       // 97 * 31 - 1
      {"0123456789abcdef0123456789abcdef", 2511650128u},
  };
  for (const HashCase& c : cases) EXPECT_EQ(StringHash31(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace guid_util
