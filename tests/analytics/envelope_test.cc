// The analytics envelope, built without a network: field by field against hand-written JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>

#include "app_shell/data_reporter/downloader_reporter.h"
#include "app_shell/data_reporter/tulmo_reporter.h"
#include "app_shell/shell_config/shell_config.h"
#include "runtime/sys_info.h"
#include "shell_config/log_capture.h"

namespace app_shell {
namespace {

using testing_support::LogCapture;

// Fills in the two machine facts the envelope carries.
std::string WithMachineFacts(std::string expected) {
  // Replaces every occurrence of each marker, searching from the start again after each
  // replacement. For example, "<OS>" becomes runtime::OperatingSystemVersion() wherever it
  // appears.
  for (const auto& [marker, value] :
       {std::pair<std::string, std::string>{"<OS>", runtime::OperatingSystemVersion()},
        {"<ARCH>", runtime::OperatingSystemArchitecture()}}) {
    for (size_t at = expected.find(marker); at != std::string::npos; at = expected.find(marker)) {
      expected.replace(at, marker.size(), value);
    }
  }
  return expected;
}

class EnvelopeTest : public ::testing::Test {
 protected:
  // apply_environment is false, so variables set in the test environment cannot change the
  // expected headers.
  ShellConfig config_{kDefaultShellConfigJson, /*apply_environment=*/false};
};

// The updater header takes its app_id, app_name and app_version from the config, not from the
// "1001" passed in. web_info_id comes from the source name "Installer_web123_x.dmg" reduced to
// "web123", while the custom "guid" replaces the fixed one and user_unique_id stays "ab".
TEST_F(EnvelopeTest, UpdaterEnvelopeFieldByField) {
  TulmoReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta", "ab",
                         "Installer_web123_x.dmg", &config_);
  reporter.SetField(TulmoReporter::Field::kInstallAppName, "Video Studio");
  reporter.SetField(TulmoReporter::Field::kInstallAppVersion, "3.2.1");
  reporter.SetField(TulmoReporter::Field::kReporterVersion, "1.0.4");
  // A custom "guid" replaces the fixed one; a custom "web_info_id" never reaches the wire.
  reporter.SetCustomParams({{"guid", "override"}, {"tag", "t1"}, {"web_info_id", "never"}});

  // The envelope is compared as a string, so key order, which is alphabetical here, and the
  // absence of spaces must match exactly. params stays JSON text inside a string.
  const std::string expected = WithMachineFacts(
      R"({"events":[{"event":"shell_install_end","params":"{\"a\":\"1\"}"}],)"
      R"("header":{"app_channel":"0","app_id":"430651","app_name":"app_shell_project",)"
      R"("app_version":"1.0.0","custom":{"arch":"x64","guid":"override",)"
      R"("reporter_version":"1.0.4","system_arch":"<ARCH>","tag":"t1","web_info_id":"web123"},)"
      R"("os_name":"mac","os_version":"<OS>"},)"
      R"("user":{"device_id":3105,"user_unique_id":"ab"}})");
  EXPECT_EQ(reporter.BuildEnvelope("shell_install_end", R"({"a":"1"})"), expected);
}

// The oversea flag alone switches the header's app_id and app_name. An empty source name gives an
// empty web_info_id.
TEST_F(EnvelopeTest, OverseaUpdaterEnvelopeNamesTheOverseaApp) {
  config_.SetIsOversea(true);
  TulmoReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta", "ab", "", &config_);
  const nlohmann::json header = nlohmann::json::parse(reporter.BuildEnvelope("e", "{}"))["header"];
  EXPECT_EQ(header["app_id"], "423531");
  EXPECT_EQ(header["app_name"], "app_shell_project_oversea");
  EXPECT_EQ(header["custom"]["web_info_id"], "");
}

// The host reporter sends the constructor's app id and install id as integers. web_info_id is "b",
// taken from "a_b_c", and the guid "ab" goes into custom. reporter_version stays empty because it
// is never set.
TEST_F(EnvelopeTest, HostEnvelopeFieldByField) {
  DownloaderReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta", "ab", "7000000001",
                              "rom-5", "a_b_c");
  reporter.SetField(TulmoReporter::Field::kDeviceId, "123456789012");
  reporter.SetField(TulmoReporter::Field::kInstallAppVersion, "3.2.1");
  reporter.SetCustomParams({{"tag", "t1"}, {"web_info_id", "never"}});

  const std::string expected = WithMachineFacts(
      R"({"events":[{"event":"click_install","params":"{}"}],)"
      R"("header":{"app_channel":"beta","app_id":1001,"app_install_id":7000000001,)"
      R"("app_name":"","app_version":"3.2.1","custom":{"guid":"ab","reporter_version":"",)"
      R"("rom_version":"rom-5","tag":"t1","web_info_id":"b"},"os_name":"mac","os_version":"<OS>"},)"
      R"("user":{"device_id":123456789012,"user_unique_id":"ab"}})");
  EXPECT_EQ(reporter.BuildEnvelope("click_install", "{}"), expected);
}

