// Drives the built shared library the way a host does: loaded with dlopen by file name, four
// exports resolved, everything else reached through the public interfaces. The servers run
// on loopback, every folder the library touches lies in a temporary folder.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facade/host_process.h"
#include "facade/recording_host.h"
#include "shell_downloader_api.h"
#include "shell_event_reporter_api.h"
#include "support/file_digest.h"
#include "support/loopback_server.h"
#include "support/scoped_temp_dir.h"

namespace facade_test {
namespace {

using testing_support::Md5Hex;
using testing_support::ReadFile;

using CreateDownloaderFn = downloader::IShellDownloader* (*)();
using DestroyDownloaderFn = void (*)(downloader::IShellDownloader*);
using CreateReporterFn = downloader::IShellEventReporter* (*)();
using DestroyReporterFn = void (*)(downloader::IShellEventReporter*);
using SetAttemptCallbackFn = void (*)(downloader::IShellDownloader*,
                                      downloader::SettingsAttemptCallback, void*);

constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kPackagePath[] = "/packages/QEOverseas.dmg";
constexpr char kAnalyticsPath[] = "/v1/json";
constexpr char kHostEventsPath[] = "/host/events";
constexpr char kRegisterPath[] = "/service/2/desktop/device_register/";
constexpr char kActivePath[] = "/service/2/app_alert_check/";
// The settings answer nests the update under this key, and InitInfo passes it as both config keys.
constexpr char kSettingsKey[] = "mac_update";

// The library's exports, resolved once per process from the file the build made.
struct Library {
  void* handle = nullptr;
  CreateDownloaderFn create_downloader = nullptr;
  DestroyDownloaderFn destroy_downloader = nullptr;
  CreateReporterFn create_reporter = nullptr;
  DestroyReporterFn destroy_reporter = nullptr;
  SetAttemptCallbackFn set_attempt_callback = nullptr;

  // Loads `path`; the handle stays open for the rest of the process, as a host keeps it.
  static Library Load(const std::string& path) {
    Library library;
    // RTLD_NOW resolves every symbol while loading, so a missing dependency makes dlopen fail here
    // instead of at a later call; RTLD_LOCAL keeps the library's symbols out of the global lookup.
    library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // On failure all five pointers stay null, so complete() is false and SetUp prints dlerror().
    if (library.handle == nullptr) return library;
    library.create_downloader =
        reinterpret_cast<CreateDownloaderFn>(::dlsym(library.handle, "CreateShellDownloader"));
    library.destroy_downloader =
        reinterpret_cast<DestroyDownloaderFn>(::dlsym(library.handle, "DestoryShellDownloader"));
    library.create_reporter =
        reinterpret_cast<CreateReporterFn>(::dlsym(library.handle, "CreateShellEventReporter"));
    library.destroy_reporter =
        reinterpret_cast<DestroyReporterFn>(::dlsym(library.handle, "DestoryShellEventReporter"));
    library.set_attempt_callback = reinterpret_cast<SetAttemptCallbackFn>(
        ::dlsym(library.handle, "SetShellDownloaderSettingsAttemptCallback"));
    return library;
  }
  bool complete() const {
    return create_downloader && destroy_downloader && create_reporter && destroy_reporter &&
           set_attempt_callback;
  }
};

const Library& BuiltLibrary() {
  // A function-local static: the file is loaded on the first call only, and the handle is never
  // closed.
  static const Library library = Library::Load(FETCHKIT_LIBRARY_PATH);
  return library;
}

std::string SettingsAnswer(const std::string& update_json) {
  // Example: with update_json {"enable":1} the answer is
  // {"data":{"settings":{"mac_update":{"enable":1}}}}.
  return std::string(R"({"data":{"settings":{")") + kSettingsKey + R"(":)" + update_json + "}}}";
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BuiltLibrary().complete()) << ::dlerror();
    for (const char* folder : {"tmp", "data", "Applications", "Volumes"}) {
      std::filesystem::create_directories(dir_.Join(folder));
    }
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(sink_.Start());
    sink_.AddStatus(kAnalyticsPath, 200, "{}", "application/json");
    sink_.AddStatus(kHostEventsPath, 200, "{}", "application/json");
    // Everything the library or its stand-in tools look at stays in the temporary folder.
    Env("TMPDIR", dir_.Join("tmp"));
    Env("XDG_DATA_HOME", dir_.Join("data"));
    Env("FETCHKIT_APPLICATIONS_DIR", dir_.Join("Applications"));
    Env("FETCHKIT_VOLUMES_DIR", dir_.Join("Volumes"));
    Env("FETCHKIT_KEYCHAIN_FILE", dir_.Join("keychain"));
    Env("FETCHKIT_DEMO_MARKER", dir_.Join("launched"));
    // Settings and registration go to server_, analytics to sink_, so each test can count event
    // requests apart from the others.
    Env("FETCHKIT_SETTINGS_ORIGIN", server_.Origin());
    Env("FETCHKIT_ANALYTICS_ORIGIN", sink_.Origin());
    Env("FETCHKIT_REGISTRATION_ORIGIN", server_.Origin());
    lib_ = &BuiltLibrary();
  }

