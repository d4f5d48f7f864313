// A disk too small for the package: found before anything is fetched when the free space
// is known short, or met mid-transfer on a disk that really fills up. Either way the user
// gets error 6 with the figures, and the disk is not left full.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>

#include "peers/peer_engine_test.h"
#include "support/peers/scoped_tmpfs.h"

namespace peers_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPackageSize = 4 * 1024 * 1024;
constexpr auto kRetryDelay = std::chrono::milliseconds(50);
constexpr char kNoSpace[] = "error 6 app updater has no enough disk space";

class DiskSpaceTest : public PeerEngineTest, public testing::WithParamInterface<bool> {
 protected:
  // Slow enough that a transfer stopped after its first answer has sent little.
  uint64_t RateLimit() const override { return 1024 * 1024; }

  // Options whose free-space query answers `free_mb`.
  app_shell::AutoUpdaterOptions OptionsWithFreeSpace(int64_t free_mb) {
    app_shell::AutoUpdaterOptions options = DefaultOptions();
    options.free_disk_space = [free_mb](const runtime::FilePath&, std::string*) {
      return std::optional<int64_t>(free_mb);
    };
    return options;
  }
};

// Above the fixed margin (400 MB), below the margin plus the package: the check must count
// the package. The parameter: whether the answer announces the size.
TEST_P(DiskSpaceTest, TooLittleFreeSpaceStopsBeforeTheTransfer) {
  const bool announce_size = GetParam();
  OfferPackage(RandomBytes(kPackageSize, 20), announce_size);
  StartEngineWithRetryDelay(kRetryDelay, OptionsWithFreeSpace(402));
  CheckAndDownload();

  // The package's 4 MB on top of the 400 MB margin, rounded up at most a little.
  const std::string outcome = Outcome();
  const std::string need = std::string(kNoSpace) + ": need ";
  ASSERT_EQ(outcome.rfind(need, 0), 0u) << outcome;
  const int needed_mb = std::atoi(outcome.c_str() + need.size());
  EXPECT_GE(needed_mb, 404) << outcome;
  EXPECT_LE(needed_mb, 409) << outcome;
  EXPECT_NE(outcome.find(" MB, 402 MB free"), std::string::npos) << outcome;
  std::error_code absent;
  const auto written = fs::file_size(PackageFile(), absent);
  nginx_->Stop();
  if (announce_size) {
    EXPECT_TRUE(absent || written == 0) << written << " package bytes were written";
    EXPECT_TRUE(nginx_->Requests(kPackage).empty());
  } else {
    // Only the start of the first response, which tells the size.
    EXPECT_TRUE(absent || written < kPackageSize / 4) << written << " package bytes were written";
    EXPECT_LT(nginx_->BytesSent(kPackage), kPackageSize / 4);
  }
}

INSTANTIATE_TEST_SUITE_P(SizeKnown, DiskSpaceTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FromTheAnswer" : "FromTheResponse");
                         });

TEST_F(DiskSpaceTest, DiskFillingUpMidTransferStopsAndFreesThePartial) {
  peers::ScopedTmpfs disk;
  std::string error;
  if (!disk.Mount(kPackageSize / 2, &error)) GTEST_SKIP() << error;
  OfferPackage(RandomBytes(kPackageSize, 21));
  // The free-space query sees room: the space goes while the package arrives.
  app_shell::AutoUpdaterOptions options = OptionsWithFreeSpace(100000);
  options.app_data_dir = runtime::FilePath(disk.path() + "/Application Support");
  StartEngineWithRetryDelay(kRetryDelay, std::move(options));
  CheckAndDownload();

  const std::string outcome = Outcome();
  EXPECT_EQ(outcome.rfind(kNoSpace, 0), 0u) << outcome;
  struct statvfs stats {};
  ASSERT_EQ(::statvfs(disk.path().c_str(), &stats), 0);
  EXPECT_GE(stats.f_bavail * stats.f_frsize, kPackageSize / 4) << "the partial was left behind";
  nginx_->Stop();
  // Not fetched again: one pass at most.
  EXPECT_LE(nginx_->BytesSent(kPackage), kPackageSize);
}

}  // namespace
}  // namespace peers_test
