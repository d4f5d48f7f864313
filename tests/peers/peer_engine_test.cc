/*
 * Runs the update engine against a real nginx peer. The constructor clears every proxy variable
 * and shortens the low-speed limit before anything starts. SetUp then creates the test authority,
 * points the library at its CA file and starts nginx before the base EngineTest; TearDown undoes
 * these in reverse. OfferPackage publishes a package and the settings answer naming it, the start
 * and check helpers drive the engine, and the outcome helpers read the delegate's recorded events:
 * Outcome waits for them, RecordedOutcome does not.
 */
#include "peers/peer_engine_test.h"

#include <random>
#include <thread>

#include "runtime/md5.h"

namespace peers_test {

using testing_support::ScopedEnv;

std::string RandomBytes(size_t size, uint32_t seed) {
  // A fixed seed gives the same bytes for the same size and seed. Each byte is the low byte of one
  // 32-bit draw.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

PeerEngineTest::PeerEngineTest() {
  // Both lower- and upper-case spellings are cleared, so neither form from the caller's
  // environment reaches the engine.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    environment_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  environment_.push_back(std::make_unique<ScopedEnv>("FETCHKIT_TEST_LOW_SPEED_SECONDS",
                                                     std::to_string(kLowSpeedSeconds)));
}

void PeerEngineTest::SetUp() {
  // Skipping here leaves server_ unset, which TearDown checks before running the base teardown.
  if (peers::NginxPeer::Program().empty()) GTEST_SKIP() << "nginx is not installed";
  ca_ = std::make_unique<peers::TestCa>();
  std::string error;
  ASSERT_TRUE(ca_->Create(&error)) << error;
  environment_.push_back(std::make_unique<ScopedEnv>("FETCHKIT_CA_FILE", ca_->ca_file()));
  nginx_ = std::make_unique<peers::NginxPeer>(
      peers::NginxOptions{.tls = ca_->loopback(), .rate_limit = RateLimit()});
  ASSERT_TRUE(nginx_->Start(&error)) << error;
  // Runs last, so the authority's CA file and nginx are ready before the engine fixture starts.
  EngineTest::SetUp();
}

void PeerEngineTest::TearDown() {
  // The base fixture was never built when the test was skipped before it.
  if (server_) EngineTest::TearDown();
  nginx_.reset();
}

void PeerEngineTest::OfferPackage(const std::string& content, bool announce_size,
                                  peers::NginxPeer* from) {
  // A null from means the fixture's own nginx.
  if (from == nullptr) from = nginx_.get();
  from->PutFile(kPackage, content);
  // The md5 is computed from content, so the engine can verify the download. "size" is added only
  // when announce_size is set.
  nlohmann::json update{{"enable", 1},
                        {"version", "2.0.0"},
                        {"url", from->Url(kPackage)},
                        {"md5", runtime::Md5Hex(content)},
                        {"enable_resume", 1}};
  if (announce_size) update["size"] = content.size();
  ServeSettings(update);
}

void PeerEngineTest::StartEngineWithRetryDelay(std::chrono::milliseconds retry_delay) {
  StartEngineWithRetryDelay(retry_delay, DefaultOptions());
}

void PeerEngineTest::StartEngineWithRetryDelay(std::chrono::milliseconds retry_delay,
                                               app_shell::AutoUpdaterOptions options) {
  options.download_retry_delay = retry_delay;
  StartEngine(DefaultParams(), std::move(options));
}

void PeerEngineTest::StartSecondRun(std::chrono::milliseconds retry_delay) {
  // The old engine goes first, then a fresh delegate. Nothing clears the folders, so the second
  // run sees what the first left.
  engine_.reset();
  delegate_ = std::make_unique<engine_testing::RecordingDelegate>(runner_);
  StartEngineWithRetryDelay(retry_delay);
}

void PeerEngineTest::CheckAndDownload() {
  CheckAndWait();
  // If "available 2.0.0" never arrives, the ASSERT stops the test and Download is never called.
  ASSERT_TRUE(delegate_->WaitForEvent("available 2.0.0"))
      << testing::PrintToString(delegate_->EventsWithoutProgress());
  engine_->Download();
}

bool PeerEngineTest::WaitForProgress(int percent) const {
  // Polls every 10 ms for up to 30 s and returns false early once an outcome is recorded. For
  // example, percent 50 with a last value of 48 keeps polling until the transfer moves on or ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<int> values = delegate_->ProgressValues();
    if (!values.empty() && values.back() >= percent) return true;
    if (!RecordedOutcome().empty()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string PeerEngineTest::Outcome() const {
  // Returns "" if no downloaded or error event arrives within WaitForAnyEvent's wait.
  if (!delegate_->WaitForAnyEvent({"downloaded", "error"})) return "";
  return RecordedOutcome();
}

std::string PeerEngineTest::RecordedOutcome() const {
  // Returns the first outcome in event order.
  for (const std::string& event : delegate_->EventsWithoutProgress()) {
    if (event.rfind("downloaded", 0) == 0 || event.rfind("error", 0) == 0) return event;
  }
  return "";
}

bool PeerEngineTest::AnyResumedRequest() const {
  for (const peers::NginxRequest& request : nginx_->Requests(kPackage)) {
    // "bytes=0-" asks for the whole file, while any other non-empty range, such as
    // "bytes=262144-", counts as a resume.
    if (!request.range.empty() && request.range != "bytes=0-") return true;
  }
  return false;
}

}  // namespace peers_test
