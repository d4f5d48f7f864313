// The installer without a window behind a plain-HTTP proxy that wants credentials the user
// never gave: the proxy's 407 page is not a settings answer, so the installer falls back to
// its built-in package (fetched past the proxy) and installs it.
#include <gtest/gtest.h>

#include <QProcess>

#include <string>

#include "flow_e2e_support.h"
#include "support/peers/squid_peer.h"

namespace peers_test {
namespace {

struct Outcome {
  int exit_code = -1;
  QStringList lines;
};

Outcome RunHeadless(const QProcessEnvironment& environment) {
  QProcess program;
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(SETUPFRONT_PROGRAM), {QStringLiteral("--headless")});
  Outcome outcome;
  if (!program.waitForFinished(120000)) {
    program.kill();
    program.waitForFinished(5000);
    ADD_FAILURE() << "setupfront --headless did not finish";
    return outcome;
  }
  outcome.exit_code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  outcome.lines = QString::fromUtf8(program.readAllStandardOutput())
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  outcome.lines.removeAll(environment.value(QStringLiteral("FETCHKIT_DEMO_MARKER")));
  return outcome;
}

TEST(ProxyFallbackTest, SettingsAnswered407ByTheProxyReachTheBuiltInPackage) {
  if (peers::SquidPeer::Program().empty()) GTEST_SKIP() << "squid is not installed";
  peers::SquidPeer squid(peers::SquidMode::kBasicAuth);
  std::string error;
  ASSERT_TRUE(squid.Start(&error)) << error;
  flow_test::InstallerWorld world;
  ASSERT_TRUE(world.Start());
  // The settings server would offer the package; the proxy stands in its way.
  world.OfferDemoPackage("");

  // The built-in package is named by host name, which NO_PROXY lets past the proxy.
  std::string package_url = world.server().Url(flow_test::kPackagePath);
  package_url.replace(package_url.find("127.0.0.1"), 9, "localhost");
  QProcessEnvironment environment = world.ProcessEnvironment();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy"}) {
    environment.remove(QString::fromLatin1(name));
  }
  environment.insert(QStringLiteral("http_proxy"), QString::fromStdString(squid.Url()));
  environment.insert(QStringLiteral("NO_PROXY"), QStringLiteral("localhost"));
  environment.insert(QStringLiteral("FETCHKIT_TEST_CONFIG_RETRY_MS"), QStringLiteral("10"));
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_URL"),
                     QString::fromStdString(package_url));
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_VERSION"), QStringLiteral("2.0.0"));
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_MD5"),
                     QString::fromStdString(world.PackageMd5()));

  const Outcome outcome = RunHeadless(environment);
  ASSERT_FALSE(outcome.lines.isEmpty());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(outcome.lines.last().toStdString(), "installed: " + world.InstalledAppPath());
  EXPECT_TRUE(world.server().RequestsFor(flow_test::kSettingsPath).empty())
      << "the settings request went past the proxy";
  EXPECT_NE(squid.AccessLogWith("TCP_DENIED/407").find("TCP_DENIED/407"), std::string::npos);
  EXPECT_TRUE(world.TargetLaunched());
}

}  // namespace
}  // namespace peers_test
