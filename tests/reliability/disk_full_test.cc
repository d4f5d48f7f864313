// A full disk during the download and during the installation, stood in for by a limit on
// the size of files this process and the programs it starts may write: every case must end
// in a clean error with the version installed before left as it was, nothing half-written
// in the applications or mount folders, and a working install once space is back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "facade/recording_host.h"
#include "reliability/install_harness.h"
#include "reliability/library_fixture.h"
#include "support/loopback_server.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kImagePath[] = "/packages/QEOverseas.dmg";
constexpr char kZipPath[] = "/packages/QEOverseas.zip";
// Well below the package and its largest file, well above everything else the flow writes.
constexpr rlim_t kLimitBytes = 256 * 1024;

enum class FullDuring { kDownload, kInstall };

struct Case {
  const char* name;
  const char* package_path;
  FullDuring full_during;
  // The mount tool lifts the limit for itself, so the disk fills while the bundle is
  // copied into the applications folder rather than while the image is mounted.
  bool mount_unlimited;
  int expected_code;
};

class DiskFullTest : public LoadedLibraryTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    LoadedLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string stage = env_.Join("stage");
    ASSERT_TRUE(MakeApp(stage + "/v1", "1.0.0", 4096, 1));
    ASSERT_TRUE(MakeApp(stage + "/v2", "2.0.0", 1024 * 1024, 2));
    ASSERT_TRUE(MakeDiskImage(stage + "/v2", stage + "/package.dmg"));
    package_ = ReadFile(stage + "/package.dmg");
    server_.AddFile(kImagePath, package_);
    server_.AddFile(kZipPath, package_);
    ASSERT_TRUE(CopyTree(stage + "/v1/" + kAppName, env_.installed_app()));
    v1_digest_ = TreeDigest(env_.installed_app());
    v2_digest_ = TreeDigest(stage + "/v2/" + kAppName);
  }

  // A tools folder like the real one whose mount tool raises its file size limit again.
  void UseUnlimitedMountTool() {
    const char* real = std::getenv("FETCHKIT_TOOLS_DIR");
    ASSERT_NE(real, nullptr);
    const std::string tools = env_.Join("tools");
    fs::create_directories(tools);
    for (const auto& entry : fs::directory_iterator(real)) {
      if (entry.path().filename() == "hdiutil") continue;
      fs::create_symlink(entry.path(), tools + "/" + entry.path().filename().string());
    }
    std::ofstream(tools + "/hdiutil")
        << "#!/bin/sh\nulimit -f unlimited\nexec '" << real << "/hdiutil' \"$@\"\n";
    fs::permissions(tools + "/hdiutil", fs::perms(0755));
    env_.Set("FETCHKIT_TOOLS_DIR", tools);
  }

  void ServeSettings(const std::string& package_path) {
    server_.AddStatus(kSettingsPath, 200,
                      R"({"data":{"settings":{"mac_update":{"enable":1,"version":"2.0.0","url":")" +
                          server_.Url(package_path) + R"(","md5":")" + Md5Hex(package_) +
                          R"(","install_dir":")" + kAppName + R"(","strategy":"normal"}}}})",
                      "application/json");
  }

  // Leftovers of an interrupted install: anything but the bundle in the applications
  // folder, any mounted volume, the zip install's temporary folder.
  std::string Leftovers() const {
    std::string found;
    for (const std::string& name : FolderEntries(env_.applications())) {
      if (name != kAppName) found += " Applications/" + name;
    }
    for (const std::string& name : FolderEntries(env_.volumes())) {
      if (name.rfind(".disk-images", 0) != 0) found += " Volumes/" + name;
    }
    for (const std::string& name : FolderEntries(env_.cache())) {
      if (name.rfind("app_package_", 0) != 0) found += " cache/" + name;
    }
    return found;
  }

  std::string package_;
  std::string v1_digest_;
  std::string v2_digest_;
};

TEST_P(DiskFullTest, EndsInACleanErrorWithThePreviousVersionIntact) {
  const Case& test = GetParam();
  if (test.mount_unlimited) UseUnlimitedMountTool();
  ServeSettings(test.package_path);
  const Library& library = Library::Built();
  const InitRecord record(server_.Origin());

  facade_test::RecordingHost host;
  downloader::IShellDownloader* downloader = library.create_downloader();
  downloader->Init(&record.info());
  downloader->SetDelegate(&host);
  downloader->CheckForDownloads();
  ASSERT_TRUE(host.WaitForAny({"available", "error", "not available"}));
  ASSERT_TRUE(host.WaitFor("available")) << testing::PrintToString(host.Lines());

  {
    std::unique_ptr<ScopedFileSizeLimit> limit;
    if (test.full_during == FullDuring::kDownload) {
      limit = std::make_unique<ScopedFileSizeLimit>(kLimitBytes);
      ASSERT_TRUE(limit->ok());
    }
    downloader->Download();
    ASSERT_TRUE(host.WaitForAny({"downloaded", "error"}));
    if (test.full_during == FullDuring::kInstall) {
      ASSERT_TRUE(host.WaitFor("downloaded")) << testing::PrintToString(host.Lines());
      limit = std::make_unique<ScopedFileSizeLimit>(kLimitBytes);
      ASSERT_TRUE(limit->ok());
      downloader->Install();
    }
    const std::string expected = "error " + std::to_string(test.expected_code) + " ";
    EXPECT_TRUE(host.WaitForAny({expected, "finish"}));
    EXPECT_TRUE(host.WaitFor(expected)) << testing::PrintToString(host.Lines());
    // The image is ejected after the error went out.
    WaitUntil([&] { return Leftovers().empty(); }, std::chrono::seconds(30));
  }
  EXPECT_EQ(TreeDigest(env_.installed_app()), v1_digest_);
  EXPECT_EQ(Leftovers(), "");
  for (const std::string& line : host.Lines()) {
    EXPECT_EQ(line.rfind("finish", 0), std::string::npos) << line;
  }

  // With space back, the same downloader installs the update.
  facade_test::RecordingHost again;
  downloader->SetDelegate(&again);
  downloader->Download();
  ASSERT_TRUE(again.WaitForAny({"downloaded", "error"}));
  ASSERT_TRUE(again.WaitFor("downloaded")) << testing::PrintToString(again.Lines());
  downloader->Install();
  if (test.package_path == std::string(kImagePath)) {
    EXPECT_TRUE(again.WaitForAny({"finish", "error"}));
    EXPECT_TRUE(again.WaitFor("finish")) << testing::PrintToString(again.Lines());
  }
  // The zip install ends on this thread.
  EXPECT_EQ(TreeDigest(env_.installed_app()), v2_digest_);
  downloader->Uninit();
  library.destroy_downloader(downloader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFullTest,
    // A download that runs out of space stops at once with error 6 and removes its partial.
    ::testing::Values(Case{"download", kImagePath, FullDuring::kDownload, false, 6},
                      Case{"mount", kImagePath, FullDuring::kInstall, false, 22},
                      Case{"copy", kImagePath, FullDuring::kInstall, true, 25},
                      Case{"unzip", kZipPath, FullDuring::kInstall, false, 16}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reliability
