/*
 * Tests bundle lookup and launching against a demo application built by the
 * FETCHKIT_DEMO_PACKAGE_SCRIPT package script. SetUp points FETCHKIT_APPLICATIONS_DIR and
 * FETCHKIT_DEMO_MARKER into a temporary folder, keeping their earlier values in saved_ for
 * TearDown to put back. When launched, the demo program writes a line to the marker file, and
 * WaitForFile polls for that line. The tests cover Info.plist reading, lookup by identifier,
 * LaunchApplication and the open tool.
 */
#include "platform/bundles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "platform/subprocess.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

constexpr char kIdentifier[] = "com.varnel.qeoverseas";

// Polls every 20 ms for up to 60 seconds until the whole file equals content exactly. A partly
// written file keeps waiting.
bool WaitForFile(const std::string& path, const std::string& content) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadTextFile(path) == content) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class BundlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apps_ = temp_.Join("Applications");
    marker_ = temp_.Join("marker");
    Save("FETCHKIT_APPLICATIONS_DIR", apps_);
    Save("FETCHKIT_DEMO_MARKER", marker_);
    fs::create_directories(apps_ + "/Utilities");
  }
  void TearDown() override {
    // A saved nullopt means the variable was unset before the test, so it is unset again rather
    // than set to an empty value.
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Save(const std::string& name, const std::string& value) {
    // GetEnv is read before setenv overwrites the variable, so the value recorded is the one the
    // process had before the test.
    saved_.emplace_back(name, platform::GetEnv(name.c_str()));
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The demo application, unpacked below `folder`.
  std::string DemoApp(const std::string& folder) {
    // Every call builds into the same demo folder and then unzips the archive into folder. Two
    // calls with different folders therefore leave two copies of the same application.
    const std::string out = temp_.Join("demo");
    EXPECT_TRUE(platform::RunProcess({"/bin/sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, out}).succeeded());
    EXPECT_TRUE(
        platform::RunProcess({"unzip", "-q", out + "/QEOverseas.zip", "-d", folder}).succeeded());
    return folder + "/QEOverseas.app";
  }

  testing_support::ScopedTempDir temp_;
  std::string apps_;
  std::string marker_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(BundlesTest, ReadsTheInfoPropertyList) {
  const std::string app = DemoApp(apps_);
  const auto info = platform::ReadBundleInfo(app);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->identifier, kIdentifier);
  EXPECT_EQ(info->executable, "QEOverseas");

  // Entities are decoded; an executable name that leaves the bundle is refused.
  const std::string odd = apps_ + "/Odd.app";
  fs::create_directories(odd + "/Contents");
  // Surrounding whitespace and the &amp; entity must not reach the identifier.
  WriteTextFile(odd + "/Contents/Info.plist",
                "<plist><dict>\n<key>CFBundleIdentifier</key>\n  <string>a&amp;b</string>\n"
                "<key>CFBundleExecutable</key><string>Odd</string></dict></plist>\n");
  EXPECT_EQ(platform::ReadBundleInfo(odd)->identifier, "a&b");
  WriteTextFile(odd + "/Contents/Info.plist",
                "<key>CFBundleExecutable</key><string>../../bin/sh</string>");
  EXPECT_FALSE(platform::ReadBundleInfo(odd));
}

TEST_F(BundlesTest, FindsApplicationsByIdentifier) {
  // Nothing is found before any copy exists. A copy nested under Utilities is found. Once a second
  // copy sits directly in the applications folder, that top-level one is returned instead.
  EXPECT_FALSE(platform::FindApplicationByBundleIdentifier(kIdentifier));
  const std::string nested = DemoApp(apps_ + "/Utilities");
  EXPECT_EQ(platform::FindApplicationByBundleIdentifier(kIdentifier), nested);
  const std::string top = DemoApp(apps_);
  EXPECT_EQ(platform::FindApplicationByBundleIdentifier(kIdentifier), top);
  EXPECT_FALSE(platform::FindApplicationByBundleIdentifier("com.varnel.other"));
}

TEST_F(BundlesTest, LaunchStartsTheBundleProgram) {
  const std::string app = DemoApp(apps_);
  const platform::LaunchResult result = platform::LaunchApplication(app);
  ASSERT_TRUE(result.launched) << result.failure_reason;
  EXPECT_TRUE(WaitForFile(marker_, "QE Overseas 1.0.0 launched\n"));

  // With the bundle's program deleted, the launch must fail, and its reason must name the missing
  // executable.
  fs::remove(app + "/Contents/MacOS/QEOverseas");
  const platform::LaunchResult broken = platform::LaunchApplication(app);
  EXPECT_FALSE(broken.launched);
  EXPECT_NE(broken.failure_reason.find("QEOverseas"), std::string::npos);
}

TEST_F(BundlesTest, OpenToolLaunchesBundles) {
  const std::string app = DemoApp(apps_);
  // open is taken from ResolveTool like the other tools. Its exit status tells whether the bundle
  // was launched, so a missing bundle must fail.
  EXPECT_TRUE(platform::RunProcess({platform::ResolveTool("/usr/bin/open"), app}).succeeded());
  EXPECT_TRUE(WaitForFile(marker_, "QE Overseas 1.0.0 launched\n"));
  EXPECT_FALSE(
      platform::RunProcess({platform::ResolveTool("/usr/bin/open"), apps_ + "/Missing.app"})
          .succeeded());
}

}  // namespace
