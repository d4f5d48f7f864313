// Transfers that meet an ordinary failure (a stall past the low-speed limit, a server
// restart, a server that stays down until the next run, a file replaced on the server) end
// with the package byte for byte, and nginx sends it about once.
#include <gtest/gtest.h>

#include <filesystem>

#include "peers/peer_engine_test.h"
#include "support/file_digest.h"

namespace peers_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPackageSize = 4 * 1024 * 1024;
// What resuming may cost beyond the package: headers and the odd kilobyte in flight.
constexpr double kResumeOverhead = 1.02;
constexpr auto kRetryDelay = std::chrono::milliseconds(500);

class ResumeTest : public PeerEngineTest {
 protected:
  // About four seconds for the package: long enough to interrupt it.
  uint64_t RateLimit() const override { return 1024 * 1024; }

  void ExpectPackageOnDisk(const std::string& content) {
    EXPECT_EQ(testing_support::Md5Hex(testing_support::ReadFile(PackageFile())),
              testing_support::Md5Hex(content));
  }
  // nginx's log is complete only once it has ended every connection.
  uint64_t BytesSentAfterStop() {
    nginx_->Stop();
    return nginx_->BytesSent(kPackage);
  }
};

TEST_F(ResumeTest, StallPastTheLowSpeedLimitResumes) {
  const std::string package = RandomBytes(kPackageSize, 1);
  OfferPackage(package);
  StartEngineWithRetryDelay(kRetryDelay);
  CheckAndDownload();
  ASSERT_TRUE(WaitForProgress(25)) << testing::PrintToString(delegate_->EventsWithoutProgress());

  // The stall lasts until the library gives up on the transfer: past the low-speed limit
  // and the few seconds over which libcurl averages the speed.
  nginx_->Pause();
  const bool gave_up = nginx_->WaitForClientHangUp(std::chrono::seconds(20));
  nginx_->Resume();
  EXPECT_TRUE(gave_up) << "the stalled transfer went on past the low-speed limit";

  EXPECT_EQ(Outcome(), "downloaded 2.0.0");
  ExpectPackageOnDisk(package);
  EXPECT_TRUE(AnyResumedRequest()) << "the stalled transfer was not resumed";
  EXPECT_LE(BytesSentAfterStop(), kResumeOverhead * kPackageSize);
}

TEST_F(ResumeTest, ServerRestartMidTransferResumes) {
  const std::string package = RandomBytes(kPackageSize, 2);
  OfferPackage(package);
  StartEngineWithRetryDelay(kRetryDelay);
  CheckAndDownload();
  ASSERT_TRUE(WaitForProgress(25)) << testing::PrintToString(delegate_->EventsWithoutProgress());

  std::string error;
  ASSERT_TRUE(nginx_->Restart(&error)) << error;

  EXPECT_EQ(Outcome(), "downloaded 2.0.0");
  ExpectPackageOnDisk(package);
  EXPECT_TRUE(AnyResumedRequest());
  EXPECT_LE(BytesSentAfterStop(), kResumeOverhead * kPackageSize);
}

TEST_F(ResumeTest, ServerDownUntilTheNextRunResumesThePartial) {
  const std::string package = RandomBytes(kPackageSize, 3);
  OfferPackage(package);
  StartEngineWithRetryDelay(std::chrono::milliseconds(50));
  CheckAndDownload();
  ASSERT_TRUE(WaitForProgress(25)) << testing::PrintToString(delegate_->EventsWithoutProgress());
  nginx_->Stop();

  const std::string first = Outcome();
  EXPECT_EQ(first.rfind("error 5 download full failed: ", 0), 0u) << first;
  std::error_code ignored;
  const auto kept = fs::file_size(PackageFile(), ignored);
  EXPECT_GE(kept, kPackageSize / 4) << "the partial file was not kept for the next run";

  std::string error;
  ASSERT_TRUE(nginx_->Start(&error)) << error;
  StartSecondRun(kRetryDelay);
  CheckAndDownload();

  EXPECT_EQ(Outcome(), "downloaded 2.0.0");
  ExpectPackageOnDisk(package);
  const auto requests = nginx_->Requests(kPackage);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(requests.back().status, 206);
  EXPECT_LE(BytesSentAfterStop(), kResumeOverhead * kPackageSize);
}

// The answer names the new package before the server has it: the first bytes come from
// the old file, the rest must not be appended to them.
TEST_F(ResumeTest, FileChangedOnTheServerStartsOverFromByteZero) {
  const std::string old_package = RandomBytes(kPackageSize, 4);
  const std::string new_package = RandomBytes(kPackageSize, 5);
  OfferPackage(new_package);
  nginx_->PutFile(kPackage, old_package);
  StartEngineWithRetryDelay(kRetryDelay);
  CheckAndDownload();
  ASSERT_TRUE(WaitForProgress(25)) << testing::PrintToString(delegate_->EventsWithoutProgress());

  nginx_->Stop();
  const size_t requests_before = nginx_->Requests(kPackage).size();
  nginx_->PutFile(kPackage, new_package);
  std::string error;
  ASSERT_TRUE(nginx_->Start(&error)) << error;

  EXPECT_EQ(Outcome(), "downloaded 2.0.0");
  ExpectPackageOnDisk(new_package);
  nginx_->Stop();
  const auto requests = nginx_->Requests(kPackage);
  ASSERT_GT(requests.size(), requests_before);
  // The first request after the change is the validated resume, answered in full.
  const peers::NginxRequest& resumed = requests[requests_before];
  EXPECT_FALSE(resumed.if_range.empty()) << "the resume carried no If-Range";
  EXPECT_EQ(resumed.status, 200);
  uint64_t sent_after_change = 0;
  for (size_t i = requests_before; i < requests.size(); ++i) {
    sent_after_change += requests[i].bytes_sent;
  }
  EXPECT_LE(sent_after_change, kResumeOverhead * kPackageSize);
}

}  // namespace
}  // namespace peers_test
