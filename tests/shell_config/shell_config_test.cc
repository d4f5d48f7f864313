/*
 * Tests ShellConfig, which is built from JSON text and, when asked, from origin environment
 * variables. The CleanOriginEnvironment fixture blanks the origin variables so each test starts
 * from the text alone. The tests cover the built-in text's values and the fallbacks and logged
 * errors for malformed or mistyped JSON. They also check the setters that replace only with
 * non-empty text, the environment overriding both variants of an origin, the registration origin,
 * and the single process-wide instance. LogCapture lets tests assert on the "[shell_config]"
 * lines.
 */
#include "app_shell/shell_config/shell_config.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app_shell/shell_config/server_origins.h"
#include "shell_config/log_capture.h"
#include "support/scoped_env.h"

namespace app_shell {
namespace {

using testing_support::LogCapture;
using testing_support::ScopedEnv;

// Clears the origin variables so a test sees only what it sets itself.
class CleanOriginEnvironment : public ::testing::Test {
 protected:
  ScopedEnv settings_{kSettingsOriginVariable, ""};
  ScopedEnv analytics_{kAnalyticsOriginVariable, ""};
};

using ShellConfigTest = CleanOriginEnvironment;

// The environment is applied, but the fixture has blanked the origin variables, so only the
// built-in values show.
TEST_F(ShellConfigTest, BuiltInTextFillsEveryKey) {
  LogCapture log;
  ShellConfig config(kDefaultShellConfigJson, /*apply_environment=*/true);

  EXPECT_FALSE(config.isOversea());
  EXPECT_EQ(config.updateConfigKey(), "mac_update");
  EXPECT_EQ(config.appSettingAppId(), "430651");
  EXPECT_EQ(config.updateConfigKeyOversea(), "mac_update_oversea");
  EXPECT_EQ(config.appSettingAppIdOversea(), "423531");
  EXPECT_EQ(config.tulmoReportVersion(), "1.0.4");
  EXPECT_EQ(config.devicePlatform(), "mac");
  EXPECT_EQ(config.minDiskSpace(), 400);
  EXPECT_EQ(config.installerMutex(), "");
  EXPECT_EQ(config.installAppId(), "");
  EXPECT_EQ(config.guid(), "");
  for (const std::string& origin : {config.appSettingHost(), config.appSettingHostOversea(),
                                    config.tulmoReportHost(), config.tulmoReportHostOversea()}) {
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    EXPECT_EQ(origin.find('/', 8), std::string::npos) << origin << " must carry no path";
  }
  // The domestic and oversea variants must be different servers.
  EXPECT_NE(config.appSettingHost(), config.appSettingHostOversea());
  EXPECT_NE(config.tulmoReportHost(), config.tulmoReportHostOversea());
  // The built-in text never names it, so every start logs it as missing.
  EXPECT_TRUE(log.Contains("[shell_config] cant find key=installerMutex")) << log.Text();
  // The built-in text does name minDiskSpace, so that key must not be reported missing.
  EXPECT_FALSE(log.Contains("cant find key=minDiskSpace"));
}

struct ReadCase {
  const char* name;
  const char* json;
  const char* expected_log;  // null: no ERROR line other than the installerMutex one
  // The remaining fields are the expected values after reading; a failed read leaves them empty,
  // with a disk floor of 400.
  const char* setting_host;
  const char* update_key;
  int32_t min_disk_space;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ShellConfigReadTest : public CleanOriginEnvironment,
                            public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ShellConfigReadTest, ReadsOrLogsAndKeepsFallback) {
  const ReadCase& c = GetParam();
  LogCapture log;
  // The environment is off, so only the JSON text decides these values.
  ShellConfig config(c.json, /*apply_environment=*/false);
  EXPECT_EQ(config.appSettingHost(), c.setting_host);
  EXPECT_EQ(config.updateConfigKey(), c.update_key);
  EXPECT_EQ(config.minDiskSpace(), c.min_disk_space);
  // Without an expected line, neither the parse error nor the not-a-dictionary error may appear;
  // missing-key lines are still allowed.
  if (c.expected_log != nullptr) {
    EXPECT_TRUE(log.Contains(c.expected_log)) << log.Text();
  } else {
    EXPECT_FALSE(log.Contains("[shell_config] read file string error:")) << log.Text();
    EXPECT_FALSE(log.Contains("[shell_config] config json not dict")) << log.Text();
  }
}

// Unparsable or truncated text fails the whole read, so every key keeps its fallback. An array is
// read but rejected as not a dictionary. A key of the wrong type counts as missing while other
// keys still load; for the disk floor that covers text, a fraction and a number beyond the 32-bit
// range. The parser accepts comments and "\x" escapes, since "mac\x5fupdate" yields "mac_update".
INSTANTIATE_TEST_SUITE_P(
    Table, ShellConfigReadTest,
    ::testing::Values(
        ReadCase{"Complete", R"({"appSettingHost":"https://a.test","updateConfigKey":"k",
                 "minDiskSpace":1024})",
                 nullptr, "https://a.test", "k", 1024},
        ReadCase{"NotJson", "appSettingHost=https://a.test",
                 "[shell_config] read file string error:", "", "", 400},
        ReadCase{"Truncated", R"({"appSettingHost":"https://a.test")",
                 "[shell_config] read file string error:", "", "", 400},
        ReadCase{"NotADictionary", R"(["https://a.test"])", "[shell_config] config json not dict",
                 "", "", 400},
        ReadCase{"NonTextValue", R"({"appSettingHost":7,"updateConfigKey":"k"})",
                 "[shell_config] cant find key=appSettingHost", "", "k", 400},
        ReadCase{"MissingKey", R"({"appSettingHost":"https://a.test"})",
                 "[shell_config] cant find key=updateConfigKey", "https://a.test", "", 400},
        ReadCase{"MissingDiskFloor", R"({"updateConfigKey":"k"})",
                 "[shell_config] cant find key=minDiskSpace", "", "k", 400},
        ReadCase{"DiskFloorAsText", R"({"minDiskSpace":"1024"})",
                 "[shell_config] cant find key=minDiskSpace", "", "", 400},
        ReadCase{"DiskFloorFraction", R"({"minDiskSpace":1.5})",
                 "[shell_config] cant find key=minDiskSpace", "", "", 400},
        ReadCase{"DiskFloorBeyond32Bits", R"({"minDiskSpace":4294967696})",
                 "[shell_config] cant find key=minDiskSpace", "", "", 400},
        ReadCase{"LenientComments", "{ // settings\n\"updateConfigKey\": /* key */ \"k\"}", nullptr,
                 "", "k", 400},
        ReadCase{"LenientHexEscape", R"({"updateConfigKey":"mac\x5fupdate"})", nullptr, "",
                 "mac_update", 400}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(ShellConfigTest, SettersReplaceOnlyWithNonEmptyText) {
  ShellConfig config(kDefaultShellConfigJson, /*apply_environment=*/false);
  const std::string built_in_host = config.appSettingHost();

  config.SetSettingHosts("", "https://intl.test");
  config.SetUpdateConfigKeys("key", "");
  config.SetSettingAppIds("", "999");

  EXPECT_EQ(config.appSettingHost(), built_in_host);
  EXPECT_EQ(config.appSettingHostOversea(), "https://intl.test");
  EXPECT_EQ(config.updateConfigKey(), "key");
  EXPECT_EQ(config.updateConfigKeyOversea(), "mac_update_oversea");
  EXPECT_EQ(config.appSettingAppId(), "430651");
  EXPECT_EQ(config.appSettingAppIdOversea(), "999");

  // Identity fields are replaced unconditionally, empty or not.
  config.SetGuid("g");
  // Unlike the pair setters, an empty guid overwrites the "g" set just before.
  config.SetGuid("");
  config.SetInstallAppName("Name");
  config.SetIsOversea(true);
  EXPECT_EQ(config.guid(), "");
  EXPECT_EQ(config.installAppName(), "Name");
  EXPECT_TRUE(config.isOversea());
}

// Both variables are set before either config is built, so the only difference between them is
// apply_environment.
TEST_F(ShellConfigTest, EnvironmentOriginsReplaceBothVariantsAndHostRecordWins) {
  ScopedEnv settings(kSettingsOriginVariable, "http://127.0.0.1:8123/");
  ScopedEnv analytics(kAnalyticsOriginVariable, "http://127.0.0.1:8124");

  ShellConfig ignoring(kDefaultShellConfigJson, /*apply_environment=*/false);
  EXPECT_EQ(ignoring.appSettingHost().rfind("https://", 0), 0u);

  ShellConfig config(kDefaultShellConfigJson, /*apply_environment=*/true);
  EXPECT_EQ(config.appSettingHost(), "http://127.0.0.1:8123");
  EXPECT_EQ(config.appSettingHostOversea(), "http://127.0.0.1:8123");
  EXPECT_EQ(config.tulmoReportHost(), "http://127.0.0.1:8124");
  EXPECT_EQ(config.tulmoReportHostOversea(), "http://127.0.0.1:8124");

  // A setter after construction wins over the environment, but only for the non-empty argument, so
  // the oversea host stays the environment value.
  config.SetSettingHosts("http://127.0.0.1:9000", "");
  EXPECT_EQ(config.appSettingHost(), "http://127.0.0.1:9000");
  EXPECT_EQ(config.appSettingHostOversea(), "http://127.0.0.1:8123");
}

TEST_F(ShellConfigTest, RegistrationOriginFollowsEnvironment) {
  {
    ScopedEnv cleared(kRegistrationOriginVariable, "");
    EXPECT_EQ(RegistrationOrigin(), kDefaultRegistrationOrigin);
  }
  ScopedEnv registration(kRegistrationOriginVariable, "http://127.0.0.1:8125//");
  EXPECT_EQ(RegistrationOrigin(), "http://127.0.0.1:8125");
}

// GetInstance must return the same address each time, and that instance must carry the built-in
// update key.
TEST(ShellConfigInstance, IsOneObjectForTheProcess) {
  EXPECT_EQ(&ShellConfig::GetInstance(), &ShellConfig::GetInstance());
  EXPECT_EQ(ShellConfig::GetInstance().updateConfigKey(), "mac_update");
}

}  // namespace
}  // namespace app_shell
