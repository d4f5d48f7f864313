// The installer program without a window (setupfront --headless) as a managed deployment runs
// it: the configuration server down (the built-in configuration takes over), and no update on
// offer, and a stop request during the download.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <filesystem>

#include "flow_e2e_support.h"
#include "support/file_digest.h"

namespace flow_test {
namespace {

struct Outcome {
  int exitCode = -1;
  QStringList lines;
  // Only when asked for (RunHeadless's `keepStandardError`).
  QString standardError;
};

Outcome RunHeadless(const QProcessEnvironment& environment,
                    const QStringList& arguments = {QStringLiteral("--headless")},
                    bool keepStandardError = false,
                    const QString& programPath = QStringLiteral(SETUPFRONT_PROGRAM)) {
  const QString marker = environment.value(QStringLiteral("FETCHKIT_DEMO_MARKER"));
  QProcess program;
  program.setProcessEnvironment(environment);
  // The outcome is on standard output: it must not depend on log lines.
  if (!keepStandardError) program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(programPath, arguments);
  Outcome outcome;
  if (!program.waitForFinished(240000)) {
    program.kill();
    program.waitForFinished(5000);
    ADD_FAILURE() << "setupfront --headless did not finish";
    return outcome;
  }
  outcome.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  if (keepStandardError) outcome.standardError = QString::fromUtf8(program.readAllStandardError());
  outcome.lines = QString::fromUtf8(program.readAllStandardOutput())
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The demo application, started by the installer, prints its marker's path on the same
  // standard output; only the installer's own lines count.
  outcome.lines.removeAll(marker);
  return outcome;
}

// Asked for its usage or version, the program answers without a display and without
// starting an installation.
TEST(HeadlessTest, HelpAndVersionAnswerWithoutADisplayAndStartNothing) {
  InstallerWorld world;
  ASSERT_TRUE(world.Start());
  world.OfferDemoPackage("");
  QProcessEnvironment environment = world.ProcessEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    environment.remove(QString::fromLatin1(name));
  }
  struct Case {
    const char* argument;
    const char* expected;  // Somewhere in standard output.
  };
  for (const Case& c :
       {Case{"--help", "--enable_log"}, Case{"--help", "FETCHKIT_RELEASE_KEYS"},
        Case{"--help", "SETUPFRONT_LOCAL_PACKAGE_URL"}, Case{"--version", "setupfront "}}) {
    SCOPED_TRACE(c.argument);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SETUPFRONT_PROGRAM), {QString::fromLatin1(c.argument)});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QString output = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QString::fromLatin1(c.expected))) << output.toStdString();
  }
  EXPECT_TRUE(world.server().RequestsFor(kSettingsPath).empty());
  EXPECT_FALSE(world.TargetLaunched());
}

TEST(HeadlessTest, ConfigurationServerDownInstallsTheBuiltInPackageAndLaunchesIt) {
  InstallerWorld world;
  ASSERT_TRUE(world.Start());
  world.OfferDemoPackage("");
  // Nothing listens where the settings request goes.
  testing_support::LoopbackServer gone;
  ASSERT_TRUE(gone.Start());
  const QString goneOrigin = QString::fromStdString(gone.Origin());
  gone.Stop();

  QProcessEnvironment environment = world.ProcessEnvironment();
  environment.insert(QStringLiteral("FETCHKIT_SETTINGS_ORIGIN"), goneOrigin);
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_URL"),
                     QString::fromStdString(world.server().Url(kPackagePath)));
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_VERSION"), QStringLiteral("2.0.0"));
  environment.insert(QStringLiteral("SETUPFRONT_LOCAL_PACKAGE_MD5"),
                     QString::fromStdString(world.PackageMd5()));

  const Outcome outcome = RunHeadless(environment);
  ASSERT_FALSE(outcome.lines.isEmpty());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(outcome.lines.last().toStdString(), "installed: " + world.InstalledAppPath());
  // Without a terminal: a word per stage, each on a line of its own, in order.
  const QStringList stages{QStringLiteral("Checking"), QStringLiteral("Downloading"),
                           QStringLiteral("Installing"), QStringLiteral("Launching")};
  qsizetype at = -1;
  for (const QString& stage : stages) {
    const qsizetype found = outcome.lines.indexOf(stage);
    EXPECT_GT(found, at) << stage.toStdString();
    at = found;
  }
  // The server the user's setup named is the one reported, before the built-in package starts.
  const qsizetype notice = outcome.lines.indexOf(
      QRegularExpression(QStringLiteral("^update server not usable \\(") +
                         QRegularExpression::escape(goneOrigin) + QStringLiteral(": .+\\); .+")));
  EXPECT_NE(notice, -1) << outcome.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_LT(notice, outcome.lines.indexOf(QStringLiteral("Downloading")));
  EXPECT_FALSE(world.server().RequestsFor(kPackagePath).empty());
  EXPECT_TRUE(world.TargetLaunched());
}