  // The downloader is uninitialised before it is destroyed. Tests that destroy their own
  // downloader either use a local pointer or set downloader_ to null.
  void TearDown() override {
    if (downloader_ != nullptr) {
      downloader_->Uninit();
      lib_->destroy_downloader(downloader_);
    }
    // Each saved value is put back, and a variable that did not exist before is removed again.
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void Env(const char* name, const std::string& value) {
    // The old value is copied into a std::string before setenv, which may change the memory getenv
    // pointed to.
    const char* old = std::getenv(name);
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }

  // The init record a host fills; `shell_did` empty leaves the engine uninitialised.
  downloader::ShellDownloaderInitInfo InitInfo() {
    // setting_url_ and shell_did_ are members so the c_str() pointers stored in the record stay
    // valid after InitInfo returns, as long as neither string changes.
    setting_url_ = server_.Origin();
    downloader::ShellDownloaderInitInfo info{};
    info.aid = "2020";
    info.shell_version_code = "100";
    info.shell_did = shell_did_.c_str();
    info.channel_id = "stable";
    info.guid = "0123456789abcdef0123456789abcdef";
    info.shell_application_name = "QE Overseas";
    info.install_app_version = "1.0.0";
    info.config_key = kSettingsKey;
    info.config_key_oversea = kSettingsKey;
    info.is_oversea = true;
    info.setting_url = setting_url_.c_str();
    info.setting_url_oversea = setting_url_.c_str();
    info.silent_install = true;
    info.language_and_region = "en_US";
    info.package_path = "";
    return info;
  }

  // Creates, initialises and attaches a downloader.
  void StartDownloader() {
    downloader_ = lib_->create_downloader();
    ASSERT_NE(downloader_, nullptr);
    const downloader::ShellDownloaderInitInfo info = InitInfo();
    downloader_->Init(&info);
    // The delegate is attached after Init; every callback the tests wait for goes to host_.
    downloader_->SetDelegate(&host_);
  }

  // Serves the demo disk image and answers the settings request with an update offering it.
  void ServeDemoUpdate(testing_support::FileFaults faults = {}) {
    std::string printed;
    // Runs the demo script through sh with no shell command line. The script writes a version
    // 2.0.0 disk image into dir_/packages.
    ASSERT_EQ(RunProgram(
                  {"sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, "--version", "2.0.0", dir_.Join("packages")},
                  &printed),
              0);
    const std::string image = ReadFile(dir_.Join("packages/QEOverseas.dmg"));
    ASSERT_FALSE(image.empty());
    // `faults`, when given, shape how the image is served; the Uninit test uses them to hold the
    // transfer.
    server_.AddFile(kPackagePath, image, faults);
    // The offered 2.0.0 is newer than install_app_version 1.0.0, and the md5 is taken from the
    // very bytes the server sends.
    ServeSettings(R"({"enable":1,"version":"2.0.0","url":")" + server_.Url(kPackagePath) +
                  R"(","md5":")" + Md5Hex(image) + R"(","strategy":"normal"})");
  }

