// The update engine against real peers: the settings answer comes from the engine
// fixture's loopback server, the package from nginx over TLS with the test's own
// authority, optionally through squid. The low-speed limit is shortened to seconds so a
// stall past it fits in a test, and no proxy from the developer's environment leaks in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auto_updater/engine_harness.h"
#include "support/peers/nginx_peer.h"
#include "support/peers/test_ca.h"
#include "support/scoped_env.h"

namespace peers_test {

inline constexpr char kPackage[] = "/packages/Studio.dmg";
// The low-speed limit the library is told to use, in seconds.
inline constexpr int kLowSpeedSeconds = 2;

// `size` bytes that do not compress and differ with `seed`.
std::string RandomBytes(size_t size, uint32_t seed);

class PeerEngineTest : public engine_testing::EngineTest {
 protected:
  PeerEngineTest();

  void SetUp() override;
  void TearDown() override;

  // Bytes per second nginx sends per response; 0 for no limit. Read once, at SetUp.
  virtual uint64_t RateLimit() const { return 0; }

  // Serves `content` as the package from `from` (the fixture's nginx when null) and the
  // settings answer naming it, with the answer's "size" when `announce_size`.
  void OfferPackage(const std::string& content, bool announce_size = true,
                    peers::NginxPeer* from = nullptr);

  // Starts the engine with the package retries `retry_delay` apart (the first delay,
  // where retries back off); `options` as the base fixture makes them unless given.
  void StartEngineWithRetryDelay(std::chrono::milliseconds retry_delay);
  void StartEngineWithRetryDelay(std::chrono::milliseconds retry_delay,
                                 app_shell::AutoUpdaterOptions options);
  // A second run of the installer: a fresh engine and delegate over the same folders.
  void StartSecondRun(std::chrono::milliseconds retry_delay);
  // Check, then Download; waits until the package is verified or an error comes.
  void CheckAndDownload();
  // Waits until the transfer has reached `percent` of the package.
  bool WaitForProgress(int percent) const;

  // The delegate's outcome line: "downloaded ..." or "error ...", "" when none.
  std::string Outcome() const;
  // The outcome line already recorded, without waiting.
  std::string RecordedOutcome() const;
  // Whether a request for the package asked to resume from a byte after 0.
  bool AnyResumedRequest() const;

  std::unique_ptr<peers::TestCa> ca_;
  std::unique_ptr<peers::NginxPeer> nginx_;

 private:
  // The environment is set before the fixture's pools start and put back after they end.
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> environment_;
};

}  // namespace peers_test
