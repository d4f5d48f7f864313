// The host bridge driving the real library against loopback servers: the update check and its
// configuration extension, banners, the keychain facts, the fallback configuration, errors and
// registration.
#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "InstallerKeychain.h"
#include "bridge_fixture.h"
#include "release/openssl_cli.h"

namespace bridge_test {
namespace {

using installer_keychain::kWebInfoAccount;
using installer_keychain::kWebInfoService;

// Compact JSON text, which ServeUpdate passes on as the extension string inside the configuration.
QString Json(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The extension lists three banner URLs. The .jpg is never requested, and the two that are fetched
// get indices 0 and 1 in list order, with no gap where the skipped one stood.
TEST_F(BridgeTest, BannersNamedByTheExtensionAreFetchedAndHandedToTheWindow) {
  server_.AddFile("/banners/spring.png", "png bytes");
  server_.AddFile("/banners/skip.jpg", "jpg bytes");
  server_.AddFile("/banners/clip.mp4", "mp4 bytes");
  const QJsonArray res_list{
      QJsonObject{{"url", QString::fromStdString(server_.Url("/banners/spring.png"))}},
      QJsonObject{{"url", QString::fromStdString(server_.Url("/banners/skip.jpg"))}},
      QJsonObject{{"url", QString::fromStdString(server_.Url("/banners/clip.mp4"))}}};
  ServeUpdate(Json({{"banner_res", QJsonObject{{"res_list", res_list}}},
                    {"downloader_config", QJsonObject{{"show_multi_lang_box", 0}}}}));
  StartBridge();
  CheckAndWait();
  ASSERT_TRUE(delegate_.WaitForAny({"banners"}));

  // The window sees the availability answer before the banners, and nothing else.
  EXPECT_EQ(delegate_.Lines(), (std::vector<std::string>{"available 2.0.0", "banners 2"}));
  const UxBannerResList banners = delegate_.Banners().value();
  ASSERT_EQ(banners.size(), 2);
  const std::string tmp = scratch_ + "/tmp";
  EXPECT_EQ(banners[0].url.toStdString(), server_.Url("/banners/spring.png"));
  EXPECT_EQ(banners[0].index, 0);
  EXPECT_EQ(ReadFile(banners[0].path.toStdString()), "png bytes");
  EXPECT_EQ(banners[1].url.toStdString(), server_.Url("/banners/clip.mp4"));
  EXPECT_EQ(banners[1].index, 1);
  EXPECT_EQ(ReadFile(banners[1].path.toStdString()), "mp4 bytes");
  for (const UxBannerResItem& item : banners) {
    // The banners land in the scratch "tmp" folder because SetUp pointed TMPDIR there.
    EXPECT_EQ(std::filesystem::path(item.path.toStdString()).parent_path(), tmp);
  }
  EXPECT_TRUE(server_.RequestsFor("/banners/skip.jpg").empty());
  // "show_multi_lang_box": 0 in the extension turns the flag off. The other tests expect it to
  // stay true.
  EXPECT_FALSE(bridge_->GetShowMultiLangBox());
}

// Each case uses its own local bridge and delegate, which are destroyed at the end of the
// iteration.
TEST_F(BridgeTest, ExtensionsWithoutBannersOrNotJson) {
  const struct {
    const char* name;
    QString extension;
    const char* logged;
  } cases[] = {
      {"no banner_res", "{\"downloader_config\": {\"other\": 1}}", "banner res info is nil."},
      {"malformed", "{\"banner_res\": {\"res_list\": [", "json parse error："},
      {"empty", "", "json parse error："},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    RecordingAppDelegate delegate;
    ServeUpdate(test.extension);
    ShellDownloader bridge;
    bridge.SetAppDelegate(&delegate);
    const size_t mark = LogLines::Mark();
    bridge.CheckForDownloads();
    // Both "available" and "error" end the wait, but only "available 2.0.0" may have been
    // recorded: a bad extension does not fail the check.
    ASSERT_TRUE(delegate.WaitForAny({"available", "error"}));
    EXPECT_EQ(delegate.Lines(), std::vector<std::string>{"available 2.0.0"});
    EXPECT_TRUE(LogLines::WaitFor(test.logged, mark));
    // The show flag keeps its value and the keychain tasks run anyway.
    EXPECT_TRUE(bridge.GetShowMultiLangBox());
    // Waiting for the keychain task before the local bridge goes out of scope keeps its writes
    // inside this test's folder, as TearDown does for bridge_.
    EXPECT_TRUE(WaitForKeychainTask(mark));
  }
}

// With enable 0 the answer is "not available", yet the banners are still fetched, once. A later
// answer and the fallback add window lines only: no second registration, banner step or banner
// request.
TEST_F(BridgeTest, TheFinishStepRunsOnceOnly) {
  server_.AddFile("/banners/once.png", "png");
  const QJsonArray res_list{
      QJsonObject{{"url", QString::fromStdString(server_.Url("/banners/once.png"))}}};
  ServeUpdate(Json({{"banner_res", QJsonObject{{"res_list", res_list}}}}), /*enable=*/0);
  StartBridge();
  CheckAndWait();
  ASSERT_TRUE(delegate_.WaitForAny({"banners"}));

  // A second answer, and the fallback after it, reach the window but change nothing else.
  const size_t mark = LogLines::Mark();
  bridge_->OnUpdateNotAvailable();
  bridge_->SetLocalDownloadConfig();
  EXPECT_FALSE(LogLines::ContainsAfter("DeviceRegisterResult", mark));
  EXPECT_FALSE(LogLines::ContainsAfter("banner res info", mark));
  // SetLocalDownloadConfig adds no window line of its own here; the second "not available" comes
  // from the direct call.
  EXPECT_EQ(delegate_.Lines(),
            (std::vector<std::string>{"not available", "banners 1", "not available"}));
  EXPECT_EQ(server_.RequestsFor("/banners/once.png").size(), 1u);
}

// With no delegate set, the check still answers and logs, but the finish step (which logs the
// banner lines) is held back.
TEST_F(BridgeTest, WithoutAWindowTheFinishStepWaitsForOne) {
  ServeUpdate("{}");
  bridge_ = std::make_unique<ShellDownloader>();
  const size_t mark = LogLines::Mark();
  bridge_->CheckForDownloads();
  ASSERT_TRUE(LogLines::WaitFor("OnUpdateAvailable!", mark));
  EXPECT_FALSE(LogLines::ContainsAfter("banner res info", mark));

  // The fallback, once a window listens, does run it.
  bridge_->SetAppDelegate(&delegate_);
  // The mark lets TearDown wait for the keychain task that this finish step queues.
  finish_step_mark_ = LogLines::Mark();
  bridge_->SetLocalDownloadConfig();
  // ContainsAfter does not wait, so the registration line must be logged before
  // SetLocalDownloadConfig returns.
  EXPECT_TRUE(LogLines::ContainsAfter("DeviceRegisterResult", *finish_step_mark_));
}

// The package is built by the demo script at version 3.1.0 and served locally. The
// SETUPFRONT_LOCAL_PACKAGE_* variables describe it, and GetLocalSettingVersion reports the version
// from them.
TEST_F(BridgeTest, FallbackConfigurationDownloadsAndInstallsItsPackage) {
  ASSERT_EQ(bridge_test::Run(
                {"sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, "--version", "3.1.0", scratch_ + "/pkg"}),
            0);
  const std::string image = ReadFile(scratch_ + "/pkg/QEOverseas.dmg");
  ASSERT_FALSE(image.empty());
  server_.AddFile("/fallback/QEOverseas.dmg", image);
  ::setenv("SETUPFRONT_LOCAL_PACKAGE_URL", server_.Url("/fallback/QEOverseas.dmg").c_str(), 1);
  ::setenv("SETUPFRONT_LOCAL_PACKAGE_MD5", Md5Hex(image).c_str(), 1);
  ::setenv("SETUPFRONT_LOCAL_PACKAGE_VERSION", "3.1.0", 1);
  StartBridge();
  EXPECT_EQ(bridge_->GetLocalSettingVersion(), QStringLiteral("3.1.0"));

  finish_step_mark_ = LogLines::Mark();
  bridge_->SetLocalDownloadConfig();
  EXPECT_TRUE(bridge_->GetShowMultiLangBox());
  bridge_->Download();
  ASSERT_TRUE(delegate_.WaitForAny({"downloaded", "error"}));
  EXPECT_EQ(delegate_.LastProgress(), 100);
  bridge_->Install();
  ASSERT_TRUE(delegate_.WaitForAny({"finish", "error"}));

  const std::string installed = scratch_ + "/Applications/QEOverseas.app";
  // Install progress is expected at exactly 20, 60, 80 and 100, then the finish line with a path
  // under the scratch Applications folder that SetUp configured.
  EXPECT_EQ(delegate_.Lines(),
            (std::vector<std::string>{"downloaded", "install 20", "install 60", "install 80",
                                      "install 100", "finish " + installed}));
  ASSERT_TRUE(bridge_->LaunchInstalledApp());
  // The launched application writes its marker on its own time; it must do so inside this
  // test's folder, before the folder goes.
  const std::string marker = scratch_ + "/launched";
  // Polls up to 600 × 50 ms, about 30 seconds, for the marker that the launched application
  // writes.
  for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Trusting a release key means the fallback package must carry a valid signature over its details,
// or it is refused.
class SignedFallbackTest : public BridgeTest {
 protected:
  // Trusts a fresh key and points the fallback at a package, signed for it when `sign`.
  void SetUpFallback(bool sign) {
    const std::string package = "fallback package bytes";
    server_.AddFile("/fallback/Signed.dmg", package);
    // The key pair is made inside the scratch folder, and only its public half is given to the
    // library through FETCHKIT_RELEASE_KEYS.
    const testing_support::OpensslKey key = testing_support::MakeOpensslKey(scratch_, "release");
    ::setenv("FETCHKIT_RELEASE_KEYS", key.public_base64.c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_URL", server_.Url("/fallback/Signed.dmg").c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_MD5", Md5Hex(package).c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_VERSION", "3.1.0", 1);
    // Unsigned case: only the URL, MD5 and version are set, so the signature fields stay unset
    // (SetUp cleared them).
    if (!sign) return;
    const std::string sha256 = testing_support::OpensslSha256Hex(package, scratch_);
    // Expiry is the current Unix time plus 3600, so the signature is valid for one hour.
    const std::string expires = std::to_string(std::time(nullptr) + 3600);
    // What `fetchkit-release sign --aid 572943 --version 3.1.0` signs for the fallback.
    const std::string message =
        "fetchkit-release-v1\naid=572943\nversion=3.1.0\nsize=" + std::to_string(package.size()) +
        "\nsha256=" + sha256 + "\nmd5=" + Md5Hex(package) + "\ninstall_dir=\nexpires=" + expires +
        "\n";
    const std::string signature = testing_support::OpensslBase64(
        testing_support::SignWithOpenssl(key, message, scratch_), scratch_);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_SHA256", sha256.c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_SIZE", std::to_string(package.size()).c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_EXPIRES", expires.c_str(), 1);
    ::setenv("SETUPFRONT_LOCAL_PACKAGE_SIGNATURE", signature.c_str(), 1);
  }

  // Hands the fallback over and downloads it; the window's last line.
  std::string DownloadFallback() {
    StartBridge();
    finish_step_mark_ = LogLines::Mark();
    bridge_->SetLocalDownloadConfig();
    bridge_->Download();
    EXPECT_TRUE(delegate_.WaitForAny({"downloaded", "error"}));
    // Returns the last window line, or empty when the wait timed out with none.
    return delegate_.Lines().empty() ? std::string() : delegate_.Lines().back();
  }
};

TEST_F(SignedFallbackTest, SignedFallbackDownloadsWithTrustedKeys) {
  SetUpFallback(/*sign=*/true);
  EXPECT_EQ(DownloadFallback(), "downloaded");
  EXPECT_EQ(server_.RequestsFor("/fallback/Signed.dmg").size(), 1u);
}

TEST_F(SignedFallbackTest, UnsignedFallbackIsRefusedWithTrustedKeys) {
  SetUpFallback(/*sign=*/false);
  // Code 30 is expected, and the package must never be requested: the refusal comes before any
  // download.
  EXPECT_EQ(DownloadFallback(), "error 30 app updater release signature invalid");
  EXPECT_TRUE(server_.RequestsFor("/fallback/Signed.dmg").empty());
}

TEST_F(BridgeTest, FailedChecksReachTheWindowWithCodeAndText) {
  // An HTML body where JSON is expected must end the check with error 3 and its text.
  SettingsServer().AddStatus(kSettingsPath, 200, "<html>", "text/html");
  StartBridge();
  bridge_->CheckForDownloads();
  ASSERT_TRUE(delegate_.WaitForAny({"error"}));
  EXPECT_EQ(delegate_.Lines().front(), "error 3 app updater parse update config error");
}

TEST_F(BridgeTest, TheInstallerImageNameIsKeptInTheKeychain) {
  const std::string other = MakeDiskImage(scratch_ + "/other", "QE Other");
  const std::string made = MakeDiskImage(scratch_ + "/mine", kInstallerVolume);
  ASSERT_FALSE(other.empty());
  ASSERT_FALSE(made.empty());
  // The renamed file carries the installer's name plus " 2", and the other image is attached
  // first, so the lookup must pick this one's block.
  const std::string installer = scratch_ + "/mine/Tarnwick专业版安装程序 2.dmg";
  std::filesystem::rename(made, installer);
  ASSERT_TRUE(AttachImage(other));
  ASSERT_TRUE(AttachImage(installer));
  // A stale item already exists, so the finish step has to find it and replace it, which the
  // logged line below confirms.
  ASSERT_TRUE(AddKeychainItem(kWebInfoService, kWebInfoAccount, "an older installer"));

  ServeUpdate("{}");
  StartBridge();
  CheckAndWait();
  ASSERT_TRUE(LogLines::WaitFor("Added password item successfully.", *finish_step_mark_));
  EXPECT_TRUE(LogLines::ContainsAfter("find keychain exist, need delete.", *finish_step_mark_));
  // The stored name is the file name without ".dmg", spaces included.
  EXPECT_EQ(KeychainPassword(kWebInfoService, kWebInfoAccount), "Tarnwick专业版安装程序 2");
}

// The registration answer's IDs must reach the reporter. The install ID comes back as the header's
// app_install_id (99887766) and the device ID as custom.guid.
TEST_F(BridgeTest, RegistrationResultReconfiguresTheEventReporter) {
  server_.AddStatus("/service/2/desktop/device_register/", 200,
                    R"({"device_id_str":"7012345678901","install_id_str":"99887766"})",
                    "application/json");
  server_.AddStatus("/service/2/app_alert_check/", 200,
                    R"({"message":"success","data":{"is_activated":1}})", "application/json");
  StartBridge();
  // Exactly one registration request is expected for one RegisterDevice call.
  EXPECT_TRUE(bridge_->RegisterDevice({}, QStringLiteral("3.0.0")));
  EXPECT_EQ(server_.RequestsFor("/service/2/desktop/device_register/").size(), 1u);

  bridge_->ReportInstallTime(12);
  const std::optional<SentEvent> event = WaitForEvent(sink_, "install_time");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->header.value("app_install_id").toInteger(), 99887766);
  EXPECT_EQ(event->header.value("custom").toObject().value("guid").toString(),
            QStringLiteral("7012345678901"));
}

}  // namespace
}  // namespace bridge_test
