// The settings request's address, the reading of its answer, and the package's file name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "app_shell/auto_updater/auto_updater.h"
#include "app_shell/auto_updater/package_location.h"
#include "app_shell/auto_updater/update_config_request.h"
#include "app_shell/auto_updater/update_info.h"
#include "app_shell/shell_config/shell_config.h"

namespace app_shell {
namespace {

using Status = UpdateInfoParseResult::Status;

std::unique_ptr<ShellConfig> ConfigWithHost(const std::string& host) {
  nlohmann::json text = nlohmann::json::parse(kDefaultShellConfigJson);
  text["appSettingHost"] = host;
  text["appSettingHostOversea"] = "https://intl.example.invalid";
  return std::make_unique<ShellConfig>(text.dump(), /*apply_environment=*/false);
}

UpdateConfigQuery Query() {
  UpdateConfigQuery query;
  query.aid = "1001";
  query.shell_did = "3105";
  query.channel_id = "beta";
  query.shell_version_code = "100";
  query.language_and_region = "en_US";
  query.arch_info = "x86_64";
  return query;
}

TEST(UpdateConfigUrlTest, BuildsSortedQuery) {
  struct Case {
    const char* name;
    std::string host;
    bool is_oversea;
    std::string extra_json;
    std::string language;
    std::string expected;
  };
  const std::string pairs =
      "&arch_info=x86_64&device_id=3105&device_platform=mac&from_aid=1001&from_channel=beta"
      "&from_version=100&local_info=en_US&version_code=100";
  const std::vector<Case> cases = {
      {"domestic", "https://s.example.invalid", false, "", "en_US",
       "https://s.example.invalid/service/settings/v3/?app=1&aid=430651" + pairs},
      {"oversea uses the engine's aid and host", "https://s.example.invalid", true, "", "en_US",
       "https://intl.example.invalid/service/settings/v3/?app=1&aid=1001" + pairs},
      {"origin with a query gets no path", "https://s.example.invalid/x?y=1", false, "", "en_US",
       "https://s.example.invalid/x?y=1&aid=430651" + pairs},
      {"extra pairs join in key order", "https://s.example.invalid", false,
       R"({"zz": "t", "b": 1})", "en_US",
       "https://s.example.invalid/service/settings/v3/?app=1&aid=430651&arch_info=x86_64&b=1"
       "&device_id=3105&device_platform=mac&from_aid=1001&from_channel=beta&from_version=100"
       "&local_info=en_US&version_code=100&zz=t"},
      {"a value cannot add a pair", "https://s.example.invalid", false, "", "en_US&aid=1 x",
       "https://s.example.invalid/service/settings/v3/?app=1&aid=430651" +
           std::string(pairs).replace(pairs.find("en_US"), 5, "en_US%26aid%3D1%20x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = ConfigWithHost(c.host);
    UpdateConfigQuery query = Query();
    query.is_oversea = c.is_oversea;
    query.extra_query_json = c.extra_json;
    query.language_and_region = c.language;
    EXPECT_EQ(BuildUpdateConfigUrl(*config, query), c.expected);
  }
}

TEST(UpdateConfigUrlTest, ExtraPairsOfEveryKind) {
  auto config = ConfigWithHost("https://s.example.invalid");
  UpdateConfigQuery query = Query();
  query.extra_query_json = R"({"aid": "9", "b": false, "n": -42, "r": 1.5, "l": [1], "o": {}})";
  const std::map<std::string, std::string> pairs = UpdateConfigQueryPairs(*config, query);
  EXPECT_EQ(pairs.at("aid"), "9");
  EXPECT_EQ(pairs.at("b"), "0");
  EXPECT_EQ(pairs.at("n"), "-42");
  EXPECT_EQ(pairs.at("r"), "1.5");
  EXPECT_EQ(pairs.count("l") + pairs.count("o"), 0u);
  EXPECT_EQ(pairs.at("version_code"), "100");
}

TEST(UpdateInfoParseTest, ReadsFieldsAndKeepsDefaultsForBadOnes) {
  struct Case {
    const char* name;
    std::string text;
    Status status;
    std::string failure;
    UpdateInfo expected;
  };
  UpdateInfo defaults;
  defaults.custom_tag = "engine-tag";
  UpdateInfo full;
  full.enable = 1;
  full.version = "2.0.0";
  full.url = "https://cdn.example.invalid/Studio.dmg";
  full.md5 = "0123456789abcdef0123456789abcdef";
  full.delay_download_ms = 5;
  full.enable_resume = 1;
  full.elevated = 0;
  full.extension = R"({"a":1})";
  full.custom_tag = "web-7";
  full.size = 629145600;
  full.sha256 = std::string(64, 'a');
  full.expires = 1900000000;
  full.signature = "c2lnbg==";
  UpdateInfo bad_kinds = defaults;
  bad_kinds.title = "kept";
  UpdateInfo not_json;  // Every default, and no custom tag at all.
  UpdateInfo with_delta = defaults;
  with_delta.delta = app_shell::DeltaEntry{
      "1.0.0", "https://cdn.example.invalid/1-2.delta", 4096, "00ff", std::string(64, 'b'), "c2ln"};

  const auto wrap = [](const std::string& update) {
    return R"({"data": {"settings": {"mac_update": )" + update + "}}}";
  };
  const std::vector<Case> cases = {
      {"all fields, comments and trailing commas",
       wrap(R"({"enable": 1, "version": "2.0.0", "url": "https://cdn.example.invalid/Studio.dmg",
                 // comment
                 "md5": "0123456789abcdef0123456789abcdef", "delay_download_ms": 5,
                 "enable_resume": 1, "elevated": 0, "extension": "{\"a\":1}",
                 "custom_tag": "web-7", "size": 629145600,
                 "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                 "expires": 1900000000, "signature": "c2lnbg==",})"),
       Status::kOk, "", full},
      {"wrong kinds keep defaults",
       wrap(R"({"enable": true, "version": 2, "title": "kept", "url": ["x"], "md5": null,
                 "delay_download_ms": "5", "elevated": 5000000000, "quiet": 1.0,
                 "custom_tag": 3, "size": -5, "sha256": 5, "expires": "soon",
                 "signature": null})"),
       Status::kOk, "", bad_kinds},
      {"a delta entry",
       wrap(R"({"delta": {"from_version": "1.0.0", "url": "https://cdn.example.invalid/1-2.delta",
                           "size": 4096, "md5": "00ff", "signature": "c2ln",
                           "sha256": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}})"),
       Status::kOk, "", with_delta},
      // An ill-formed delta is left out whole: the full package always works.
      {"a delta without its size", wrap(R"({"delta": {"from_version": "1.0.0", "url": "u",
                                                    "md5": "00ff", "sha256": "bb"}})"),
       Status::kOk, "", defaults},
      {"a delta with a text size", wrap(R"({"delta": {"from_version": "1.0.0", "url": "u",
                                                    "size": "9", "md5": "00ff", "sha256": "bb"}})"),
       Status::kOk, "", defaults},
      {"a delta without its origin version",
       wrap(R"({"delta": {"url": "u", "size": 9, "md5": "00ff", "sha256": "bb"}})"), Status::kOk,
       "", defaults},
      {"a delta that is no object", wrap(R"({"delta": "1.0.0"})"), Status::kOk, "", defaults},
      {"not json", "{\"data\":", Status::kNotJson, "parse json", not_json},
      {"root not an object", "[1, 2]", Status::kMissingSection, "not json object", defaults},
      {"no data", R"({"other": 1})", Status::kMissingSection, "no data", defaults},
      {"no settings", R"({"data": {"settings": 1}})", Status::kMissingSection, "no settings",
       defaults},
      {"no update config", R"({"data": {"settings": {"mac_update_oversea": {}}}})",
       Status::kMissingSection, "no update config", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateInfoParseResult result = ParseUpdateInfo(c.text, "mac_update", "engine-tag");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.info, c.expected);
  }
}

