/*
 * Builds the loopback world the installer's end-to-end tests run against, and reruns a test in a
 * child process of its own. InstallerWorld::Start makes the folders, starts the settings server
 * and the analytics sink, and runs the demo package script. The Offer methods then register a
 * package body and a settings answer that names its URL and MD5. Environment lists the variables
 * that point the installer at the folders and servers; Apply sets them in this process and
 * ProcessEnvironment gives them to child processes. Start must succeed before anything is offered.
 */
#include "flow_e2e_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "gui_test_support.h"
#include "platform/paths.h"
#include "support/file_digest.h"

namespace flow_test {
namespace {

using testing_support::Md5Hex;
using testing_support::ReadFile;

// Set only in the child that RerunInFreshProcess starts; its presence tells that call not to spawn
// again.
constexpr char kChildVariable[] = "SETUPFRONT_FLOW_TEST_CHILD";
// The bridge's settings key and the bundle the demo package holds.
constexpr char kSettingsKey[] = "installer_downloader_config";
constexpr char kDemoBundle[] = "QEOverseas.app";

// Runs a program without a shell; its exit status, or -1.
int Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
  // Merged channels put stderr into `output` as well, so a failure message shows the script's
  // errors.
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // A run still going after two minutes counts as failed, and its output is not read.
  if (!process.waitForFinished(120000)) return -1;
  if (output) *output = process.readAll();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Nests the update as data.settings.installer_downloader_config, e.g.
// {"data":{"settings":{"installer_downloader_config":{"enable":0,...}}}}.
std::string SettingsAnswer(const QJsonObject& update) {
  QJsonObject settings{{QString::fromLatin1(kSettingsKey), update}};
  QJsonObject data{{QStringLiteral("settings"), settings}};
  QJsonObject root{{QStringLiteral("data"), data}};
  return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

bool RerunInFreshProcess(const QStringList& environment) {
  // In the child, false lets the caller go on into the test body.
  if (qEnvironmentVariableIsSet(kChildVariable)) return false;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter =
      QStringLiteral("--gtest_filter=%1.%2")
          .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
  QProcess child;
  QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
  childEnvironment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
  // Each entry splits at its first '=': "QT_SCALE_FACTOR=2" gives name QT_SCALE_FACTOR and value
  // 2, and anything after a later '=' stays in the value.
  for (const QString& variable : environment) {
    childEnvironment.insert(variable.section(QLatin1Char('='), 0, 0),
                            variable.section(QLatin1Char('='), 1));
  }
  child.setProcessEnvironment(childEnvironment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {filter});
  const bool finished = child.waitForFinished(280000);
  // After a kill, the short wait lets the exit status settle before it is checked.
  if (!finished) child.kill();
  child.waitForFinished(5000);
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_TRUE(finished) << "the test did not finish in its own process:\n" << output.toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // A test the fresh process did not find would pass silently.
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
  return true;
}

InstallerWorld::InstallerWorld() = default;
InstallerWorld::~InstallerWorld() = default;

bool InstallerWorld::Start() {
  // Environment() and InstalledAppPath() point into these folders, so they must exist before the
  // installer runs.
  for (const char* folder : {"tmp", "data", "cache", "Applications", "Volumes", "packages"}) {
    std::filesystem::create_directories(dir_.Join(folder));
  }
  if (!server_.Start() || !sink_.Start()) {
    ADD_FAILURE() << "the loopback servers did not start";
    return false;
  }
  // The sink takes analytics and registration posts; both endpoints answer 200 with an empty JSON
  // object.
  sink_.AddStatus("/v1/json", 200, "{}", "application/json");
  sink_.AddStatus("/v1/json_test", 200, "{}", "application/json");
  QByteArray printed;
  // The script writes the demo package into the packages folder; the dmg it leaves there becomes
  // the body that OfferDemoPackage serves.
  const int status = Run(QStringLiteral("sh"),
                         {QStringLiteral(FLOW_DEMO_PACKAGE_SCRIPT), QStringLiteral("--version"),
                          QStringLiteral("2.0.0"), QString::fromStdString(dir_.Join("packages"))},
                         &printed);
  package_ = ReadFile(dir_.Join("packages/QEOverseas.dmg"));
  // A nonzero exit or an empty read both count as failure, so later offers never serve an empty
  // package.
  if (status != 0 || package_.empty()) {
    ADD_FAILURE() << "the demo package was not made: " << printed.toStdString();
    return false;
  }
  return true;
}

void InstallerWorld::OfferDemoPackage(const std::string& extension,
                                      testing_support::FileFaults faults, const std::string& url) {
  Offer(package_, extension, std::move(faults), url);
}

void InstallerWorld::OfferFillerPackage(size_t bytes, const std::string& extension,
                                        testing_support::FileFaults faults) {
  std::string body(bytes, '\0');
  // A repeating byte pattern of values 0 to 250 rather than all zeros: byte 0 is 0, byte 1 is 131,
  // byte 2 is 262 % 251 = 11.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  Offer(body, extension, std::move(faults), "");
}

void InstallerWorld::Offer(const std::string& body, const std::string& extension,
                           testing_support::FileFaults faults, const std::string& url) {
  // The body is always served at kPackagePath, even when `url` points somewhere else.
  server_.AddFile(kPackagePath, body, faults);
  // The MD5 is taken over the exact bytes served, so a download that arrives whole matches it.
  // `extension` goes in as a JSON string value, not as a nested object.
  QJsonObject update{{QStringLiteral("enable"), 1},
                     {QStringLiteral("version"), QStringLiteral("2.0.0")},
                     {QStringLiteral("url"),
                      QString::fromStdString(url.empty() ? server_.Url(kPackagePath) : url)},
                     {QStringLiteral("md5"), QString::fromStdString(Md5Hex(body))},
                     {QStringLiteral("strategy"), QStringLiteral("normal")},
                     {QStringLiteral("enable_resume"), 1},
                     {QStringLiteral("extension"), QString::fromStdString(extension)}};
  server_.AddStatus(kSettingsPath, 200, SettingsAnswer(update), "application/json");
}

void InstallerWorld::OfferNothing() {
  // A disabled update carries no url or md5.
  QJsonObject update{{QStringLiteral("enable"), 0},
                     {QStringLiteral("version"), QStringLiteral("2.0.0")}};
  server_.AddStatus(kSettingsPath, 200, SettingsAnswer(update), "application/json");
}

void InstallerWorld::ServeBanner() {
  const QImage image = setupfront_test::MakeBannerImage(
      QSize(800, 420), QColor(0, 193, 205), QStringLiteral("Tarnwick Pro"),
      QStringLiteral("Cut, grade and share in minutes"));
  QByteArray png;
  QBuffer buffer(&png);
  // The image is encoded to PNG in memory and served as raw bytes.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  server_.AddFile(kBannerPath, png.toStdString());
}

std::string InstallerWorld::ExtensionWithBanner() const {
  // The banner URL comes from the running server, so this must be called after Start.
  QJsonObject banner{{QStringLiteral("url"), QString::fromStdString(server_.Url(kBannerPath))}};
  QJsonObject extension{
      {QStringLiteral("banner_res"), QJsonObject{{QStringLiteral("res_list"), QJsonArray{banner}}}},
      {QStringLiteral("downloader_config"),
       QJsonObject{{QStringLiteral("show_multi_lang_box"), 1}}}};
  return QJsonDocument(extension).toJson(QJsonDocument::Compact).toStdString();
}

bool InstallerWorld::PreinstallTarget() {
  // True only when unzip exits with status 0. The bundle it unpacks ends up at InstalledAppPath().
  return Run(QStringLiteral("unzip"),
             {QStringLiteral("-q"), QString::fromStdString(dir_.Join("packages/QEOverseas.zip")),
              QStringLiteral("-d"), QString::fromStdString(dir_.Join("Applications"))}) == 0;
}

std::map<QString, QString> InstallerWorld::Environment() const {
  auto path = [&](const char* name) { return QString::fromStdString(dir_.Join(name)); };
  // Analytics and registration share the sink's origin. The keychain and marker entries are file
  // paths inside the world's temporary folder.
  return {
      {QStringLiteral("TMPDIR"), path("tmp")},
      {QStringLiteral("XDG_DATA_HOME"), path("data")},
      {QStringLiteral("XDG_CACHE_HOME"), path("cache")},
      {QStringLiteral("FETCHKIT_APPLICATIONS_DIR"), path("Applications")},
      {QStringLiteral("FETCHKIT_VOLUMES_DIR"), path("Volumes")},
      {QStringLiteral("FETCHKIT_KEYCHAIN_FILE"), path("keychain")},
      {QStringLiteral("FETCHKIT_DEMO_MARKER"), path("launched")},
      {QStringLiteral("FETCHKIT_SETTINGS_ORIGIN"), QString::fromStdString(server_.Origin())},
      {QStringLiteral("FETCHKIT_ANALYTICS_ORIGIN"), QString::fromStdString(sink_.Origin())},
      {QStringLiteral("FETCHKIT_REGISTRATION_ORIGIN"), QString::fromStdString(sink_.Origin())},
      {QStringLiteral("SETUPFRONT_QUIT_DELAY_MS"), QStringLiteral("200")},
      {QStringLiteral("SETUPFRONT_CLOSE_DELAY_MS"), QStringLiteral("200")},
  };
}

void InstallerWorld::Apply() const {
  // These variables change this process's environment, for an installer that runs in-process.
  for (const auto& [name, value] : Environment())
    qputenv(name.toUtf8().constData(), value.toUtf8());
}

QProcessEnvironment InstallerWorld::ProcessEnvironment() const {
  // The world's variables go on top of the inherited environment, overriding any of the same name.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : Environment()) environment.insert(name, value);
  return environment;
}

std::string InstallerWorld::StoredLanguage() const {
  QProcess security;
  // The tool gets the world's environment, so FETCHKIT_KEYCHAIN_FILE reaches it too.
  QProcessEnvironment environment = ProcessEnvironment();
  security.setProcessEnvironment(environment);
  security.start(QString::fromStdString(platform::ResolveTool("/usr/bin/security")),
                 {QStringLiteral("find-generic-password"), QStringLiteral("-s"),
                  QStringLiteral("QuorlenInstaller"), QStringLiteral("-a"),
                  QStringLiteral("installer_cur_lan"), QStringLiteral("-w")});
  // A timeout, a missing entry or any nonzero exit gives an empty string; trimming drops the
  // trailing newline the tool prints.
  if (!security.waitForFinished(60000) || security.exitCode() != 0) return {};
  return security.readAllStandardOutput().trimmed().toStdString();
}

bool InstallerWorld::TargetLaunched() const {
  // This is the same path that Environment() passes as FETCHKIT_DEMO_MARKER.
  return std::filesystem::exists(dir_.Join("launched"));
}

std::string InstallerWorld::PackageMd5() const { return Md5Hex(package_); }

std::string InstallerWorld::InstalledAppPath() const {
  return dir_.Join("Applications") + "/" + kDemoBundle;
}

}  // namespace flow_test