  void ServeSettings(const std::string& update_json) {
    server_.AddStatus(kSettingsPath, 200, SettingsAnswer(update_json), "application/json");
  }

  testing_support::ScopedTempDir dir_;
  testing_support::LoopbackServer server_;
  testing_support::LoopbackServer sink_;
  const Library* lib_ = nullptr;
  // Non-empty by default so Init sets up the engine; the failure test empties it for its first
  // case.
  std::string shell_did_ = "3456789";
  std::string setting_url_;
  RecordingHost host_;
  // Owned by the fixture: TearDown uninitialises and destroys whatever is left here.
  downloader::IShellDownloader* downloader_ = nullptr;
  // Pairs of name and old value, the value empty when the variable did not exist.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(LibraryTest, InstallsAndLaunchesTheOfferedUpdate) {
  ServeDemoUpdate();
  StartDownloader();

  downloader_->CheckForDownloads();
  // Each wait also accepts "error", so a failure ends the wait at once instead of after the
  // two-minute limit, and the next expectations show it.
  ASSERT_TRUE(host_.WaitForAny({"available", "not available", "error"}));
  char version[50] = {};
  downloader_->GetUpdateVersion(version, sizeof(version));
  EXPECT_STREQ(version, "2.0.0");

  downloader_->Download();
  ASSERT_TRUE(host_.WaitForAny({"downloaded", "error"}));
  EXPECT_FALSE(downloader_->IsDownloading());
  downloader_->Install();
  ASSERT_TRUE(host_.WaitForAny({"finish", "error"}));

  // The install lands in dir_/Applications, where FETCHKIT_APPLICATIONS_DIR points.
  const std::string installed = dir_.Join("Applications/QEOverseas.app");
  // Milestones drops the progress lines, whose count changes from run to run, so the remaining
  // sequence can be compared exactly, install percents included.
  EXPECT_EQ(host_.Milestones(), (std::vector<std::string>{"checking", "available", "downloaded",
                                                          "install 20", "install 60", "install 80",
                                                          "install 100", "finish " + installed}));
  std::vector<std::string> progress;
  for (const std::string& line : host_.Lines()) {
    if (line.rfind("progress ", 0) == 0) progress.push_back(line);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "progress 100");

