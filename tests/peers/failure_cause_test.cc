// Failures the user cannot wait out (a certificate nobody vouches for, a certificate for
// another host, a proxy that refuses) end at once with the error's usual text followed by
// its cause; a proxy that works, named the conventional ways, carries every transfer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "peers/peer_engine_test.h"
#include "support/peers/squid_peer.h"

namespace peers_test {
namespace {

constexpr size_t kPackageSize = 512 * 1024;
constexpr auto kRetryDelay = std::chrono::milliseconds(50);
constexpr char kDownloadFailed[] = "error 5 download full failed: ";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

using FailureCauseTest = PeerEngineTest;

struct TlsCase {
  const char* name;
  peers::ServerCert (*cert)(const peers::TestCa&);
  const char* cause;
};

void PrintTo(const TlsCase& param, std::ostream* out) { *out << param.name; }

class TlsFailureTest : public FailureCauseTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(TlsFailureTest, FailsAtOnceNamingTheCause) {
  peers::NginxPeer impostor({.tls = GetParam().cert(*ca_)});
  std::string error;
  ASSERT_TRUE(impostor.Start(&error)) << error;
  OfferPackage(RandomBytes(kPackageSize, 10), true, &impostor);
  StartEngineWithRetryDelay(kRetryDelay);
  CheckAndDownload();