TEST(PackageLocationTest, FileNameStaysInsideTheCacheFolder) {
  struct Case {
    std::string md5;
    std::string tag;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef", "", "app_package_0123456789.zip"},
      {"0123456789abcdef0123456789abcdef", "web-7", "app_package_0123456789-web-7.zip"},
      {"abc", "", "app_package_abc.zip"},
      {"", "", "app_package_.zip"},
      {"../../../x", "", "app_package_.._.._.._x.zip"},
      {"0123456789", "../../escape", "app_package_0123456789-.._.._escape.zip"},
      {"0123456789", "a/b\\c d\nе", "app_package_0123456789-a_b_c_d___.zip"},
      {"0123456789", std::string(400, 't'),
       "app_package_0123456789-" + std::string(228, 't') + ".zip"},
  };
  const runtime::FilePath folder("/data/app_shell_cache_1001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string name = PackageFileName(c.md5, c.tag);
    EXPECT_EQ(name, c.expected);
    EXPECT_LE(name.size(), 255u);
    UpdateInfo info;
    info.md5 = c.md5;
    info.custom_tag = c.tag;
    EXPECT_EQ(PackagePath(folder, info).DirName(), folder);
  }
}

TEST(PackageLocationTest, DownloadUrlStartsAtHttp) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cdn.example.invalid/a.dmg", "https://cdn.example.invalid/a.dmg"},
      {"  url: http://cdn.example.invalid/a.dmg", "http://cdn.example.invalid/a.dmg"},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(PackageDownloadUrl(url), expected) << url;
}

TEST(CustomTagParamsTest, PairsTokens) {
  const std::vector<std::pair<std::string, std::map<std::string, std::string>>> cases = {
      {"a-1-b-2-c", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"--a---1-", {{"a", "1"}}},
      {"a-1-a-2", {{"a", "2"}}},
      {"lone", {}},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(CustomTagParams(tag), expected) << tag;
}

}  // namespace
}  // namespace app_shell