// A package URL the server does not know: the last line names the HTTP status, as text and as
// the result object of --json, whose every line is a JSON object.
TEST(HeadlessTest, MissingPackageEndsWithALineNamingTheHttpStatus) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    InstallerWorld world;
    ASSERT_TRUE(world.Start());
    world.OfferDemoPackage("", {}, world.server().Url("/packages/missing.dmg"));
    QStringList arguments{QStringLiteral("--headless")};
    if (json) arguments << QStringLiteral("--json");

    const Outcome outcome = RunHeadless(world.ProcessEnvironment(), arguments);
    ASSERT_FALSE(outcome.lines.isEmpty());
    EXPECT_NE(outcome.exitCode, 0);
    QString last = outcome.lines.last();
    if (json) {
      QJsonObject result;
      for (const QString& line : outcome.lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        ASSERT_TRUE(document.isObject()) << line.toStdString();
        result = document.object();
      }
      EXPECT_EQ(result.value(QStringLiteral("event")).toString(), QStringLiteral("result"));
      EXPECT_EQ(result.value(QStringLiteral("code")).toInt(), 5);
      last = result.value(QStringLiteral("text")).toString();
    }
    EXPECT_TRUE(last.startsWith(QStringLiteral("error 5: "))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("HTTP 404"))) << last.toStdString();
    EXPECT_FALSE(world.TargetLaunched());
  }
}

// The terminal gets the installer's own output; the diagnostic lines of the installer and its
// library only with --verbose. The failure's line is there either way.
TEST(HeadlessTest, DiagnosticLinesReachStandardErrorOnlyWithVerbose) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "--verbose" : "default");
    InstallerWorld world;
    ASSERT_TRUE(world.Start());
    world.OfferDemoPackage("", {}, world.server().Url("/packages/missing.dmg"));
    QStringList arguments{QStringLiteral("--headless")};
    if (verbose) arguments << QStringLiteral("--verbose");

    const Outcome outcome = RunHeadless(world.ProcessEnvironment(), arguments, true);
    ASSERT_FALSE(outcome.lines.isEmpty());
    EXPECT_TRUE(outcome.lines.last().startsWith(QStringLiteral("error 5: ")))
        << outcome.lines.last().toStdString();
    const std::string errors = outcome.standardError.toStdString();
    EXPECT_EQ(errors.find("downloader delegate error: 5") != std::string::npos, verbose) << errors;
    EXPECT_EQ(errors.find("[auto_update]") != std::string::npos, verbose) << errors;
  }
}

// A program whose own folder cannot take its log (a folder stands where the file would be,
// which stops any user) writes it into the user's log folder, and the failure names the file.
TEST(HeadlessTest, LogGoesToTheUsersLogFolderWhenTheProgramsFolderCannotTakeIt) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    InstallerWorld world;
    ASSERT_TRUE(world.Start());
    world.OfferDemoPackage("", {}, world.server().Url("/packages/missing.dmg"));
    // The program with the libraries it loads from its own folder.
    const std::filesystem::path built = std::filesystem::path(SETUPFRONT_PROGRAM).parent_path();
    const std::filesystem::path bin = world.dir().Join("bin");
    std::filesystem::create_directories(bin / "setupfront.log");
    for (const char* name : {"setupfront", "libfetchkit.so", "libenrollkit.so"}) {
      std::filesystem::copy_file(built / name, bin / name);
    }
    QProcessEnvironment environment = world.ProcessEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"),
                       QString::fromStdString(world.dir().Join("state")));
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--enable_log")};
    if (json) arguments << QStringLiteral("--json");

    const Outcome outcome = RunHeadless(environment, arguments, false,
                                        QString::fromStdString((bin / "setupfront").string()));
    const QString log =
        QString::fromStdString(world.dir().Join("state/setupfront/logs/setupfront.log"));
    ASSERT_FALSE(outcome.lines.isEmpty());
    if (json) {
      const QJsonObject result = QJsonDocument::fromJson(outcome.lines.last().toUtf8()).object();
      EXPECT_EQ(result.value(QStringLiteral("log")).toString(), log);
    } else {
      EXPECT_TRUE(outcome.lines.last().endsWith(QStringLiteral(" (log: %1)").arg(log)))
          << outcome.lines.last().toStdString();
    }
    // Both the installer's lines and its library's.
    const std::string written = testing_support::ReadFile(log.toStdString());
    EXPECT_NE(written.find("downloader delegate error: 5"), std::string::npos) << written;
    EXPECT_NE(written.find("[auto_update]"), std::string::npos) << written;
  }
}

TEST(HeadlessTest, NoUpdateOnOfferEndsWithTheErrorAndANonZeroStatus) {
  InstallerWorld world;
  ASSERT_TRUE(world.Start());
  world.OfferNothing();

  const Outcome outcome = RunHeadless(world.ProcessEnvironment());
  ASSERT_FALSE(outcome.lines.isEmpty());
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_EQ(outcome.lines.last(), QStringLiteral("error -1: [downloader] not available."));
  EXPECT_FALSE(world.TargetLaunched());
}

TEST(HeadlessTest, StopRequestDuringTheDownloadCancelsAndEndsWithANonZeroStatus) {
  InstallerWorld world;
  ASSERT_TRUE(world.Start());
  world.OfferDemoPackage("", {.hold_after_bytes = world.PackageBytes().size() / 2});

  QProcess program;
  program.setProcessEnvironment(world.ProcessEnvironment());
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QStringLiteral(SETUPFRONT_PROGRAM), {QStringLiteral("--headless")});
  ASSERT_TRUE(world.server().WaitForRequests(kPackagePath, 1));
  program.terminate();  // SIGTERM, as a deployment tool stops a run.
  ASSERT_TRUE(program.waitForFinished(120000));
  world.server().ReleaseHeld();

  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const QStringList lines = QString::fromUtf8(program.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), QStringLiteral("error -3: stopped before the install finished"));
  EXPECT_FALSE(world.TargetLaunched());
}

}  // namespace
}  // namespace flow_test