  const std::string outcome = Outcome();
  EXPECT_TRUE(StartsWith(outcome, std::string(kDownloadFailed) + "60 (TLS: ")) << outcome;
  EXPECT_NE(outcome.find(GetParam().cause), std::string::npos) << outcome;
  impostor.Stop();
  // One handshake: a certificate does not get better by asking again.
  EXPECT_EQ(impostor.ClientConnections(), 1u);
  EXPECT_TRUE(impostor.Requests(kPackage).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsFailureTest,
    testing::Values(TlsCase{"UnknownAuthority",
                            [](const peers::TestCa& ca) { return ca.unknown_ca(); }, "not trusted"},
                    TlsCase{"OtherHostName",
                            [](const peers::TestCa& ca) { return ca.wrong_host(); },
                            "wrong.example"}),
    [](const testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

using peers::SquidMode;

struct ProxyCase {
  const char* name;
  // The proxy squid plays; none: a proxy that is down (a port nothing listens on).
  std::optional<SquidMode> squid;
  // The variable that names the proxy for the package (over TLS).
  const char* variable;
  // Credentials in the proxy URL; none when null.
  const char* password;
  // Whether the settings request (plain HTTP) goes through the proxy too, by http_proxy.
  bool settings_too;
  // NO_PROXY, when set.
  const char* no_proxy;
  // The outcome's start; for failures the cause after the error text.
  const char* outcome;
  const char* cause;
};

void PrintTo(const ProxyCase& param, std::ostream* out) { *out << param.name; }

class ProxyTest : public FailureCauseTest, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTest, CarriesTheTransfersOrSaysWhyNot) {
  const ProxyCase& param = GetParam();
  std::unique_ptr<peers::SquidPeer> squid;
  std::string proxy_url = peers::DownProxyUrl();
  if (param.squid) {
    if (peers::SquidPeer::Program().empty()) GTEST_SKIP() << "squid is not installed";
    squid = std::make_unique<peers::SquidPeer>(*param.squid);
    std::string error;
    ASSERT_TRUE(squid->Start(&error)) << error;
    proxy_url = param.password ? squid->Url(peers::SquidPeer::kUser, param.password) : squid->Url();
  }
  testing_support::ScopedEnv package_proxy(param.variable, proxy_url);
  std::optional<testing_support::ScopedEnv> settings_proxy;
  if (param.settings_too) settings_proxy.emplace("http_proxy", proxy_url);
  std::optional<testing_support::ScopedEnv> no_proxy;
  if (param.no_proxy) no_proxy.emplace("NO_PROXY", param.no_proxy);

  const std::string package = RandomBytes(kPackageSize, 11);
  OfferPackage(package);
  StartEngineWithRetryDelay(kRetryDelay);
  CheckAndDownload();

  const std::string outcome = Outcome();
  EXPECT_TRUE(StartsWith(outcome, param.outcome)) << outcome;
  if (param.cause) {
    const std::string cause =
        std::string(param.cause) +
        (param.squid ? "" : proxy_url.substr(std::string("http://").size()) + ")");
    EXPECT_NE(outcome.find(cause), std::string::npos) << outcome;
  }
  if (param.cause && squid) {
    // A refusal is not asked again.
    const std::string log = squid->AccessLogWith(" CONNECT ");
    size_t tunnels = 0;
    for (size_t at = log.find(" CONNECT "); at != std::string::npos;
         at = log.find(" CONNECT ", at + 1)) {
      ++tunnels;
    }
    EXPECT_EQ(tunnels, 1u) << log;
  }
  if (StartsWith(outcome, "downloaded") && squid) {
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(nginx_->port());
    const std::string log = squid->AccessLogWith(tunnel);
    EXPECT_NE(log.find(tunnel), std::string::npos) << log;
    if (param.settings_too) {
      const std::string settings = "GET " + server_->Origin() + engine_testing::kSettingsPath;
      EXPECT_NE(squid->AccessLogWith(settings).find(settings), std::string::npos) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyTest,
    testing::Values(ProxyCase{"Open", SquidMode::kOpen, "https_proxy", nullptr, false, nullptr,
                              "downloaded", nullptr},
                    ProxyCase{"OpenUpperCase", SquidMode::kOpen, "HTTPS_PROXY", nullptr, false,
                              nullptr, "downloaded", nullptr},
                    ProxyCase{"OpenForAll", SquidMode::kOpen, "ALL_PROXY", nullptr, false, nullptr,
                              "downloaded", nullptr},
                    ProxyCase{"BasicAuth", SquidMode::kBasicAuth, "https_proxy",
                              peers::SquidPeer::kPassword, true, nullptr, "downloaded", nullptr},
                    ProxyCase{"WrongPassword", SquidMode::kBasicAuth, "https_proxy",
                              "not-the-password", false, nullptr, kDownloadFailed,
                              "(proxy refused the tunnel: 407 Proxy Authentication Required)"},
                    ProxyCase{"DenyAll", SquidMode::kDenyAll, "https_proxy", nullptr, false,
                              nullptr, kDownloadFailed,
                              "(proxy refused the tunnel: 403 Forbidden)"},
                    ProxyCase{"Down", std::nullopt, "https_proxy", nullptr, false, nullptr,
                              kDownloadFailed, "(cannot connect to proxy "},
                    ProxyCase{"DownButBypassed", std::nullopt, "https_proxy", nullptr, false,
                              "127.0.0.1", "downloaded", nullptr}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// A proxy's error page is not a settings answer: the request failed, as when the server
// is down, so the host can fall back to its built-in package.
TEST_F(FailureCauseTest, SettingsRequestRefusedByTheProxyIsAFailedRequest) {
  if (peers::SquidPeer::Program().empty()) GTEST_SKIP() << "squid is not installed";
  peers::SquidPeer squid(peers::SquidMode::kBasicAuth);
  std::string error;
  ASSERT_TRUE(squid.Start(&error)) << error;
  testing_support::ScopedEnv settings_proxy("http_proxy", squid.Url());
  OfferPackage(RandomBytes(kPackageSize, 12));
  StartEngine();
  CheckAndWait();

  const std::string outcome = Outcome();
  EXPECT_TRUE(StartsWith(outcome, "error 2 app updater download update config error")) << outcome;
  EXPECT_NE(squid.AccessLogWith("TCP_DENIED/407").find("TCP_DENIED/407"), std::string::npos);
}

}  // namespace
}  // namespace peers_test
