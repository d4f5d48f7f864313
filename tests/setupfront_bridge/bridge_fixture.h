// A bridge on a loopback world: the program's settings server, a file and registration server
// and an analytics sink of the test's own, every folder in the test's scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QJsonObject>

#include <memory>
#include <string>

#include "ShellDownloader.h"
#include "bridge_test_support.h"
#include "platform/dispatch.h"
#include "support/loopback_server.h"

namespace bridge_test {

inline constexpr char kSettingsPath[] = "/service/settings/v3/";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = UseFreshScratchFolder();
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(sink_.Start());
    sink_.AddStatus(kAnalyticsPath, 200, "{}", "application/json");
    ASSERT_NE(SettingsServer().port(), 0);
    ::setenv("FETCHKIT_SETTINGS_ORIGIN", SettingsServer().Origin().c_str(), 1);
    ::setenv("FETCHKIT_ANALYTICS_ORIGIN", sink_.Origin().c_str(), 1);
    ::setenv("FETCHKIT_REGISTRATION_ORIGIN", server_.Origin().c_str(), 1);
    for (const char* name :
         {"SETUPFRONT_REPORTER_URL", "SETUPFRONT_REPORTER_TEST_URL", "SETUPFRONT_LOCAL_PACKAGE_URL",
          "SETUPFRONT_LOCAL_PACKAGE_MD5", "SETUPFRONT_LOCAL_PACKAGE_VERSION",
          "SETUPFRONT_LOCAL_PACKAGE_SHA256", "SETUPFRONT_LOCAL_PACKAGE_SIZE",
          "SETUPFRONT_LOCAL_PACKAGE_EXPIRES", "SETUPFRONT_LOCAL_PACKAGE_SIGNATURE",
          "FETCHKIT_RELEASE_KEYS", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
      ::unsetenv(name);
    }
    ::setenv("LANG", "pt_BR.UTF-8", 1);
  }

  void TearDown() override {
    // Work the bridge queued writes into the keychain; let it end inside this test's folder.
    if (bridge_ != nullptr && finish_step_mark_) WaitForKeychainTask(*finish_step_mark_);
    bridge_.reset();
    // Background tasks run the image and keychain tools inside the scratch folder; one still
    // running when the program ends would bring the folder back after its removal.
    platform::UtilityQueue().WaitUntilIdle();
  }

  // Serves an installer configuration offering version 2.0.0 with `extension`.
  void ServeUpdate(const QString& extension, int enable = 1) {
    const QJsonObject update{{"enable", enable},
                             {"version", "2.0.0"},
                             {"url", QString::fromStdString(server_.Url("/pkg/none.dmg"))},
                             {"md5", "0123456789abcdef0123456789abcdef"},
                             {"strategy", "normal"},
                             {"extension", extension}};
    SettingsServer().AddStatus(kSettingsPath, 200, SettingsAnswer(update), "application/json");
  }

  void StartBridge() {
    bridge_ = std::make_unique<ShellDownloader>();
    bridge_->SetAppDelegate(&delegate_);
  }

  // Checks for downloads and waits for the answer (and so for the bridge's finish step).
  void CheckAndWait() {
    finish_step_mark_ = LogLines::Mark();
    bridge_->CheckForDownloads();
    ASSERT_TRUE(delegate_.WaitForAny({"available", "not available", "error"}));
  }

  // The web-info keychain task ends with one of three lines.
  static bool WaitForKeychainTask(size_t mark) {
    return LogLines::WaitForAny({"Added password item successfully.", "Error adding password item.",
                                 "saveInfoToKeychain failed: dmg_path empty."},
                                mark);
  }

  std::string scratch_;
  testing_support::LoopbackServer server_;
  testing_support::LoopbackServer sink_;
  RecordingAppDelegate delegate_;
  std::optional<size_t> finish_step_mark_;
  std::unique_ptr<ShellDownloader> bridge_;
};

}  // namespace bridge_test