// header and user are fixed by the first BuildEnvelope call. A later SetField or SetCustomParams
// changes neither, and only the event part differs.
TEST_F(EnvelopeTest, HeaderIsBuiltOnceAndReused) {
  TulmoReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta", "ab", "", &config_);
  reporter.SetField(TulmoReporter::Field::kReporterVersion, "1.0.4");
  nlohmann::json first = nlohmann::json::parse(reporter.BuildEnvelope("first", "{}"));
  reporter.SetField(TulmoReporter::Field::kReporterVersion, "2.0.0");
  reporter.SetCustomParams({{"late", "x"}});
  nlohmann::json second = nlohmann::json::parse(reporter.BuildEnvelope("second", "{}"));

  EXPECT_EQ(first["header"], second["header"]);
  EXPECT_EQ(first["user"], second["user"]);
  EXPECT_EQ(second["events"][0]["event"], "second");
}

// An empty guid gives an empty user_unique_id, a device_id of 0 and a logged line, instead of
// failing the build.
TEST_F(EnvelopeTest, MissingGuidIsLoggedAndHashesToZero) {
  LogCapture log;
  TulmoReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta", "", "", &config_);
  const nlohmann::json user = nlohmann::json::parse(reporter.BuildEnvelope("e", "{}"))["user"];
  EXPECT_EQ(user["device_id"], 0);
  EXPECT_EQ(user["user_unique_id"], "");
  EXPECT_TRUE(log.Contains("Reporter::get guid failed!")) << log.Text();
}

// Bad bytes in the event name, the params text and the guid each become U+FFFD (EF BF BD). Parsing
// uses allow_exceptions false, so the ASSERT stops the test before a discarded value is indexed.
TEST_F(EnvelopeTest, InvalidUtf8IsReplacedSoTheEnvelopeStaysJson) {
  TulmoReporter reporter("1001", "http://127.0.0.1:1/v1/json", "beta\xff", "g\xc3", "", &config_);
  const std::string body = reporter.BuildEnvelope("bad\xfe", "{\"k\":\"v\x80\"}");
  const nlohmann::json envelope = nlohmann::json::parse(body, nullptr, false);
  ASSERT_FALSE(envelope.is_discarded()) << body;
  EXPECT_EQ(envelope["events"][0]["event"], "bad\xef\xbf\xbd");
  EXPECT_EQ(envelope["events"][0]["params"], "{\"k\":\"v\xef\xbf\xbd\"}");
  EXPECT_EQ(envelope["user"]["user_unique_id"], "g\xef\xbf\xbd");
}

struct IdCase {
  const char* name;
  const char* app_id;
  const char* app_install_id;
  const char* device_id;
  int64_t expected_app_id;
  int64_t expected_app_install_id;
  int64_t expected_device_id;
  bool logged;  // whether an id was refused
};

// Makes gtest print the case name rather than raw bytes in failure messages.
void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class HostIdTest : public ::testing::TestWithParam<IdCase> {};

// The table shows that leading whitespace and a sign are accepted and anything after the digits is
// ignored, with no log: "\n7x9" gives 7. Empty input, input with no leading digit ("--1") and
// out-of-range values all give 0 and the log line. app_id is held to 32 bits, so "2147483648"
// fails there, while the other two ids allow 64 bits.
TEST_P(HostIdTest, DecimalIdsBecomeIntegersAndBadOnesZero) {
  const IdCase& c = GetParam();
  LogCapture log;
  DownloaderReporter reporter(c.app_id, "http://127.0.0.1:1/v1/json", "beta", "ab",
                              c.app_install_id, "rom", "");
  reporter.SetField(TulmoReporter::Field::kDeviceId, c.device_id);
  const nlohmann::json envelope = nlohmann::json::parse(reporter.BuildEnvelope("e", "{}"));
  EXPECT_EQ(envelope["header"]["app_id"].get<int64_t>(), c.expected_app_id);
  EXPECT_EQ(envelope["header"]["app_install_id"].get<int64_t>(), c.expected_app_install_id);
  EXPECT_EQ(envelope["user"]["device_id"].get<int64_t>(), c.expected_device_id);
  EXPECT_EQ(log.Contains("is not a decimal number in range; sending 0"), c.logged) << log.Text();
}

// Each instantiated test is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, HostIdTest,
    ::testing::Values(
        IdCase{"Plain", "1001", "42", "7", 1001, 42, 7, false},
        IdCase{"SpaceSignAndTail", " \t+1001abc", "-42 ", "\n7x9", 1001, -42, 7, false},
        IdCase{"Limits", "-2147483648", "9223372036854775807", "-9223372036854775808", INT32_MIN,
               INT64_MAX, INT64_MIN, false},
        IdCase{"Empty", "", "", "", 0, 0, 0, true},
        IdCase{"NotANumber", "abc", "x1", "--1", 0, 0, 0, true},
        IdCase{"AppIdBeyond32Bits", "2147483648", "1", "1", 0, 1, 1, true},
        IdCase{"Beyond64Bits", "1", "9223372036854775808", "18446744073709551615", 1, 0, 0, true}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

struct WebInfoCase {
  const char* source;
  const char* expected;
};

// Keeps the text between the first and second underscore. Fewer than two underscores give "", and
// so do adjacent ones ("a__b"). "a_b_c_d" stops at the second underscore and gives "b".
TEST(WebInfoSource, KeepsThePartBetweenTheFirstTwoUnderscores) {
  const WebInfoCase cases[] = {
      {"Installer_web123_x.dmg", "web123"},
      {"a__b", ""},
      {"_x_", "x"},
      {"no underscore", ""},
      {"one_only", ""},
      {"", ""},
      {"a_b_c_d", "b"},
  };
  for (const WebInfoCase& c : cases) {
    EXPECT_EQ(TulmoReporter::ReduceWebInfoSource(c.source), c.expected) << c.source;
  }
}

}  // namespace
}  // namespace app_shell