  ASSERT_TRUE(downloader_->LaunchInstalledApp());
  // FETCHKIT_DEMO_MARKER names this file, and the test waits for it to appear after the launch.
  EXPECT_TRUE(WaitForFile(dir_.Join("launched")));
  // The library's own stage events went to the analytics origin.
  EXPECT_TRUE(sink_.WaitForRequests(kAnalyticsPath, 1));
}

TEST_F(LibraryTest, SameVersionIsNotAvailable) {
  // The offered 1.0.0 equals install_app_version, so the check must end in "not available".
  ServeSettings(R"({"enable":1,"version":"1.0.0","url":"http://127.0.0.1:1/x.dmg"})");
  StartDownloader();
  downloader_->CheckForDownloads();
  ASSERT_TRUE(host_.WaitForAny({"available", "not available", "error"}));
  // Comparing the whole list also shows that no "available" or "error" line came.
  EXPECT_EQ(host_.Lines(), (std::vector<std::string>{"checking", "not available"}));
}

TEST_F(LibraryTest, SettingsAttemptsReachARegisteredCallbackInOrder) {
  // Set through Env before the downloader is created, so TearDown restores it.
  Env("FETCHKIT_TEST_CONFIG_RETRY_MS", "10");
  testing_support::FileFaults faults;
  // The first two settings requests get 503 and the third gets the answer, so three attempts are
  // expected, each numbered from 1 against the maximum of 31.
  faults.fail_status = 503;
  faults.fail_times = 2;
  server_.AddFile(kSettingsPath,
                  SettingsAnswer(R"({"enable":1,"version":"1.0.0","url":"http://127.0.0.1:1/x"})"),
                  faults);
  // Kept in downloader_ so TearDown uninitialises and destroys it.
  downloader_ = lib_->create_downloader();
  const downloader::ShellDownloaderInitInfo info = InitInfo();
  downloader_->Init(&info);
  downloader_->SetDelegate(&host_);
  // Recorded among the delegate's lines, so the order against them shows too.
  lib_->set_attempt_callback(
      downloader_,
      [](void* context, int attempt, int max_attempts) {
        static_cast<RecordingHost*>(context)->RecordLine("attempt " + std::to_string(attempt) +
                                                         " of " + std::to_string(max_attempts));
      },
      &host_);

  downloader_->CheckForDownloads();
  ASSERT_TRUE(host_.WaitForAny({"available", "not available", "error"}));
  // The attempt lines fall between "checking" and the result, so each callback must run before the
  // final delegate call.
  EXPECT_EQ(host_.Lines(),
            (std::vector<std::string>{"checking", "attempt 1 of 31", "attempt 2 of 31",
                                      "attempt 3 of 31", "not available"}));
}

TEST_F(LibraryTest, FailuresReachOnErrorWithTheirTexts) {
  struct Case {
    const char* name;
    std::string settings;  // Raw settings answer; empty: not served.
    bool init_without_did;
    bool download;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"not initialised", "", true, false, "error 0 app updater dose not init, or param error"},
      {"answer not JSON", "<html>", false, false, "error 3 app updater parse update config error"},
      {"no package url", SettingsAnswer(R"({"enable":1,"version":"2.0.0","url":""})"), false, true,
       "error 4 app updater url is none"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh host per case keeps one case's lines from meeting another's wait. shell_did_ is set
    // before InitInfo takes its c_str().
    RecordingHost host;
    shell_did_ = test.init_without_did ? "" : "3456789";
    if (!test.settings.empty()) server_.AddStatus(kSettingsPath, 200, test.settings);
    downloader::IShellDownloader* downloader = lib_->create_downloader();
    const downloader::ShellDownloaderInitInfo info = InitInfo();
    downloader->Init(&info);
    downloader->SetDelegate(&host);
    // In this case the url error is expected from Download, so the check must first report
    // "available" or "error".
    if (test.download) {
      downloader->CheckForDownloads();
      ASSERT_TRUE(host.WaitForAny({"available", "error"}));
      downloader->Download();
    } else {
      downloader->CheckForDownloads();
    }
    // WaitFor matches by prefix; on failure the whole line list is printed.
    EXPECT_TRUE(host.WaitFor(test.expected)) << testing::PrintToString(host.Lines());
    downloader->Uninit();
    lib_->destroy_downloader(downloader);
  }
}

TEST_F(LibraryTest, UninitDuringADownloadEndsEveryCallback) {
  testing_support::FileFaults faults;
  // The demo image is a few KiB: hold early so the transfer is surely still running.
  faults.hold_after_bytes = 1024;
  ServeDemoUpdate(faults);
  StartDownloader();
  downloader_->CheckForDownloads();
  ASSERT_TRUE(host_.WaitForAny({"available", "error"}));
  downloader_->Download();
  // Once the server has seen the package request, the transfer is under way, with the body held
  // after 1024 bytes, when Uninit runs.
  ASSERT_TRUE(server_.WaitForRequests(kPackagePath, 1));
  EXPECT_TRUE(downloader_->IsDownloading());

  // Order matters: Uninit, then Close so any later callback is recorded as "late", then
  // ReleaseHeld lets the held transfer go on, then destruction.
  downloader_->Uninit();
  host_.Close();
  server_.ReleaseHeld();
  lib_->destroy_downloader(downloader_);
  downloader_ = nullptr;
  // RecordingHost marks callbacks on the test's own thread with "on main thread: ", so this also
  // checks that none ran there.
  for (const std::string& line : host_.Lines()) {
    EXPECT_EQ(line.rfind("late ", 0), std::string::npos) << line;
    EXPECT_EQ(line.rfind("on main thread", 0), std::string::npos) << line;
  }
}

TEST_F(LibraryTest, DestroyingNothingIsHarmless) {
  // Both destroy exports must accept null.
  lib_->destroy_downloader(nullptr);
  lib_->destroy_reporter(nullptr);
}

TEST_F(LibraryTest, BoundaryTextsAndHashes) {
  StartDownloader();
  // True after an Init that had a non-empty did.
  EXPECT_TRUE(downloader_->IsAvailable());
  const struct {
    const char* text;
    uint32_t hash;
  } hashes[] = {{"", 0}, {"abc", 96354}, {"\x80", 0xFFFFFF80u}, {"a\xff", 97u * 31u - 1u}};
  for (const auto& row : hashes) EXPECT_EQ(downloader_->ComputeShellDid(row.text), row.hash);

  char full[1000] = {};
  downloader_->GetGuid(full, sizeof(full));
  // The full guid comes back with its 32 characters, the length InitInfo gave.
  ASSERT_EQ(std::string(full).size(), 32u);
  char four[5] = {};  // The fifth byte stays zero: no terminator is written.
  // Capacity 4 copies exactly four bytes.
  downloader_->GetGuid(four, 4);
  EXPECT_EQ(std::string(four), std::string(full, 4));

  // Positional fields; only the version "3.1.4" and the extension text are read back below.
  const downloader::UpdateInfoRecord record{
      1, "3.1.4", "", "", "", "", "", "", 0, 0, 0, 0, "", R"({"banners":[]})", "", 0, 1, ""};
  downloader_->SetUpdateInfo(&record);
  char version[3] = {};
  // With capacity 2, "3.1.4" gives "3.", and version[2], zeroed by its initialiser, ends the
  // string.
  downloader_->GetUpdateVersion(version, 2);
  EXPECT_STREQ(version, "3.");
  char extension[2000] = {};
  downloader_->GetUpdateExtension(extension, sizeof(extension));
  EXPECT_STREQ(extension, R"({"banners":[]})");
}

TEST_F(LibraryTest, ResourcesLandInTheTemporaryFolderOrAreRefused) {
  server_.AddFile("/banners/one.png", "png bytes");
  StartDownloader();
  const std::string tmp = dir_.Join("tmp");
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {server_.Url("/banners/one.png?size=2x"),
       "resource 1 " + server_.Url("/banners/one.png?size=2x") + " " + tmp + "/one.png"},
      {server_.Url("/banners/missing.png"),
       "resource 0 " + server_.Url("/banners/missing.png") + " " + tmp + "/missing.png"},
      {server_.Url("/banners/.."), "resource 0 " + server_.Url("/banners/..") + " "},
      {server_.Url("/banners/.?x=1"), "resource 0 " + server_.Url("/banners/.?x=1") + " "},
      {server_.Url("/banners/"), "resource 0 " + server_.Url("/banners/") + " "},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    downloader_->DownloadResource(test.url.c_str());
    EXPECT_TRUE(host_.WaitFor(test.expected)) << testing::PrintToString(host_.Lines());
  }
  // Only the one served file has content to check.
  EXPECT_EQ(ReadFile(tmp + "/one.png"), "png bytes");
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
}

TEST_F(LibraryTest, RegistrationResultReachesTheHost) {
  server_.AddStatus(kRegisterPath, 200,
                    R"({"device_id_str":"7012345678901","install_id_str":"99887766"})",
                    "application/json");
  server_.AddStatus(kActivePath, 200, R"({"message":"success","data":{"is_activated":1}})",
                    "application/json");
  StartDownloader();
  const std::string registry = server_.Url(kRegisterPath);
  const std::string active = server_.Url(kActivePath);
  // Given endpoints, then the built-in ones (the registration origin setting points here).
  const struct {
    const char* registry_url;
    const char* active_url;
    const char* display_name;
  } cases[] = {{registry.c_str(), active.c_str(), "QE Given"}, {nullptr, nullptr, "QE Built In"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.display_name);
    // Counted per case, so each case must add exactly one registration request.
    const size_t before = server_.RequestsFor(kRegisterPath).size();
    const downloader::DeviceRegisterParams params{
        2020, test.display_name, "1.0.0",         "stable", "com.example.qe", "en",
        "us", test.registry_url, test.active_url, nullptr};
    EXPECT_TRUE(downloader_->RegisterDevice(&params));
    // Delivered on this thread, before RegisterDevice returned.
    const std::vector<std::string> lines = host_.Lines();
    ASSERT_FALSE(lines.empty());
    // The ids come from the string fields of the registration answer.
    EXPECT_EQ(lines.back(), "register 1 7012345678901 99887766");
    EXPECT_EQ(server_.RequestsFor(kRegisterPath).size(), before + 1);
  }
}

TEST_F(LibraryTest, RegistrationWithoutItsLibraryFailsCleanly) {
  // Once loaded, the registration library stays resident and would be found by name.
  if (void* resident = ::dlopen(ENROLLKIT_FILE_NAME, RTLD_LAZY | RTLD_NOLOAD)) {
    ::dlclose(resident);
    GTEST_SKIP() << "the registration library is already loaded in this process";
  }
  // A copy of the library alone in a folder: the registration library is neither next to it
  // nor on the loader's search path.
  const std::string alone = dir_.Join("alone");
  std::filesystem::create_directories(alone);
  // A copy in its own folder, so no registration library sits next to the file being loaded.
  std::filesystem::copy_file(FETCHKIT_LIBRARY_PATH, alone + "/libfetchkit.so");
  const Library copy = Library::Load(alone + "/libfetchkit.so");
  ASSERT_TRUE(copy.complete()) << ::dlerror();

  downloader::IShellDownloader* downloader = copy.create_downloader();
  const downloader::ShellDownloaderInitInfo info = InitInfo();
  downloader->Init(&info);
  downloader->SetDelegate(&host_);
  const std::string registry = server_.Url(kRegisterPath);
  const downloader::DeviceRegisterParams params{
      2020, "QE Alone", "1.0.0",          "stable", "com.example.qe",
      "en", "us",       registry.c_str(), nullptr,  nullptr};
  // Registration must fail with no delegate line and no request to the server.
  EXPECT_FALSE(downloader->RegisterDevice(&params));
  EXPECT_TRUE(host_.Lines().empty()) << testing::PrintToString(host_.Lines());
  EXPECT_TRUE(server_.RequestsFor(kRegisterPath).empty());
  downloader->Uninit();
  copy.destroy_downloader(downloader);
}

TEST_F(LibraryTest, HostEventsWaitForTheReporterConfiguration) {
  StartDownloader();
  downloader::IShellEventReporter* reporter = lib_->create_reporter();
  ASSERT_NE(reporter, nullptr);
  EXPECT_FALSE(reporter->IsInited());
  const std::vector<std::string> events = {"first_event", "second_event", "third_event"};
  reporter->Report(events[0].c_str(), R"({"step":1})", 0);
  // The second event's params are not JSON, yet it must still be sent: the final comparison
  // expects all three names.
  reporter->Report(events[1].c_str(), "not json", 0);
  reporter->Report(events[2].c_str(), R"({"step":3})", 0);
  // Nothing may reach the sink while the reporter is not initialised.
  EXPECT_TRUE(sink_.RequestsFor(kHostEventsPath).empty());

  const std::string report_url = sink_.Url(kHostEventsPath);
  const downloader::ShellEventReporterInitInfo info{
      "2020",  "1.0.0", "stable",           "778899", "3456789", "0123456789abcdef0123456789abcdef",
      "rom-1", true,    report_url.c_str(), false,    "",        "web_info_x_y"};
  reporter->Init(&info);
  EXPECT_TRUE(reporter->IsInited());
  ASSERT_TRUE(sink_.WaitForRequests(kHostEventsPath, events.size()));

  // Each event goes out by a request of its own (the sender runs them in parallel), so the
  // sink sees every held-back event once, in whatever order the requests finish.
  std::vector<std::string> names;
  for (const auto& request : sink_.RequestsFor(kHostEventsPath)) {
    const std::string& body = request.body;
    for (const std::string& event : events) {
      // Each body is searched for each quoted name. Sorting both lists ignores arrival order, and
      // an event sent twice adds an extra name and fails the comparison.
      if (body.find("\"" + event + "\"") != std::string::npos) names.push_back(event);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = events;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  lib_->destroy_reporter(reporter);
}

}  // namespace
}  // namespace facade_test
