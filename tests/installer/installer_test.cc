/*
 * Runs the package installer end to end, using disk images and zip archives that the demo package
 * script builds. Environment variables point the applications and volumes folders at a temporary
 * folder. Each installation runs on a two-thread DispatchQueue that is destroyed to wait for the
 * work. A RecordingSink turns every progress, error, end and finish report into a line, so whole
 * report sequences can be compared. Failure paths come from a FileManager whose renames onto the
 * target fail, a privileged helper script that grants or refuses, read-only folders and malformed
 * packages, and helpers check the version in place, leftovers and attached images afterwards.
 */
#include "app_shell/auto_updater/auto_updater_mac.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_images.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
#include "platform/privileged_task.h"
#include "platform/subprocess.h"
#include "platform/xattr.h"
#include "runtime/zip_reader.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"
#include "support/test_zip_writer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;
using Events = std::vector<std::string>;

// Initialising this global registers the environment that drops root's permission overrides, so
// folders made read-only with chmod really refuse writes.
const bool g_plain_rights = testing_support::InstallPlainRightsEnvironment();

// The URL's extension decides the package kind; UnknownPackageTypesAreRefused shows that a URL
// without .dmg or .zip is refused.
constexpr char kDmgUrl[] = "https://downloads.test/packages/QEOverseas.dmg";
constexpr char kZipUrl[] = "https://downloads.test/packages/QEOverseas.zip";
constexpr char kAppName[] = "QEOverseas.app";
// The progress reports of a successful disk image install, in order; SuccessEvents appends the end
// and finish lines.
const std::string kSuccess[] = {"progress 20", "progress 60", "progress 80", "progress 100"};

// Keeps every report as one line of text, in order.
class RecordingSink : public app_shell::InstallSink {
 public:
  void OnInstallProgress(int percent) override { Add("progress " + std::to_string(percent)); }
  void OnInstallError(int code, const std::string& message) override {
    Add("error " + std::to_string(code) + " " + message);
  }
  void OnInstallEnd(bool success, int code, const std::string& message) override {
    // std::to_string of a bool gives "1" or "0", so a success with an empty message reads "end 1 0
    // " with a trailing space.
    Add("end " + std::to_string(success) + " " + std::to_string(code) + " " + message);
  }
  void OnInstallFinish(const std::string& installed_path) override {
    Add("finish " + installed_path);
  }

  // Returns a copy taken under the lock, because reports may come from the queue's threads.
  Events events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  // Mutable so that the const events() can still lock it.
  mutable std::mutex mutex_;
  Events events_;
};

// A file system that cannot swap two names, so the new version goes in by two renames;
// the second one, and optionally the rename that puts the previous version back, fail.
class FailingPlacementFileManager : public platform::FileManager {
 public:
  FailingPlacementFileManager(std::string target, bool refuse_restore)
      : target_(std::move(target)), refuse_restore_(refuse_restore) {}

  // Every exchange fails with EINVAL, which sends the installer down its two-rename path.
  platform::FileError ExchangeItems(const std::string& a, const std::string&) const override {
    return {platform::kFileWriteUnknownError, EINVAL, "cannot swap " + a};
  }
  platform::FileError RenameItem(const std::string& from, const std::string& to) const override {
    // A source name with the .fk-previous- marker is the attempt to put the old bundle back.
    const bool restoring = from.find(".fk-previous-") != std::string::npos;
    // Only renames onto the target are refused. Staging to target always fails with EIO, while
    // aside to target fails only when refuse_restore_ is set. Renames elsewhere, such as target to
    // aside, reach the default implementation.
    if (to == target_ && (!restoring || refuse_restore_)) {
      return {platform::kFileWriteUnknownError, EIO, "Input/output error"};
    }
    return FileManager::RenameItem(from, to);
  }

 private:
  std::string target_;
  bool refuse_restore_;
};

// Polls every 20 ms for up to 60 seconds, then checks once more, so a condition that turns true
// right at the deadline still counts.
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  // Falls back to the unchanged path when it cannot be resolved; a package reached through a
  // symbolic link then compares equal to its resolved form.
  return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quotes and "$" in the folder names show that no path is read by a shell unquoted.
    apps_ = temp_.Join("Applications (it's $HOME)");
    packages_ = temp_.Join("my packages");
    volumes_ = temp_.Join("Volumes");
    marker_ = temp_.Join("launched.marker");
    fs::create_directories(apps_);
    fs::create_directories(packages_);
    // Points the applications folder, the volumes folder and the demo app's launch marker into the
    // temporary folder. SetEnv keeps the old values for TearDown.
    SetEnv("FETCHKIT_APPLICATIONS_DIR", apps_);
    SetEnv("FETCHKIT_VOLUMES_DIR", volumes_);
    SetEnv("FETCHKIT_DEMO_MARKER", marker_);
    // The installed path outlives a single test, so it is cleared here to stop one test's install
    // from leaking into the next.
    app_shell::SetInstalledAppPath("");
    // A queue with two threads; Install replaces it after every run.
    queue_ = std::make_unique<platform::DispatchQueue>("install-test", 2);
  }

  void TearDown() override {
    // The queue goes first, so no background work is still running while rights and environment
    // are put back.
    queue_.reset();
    ::chmod(apps_.c_str(), 0755);
    // Undoes any forced availability of the privileged path.
    platform::PrivilegedTask::SetAvailableForTesting(std::nullopt);
    // Variables that were unset before the test are unset again rather than set to an empty value.
    for (auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void SetEnv(const std::string& name, const std::string& value) {
    // Only the first call for a name saves the old value, so setting the same variable twice in a
    // test still restores what was there before the test.
    if (saved_env_.count(name) == 0) saved_env_[name] = platform::GetEnv(name.c_str());
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // Builds the demo packages of `version` and returns the one with `extension`, under a
  // file name with spaces.
  std::string DemoPackage(const std::string& version, const std::string& extension) {
    const std::string out = temp_.Join("demo-" + version);
    const auto built =
        platform::RunProcess({"/bin/sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, "--version", version, out});
    EXPECT_TRUE(built.succeeded()) << "demo package script failed";
    const std::string package = packages_ + "/QE Overseas " + version + "." + extension;
    // overwrite_existing lets a test build the same version more than once; the copy gets a file
    // name with spaces.
    fs::copy_file(out + "/QEOverseas." + extension, package, fs::copy_options::overwrite_existing);
    return package;
  }

  std::string Target() const { return apps_ + "/" + kAppName; }

  // Puts version 1.0.0 in place with a file the new version does not have.
  void InstallOldVersion() {
    // Unzipping straight into apps_ makes the archive's bundle the target.
    ASSERT_TRUE(runtime::Unzip(DemoPackage("1.0.0", "zip"), apps_));
    // A file that only the old version has shows whether any old contents survive a replacement.
    WriteTextFile(Target() + "/Contents/Resources/old-only.txt", "old");
  }

  void ExpectOldVersionInPlace() {
    EXPECT_EQ(ReadTextFile(Target() + "/Contents/Resources/version.txt"), "1.0.0\n");
    EXPECT_TRUE(fs::exists(Target() + "/Contents/Resources/old-only.txt"));
  }

  void ExpectNewVersionInPlace() {
    EXPECT_EQ(ReadTextFile(Target() + "/Contents/Resources/version.txt"), "2.0.0\n");
    EXPECT_FALSE(fs::exists(Target() + "/Contents/Resources/old-only.txt"));
    struct stat st {};
    ASSERT_EQ(::stat((Target() + "/Contents/MacOS/QEOverseas").c_str(), &st), 0);
    // All three execute bits must survive the copy, and the framework's Current entry must still
    // be a symbolic link.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_TRUE(fs::is_symlink(Target() + "/Contents/Frameworks/QEKit.framework/Versions/Current"));
  }

  Events SuccessEvents() const {
    Events events(std::begin(kSuccess), std::end(kSuccess));
    // Success, code 0 and an empty message.
    events.push_back("end 1 0 ");
    events.push_back("finish " + Target());
    return events;
  }

  // Runs an installation and waits until its background work is done.
  Events Install(const std::string& package, const std::string& url, bool silent = true,
                 const std::string& install_dir = kAppName,
                 const platform::FileManager& files = platform::FileManager::Default()) {
    auto sink = std::make_shared<RecordingSink>();
    // The request holds the package, the URL, the install folder name and the silent flag.
    app_shell::PackageInstaller(files, *queue_).Install({package, url, install_dir, silent}, sink);
    queue_.reset();  // Runs what is queued, then joins.
    // A fresh queue for the next Install or for TearDown.
    queue_ = std::make_unique<platform::DispatchQueue>("install-test", 2);
    return sink->events();
  }

  void UsePrivilegedHelper(testing_support::HelperBehaviour behaviour) {
    const std::string helper = temp_.Join("privileged-helper");
    // The helper logs every call to HelperLog() and, when it grants, unlocks apps_ only while the
    // command runs.
    testing_support::WritePrivilegedHelper(helper, behaviour, HelperLog(), apps_);
    SetEnv("FETCHKIT_PRIVILEGED_HELPER", helper);
  }
  std::string HelperLog() const { return temp_.Join("helper.log"); }

  // A stand-in hdiutil whose attach reports `mount_path`.
  void UseAttachReporting(const std::string& mount_path) {
    const std::string tools = temp_.Join("tools");
    fs::create_directories(tools);
    // The script prints two tab-separated lines with the mount path last. The path is wrapped in
    // single quotes, so it must not itself contain one.
    WriteTextFile(tools + "/hdiutil",
                  "#!/bin/sh\nprintf '/dev/disk9\\tGUID_partition_scheme\\t\\n"
                  "/dev/disk9s1\\tApple_HFS\\t%s\\n' '" +
                      mount_path + "'\n",
                  0755);
    // Makes the installer find this hdiutil instead of the system one.
    SetEnv("FETCHKIT_TOOLS_DIR", tools);
  }

  // Nothing hidden beside the application and no journal: every installation, also a
  // failed one, cleans up after itself.
  void ExpectNoLeftovers() {
    for (const auto& entry : fs::directory_iterator(apps_)) {
      // Any entry whose name starts with '.' fails, which covers the installer's hidden names and
      // any .DS_Store.
      EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
    // The journal is expected beside the packages, not beside the application.
    EXPECT_FALSE(fs::exists(packages_ + "/install.journal"));
  }

  void ExpectNoImageAttached() {
    EXPECT_TRUE(platform::ListAttachedImages().empty());
    // Also checks that the mount folder under the volumes folder was removed.
    EXPECT_FALSE(fs::exists(volumes_ + "/QE Overseas"));
  }

  testing_support::ScopedTempDir temp_;
  std::string apps_;
  std::string packages_;
  std::string volumes_;
  std::string marker_;
  std::unique_ptr<platform::DispatchQueue> queue_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

TEST_F(InstallerTest, DiskImageInstallsOntoEmptyFolderAndEjects) {
  // Silent by default, into an empty applications folder.
  EXPECT_EQ(Install(DemoPackage("2.0.0", "dmg"), kDmgUrl), SuccessEvents());
  ExpectNewVersionInPlace();
  // Installing from a disk image records the target as the installed path.
  EXPECT_EQ(app_shell::GetInstalledAppPath(), Target());
  ExpectNoImageAttached();
}

TEST_F(InstallerTest, DiskImageReplacesExistingVersion) {
  InstallOldVersion();
  EXPECT_EQ(Install(DemoPackage("2.0.0", "dmg"), kDmgUrl), SuccessEvents());
  ExpectNewVersionInPlace();
  ExpectNoImageAttached();
  ExpectNoLeftovers();
}

// The applications folder refuses plain changes; the privileged helper grants or
// refuses the repeat, through the launcher or through an administrator script.
TEST_F(InstallerTest, ReadOnlyApplicationsFolderFallsBackToAdministratorRights) {
  using testing_support::HelperBehaviour;
  const std::string copy_error = "app updater install copy app file to application failed";
  struct Case {
    const char* label;
    bool launcher;
    HelperBehaviour behaviour;
    bool old_version;
    Events tail;  // After progress 20 and 60; empty: the whole success list.
    // Text expected in the helper's log, which holds each argument on its own line. Launcher calls
    // pass /bin/rm and -rf as separate arguments, while script calls pass a single sh -c command
    // string.
    const char* helper_call;
  };
  const Case cases[] = {
      {"launcher grants", true, HelperBehaviour::kGrant, true, {}, "/bin/rm\n-rf\n"},
      {"launcher refuses with a previous version",
       true,
       HelperBehaviour::kRefuse,
       true,
       {"progress 80", "error 25 " + copy_error, "end 0 25 " + copy_error},
       "rsync\n-a\n"},
      {"launcher refuses copy",
       true,
       HelperBehaviour::kRefuse,
       false,
       {"progress 80", "error 25 " + copy_error, "end 0 25 " + copy_error},
       "rsync\n-a\n"},
      {"script grants", false, HelperBehaviour::kGrant, true, {}, "/bin/sh\n-c\nrm -rf "},
      {"script refuses copy",
       false,
       HelperBehaviour::kRefuse,
       false,
       {"progress 80", "error 25 " + copy_error, "end 0 25 " + copy_error},
       "/bin/sh\n-c\nrsync -a "},
  };
  const std::string package = DemoPackage("2.0.0", "dmg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::chmod(apps_.c_str(), 0755);
    // Each case starts over: the folder is made writable again so the previous case's bundle can
    // be removed.
    fs::remove_all(Target());
    fs::remove(HelperLog());
    if (c.old_version) InstallOldVersion();
    ::chmod(apps_.c_str(), 0555);
    // Written after the folder is locked, into the temporary folder rather than apps_, so the lock
    // does not get in the way.
    UsePrivilegedHelper(c.behaviour);
    // true offers the launcher path; false leaves only the administrator script.
    platform::PrivilegedTask::SetAvailableForTesting(c.launcher);

    const Events events = Install(package, kDmgUrl);
    if (c.tail.empty()) {
      EXPECT_EQ(events, SuccessEvents());
      ExpectNewVersionInPlace();
      // The swap itself needs the rights too.
      EXPECT_NE(ReadTextFile(HelperLog()).find("exchange"), std::string::npos)
          << ReadTextFile(HelperLog());
    } else {
      // Every refused case gets as far as progress 60 before the copy needs rights.
      Events expected{"progress 20", "progress 60"};
      expected.insert(expected.end(), c.tail.begin(), c.tail.end());
      EXPECT_EQ(events, expected);
      if (c.old_version) {
        ExpectOldVersionInPlace();
      } else {
        // A refused fresh install must leave nothing at the target.
        EXPECT_FALSE(fs::exists(Target()));
      }
    }
    EXPECT_NE(ReadTextFile(HelperLog()).find(c.helper_call), std::string::npos)
        << ReadTextFile(HelperLog());
    ExpectNoImageAttached();
    ExpectNoLeftovers();
  }
}

// The image mounts, but its volume holds no application, so error 23 follows the first progress
// report.
TEST_F(InstallerTest, ImageWithoutApplicationReportsError23) {
  const std::string package = packages_ + "/empty volume.dmg";
  ASSERT_TRUE(testing_support::WriteTestZip(
      package, {testing_support::ZipFile("README.txt", "nothing to install")}, "QE Overseas"));
  const std::string text = "app updater install get app file from mount path error";
  EXPECT_EQ(Install(package, kDmgUrl),
            (Events{"progress 20", "error 23 " + text, "end 0 23 " + text}));
  ExpectNoImageAttached();
}

TEST_F(InstallerTest, UnusableMountReportsError22) {
  const std::string unreadable = temp_.Join("unreadable mount");
  fs::create_directories(unreadable + "/QEOverseas.app");
  ::chmod(unreadable.c_str(), 0);
  struct Case {
    const char* label;
    // Each case sets up its own failure before returning the package.
    std::function<std::string()> prepare;  // Returns the package path.
  };
  const Case cases[] = {
      {"not an image",
       [&] {
         const std::string package = packages_ + "/broken.dmg";
         WriteTextFile(package, "this is no disk image");
         return package;
       }},
      {"mount path missing",
       [&] {
         UseAttachReporting(temp_.Join("no such mount"));
         return DemoPackage("2.0.0", "dmg");
       }},
      {"mount unreadable",
       [&] {
         UseAttachReporting(unreadable);
         return DemoPackage("2.0.0", "dmg");
       }},
  };
  const std::string text = "app updater install get dmg mount path error";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A broken file, a reported mount path that does not exist and an unreadable mount must all
    // give the same error 22 sequence and leave the target empty.
    EXPECT_EQ(Install(c.prepare(), kDmgUrl),
              (Events{"progress 20", "error 22 " + text, "end 0 22 " + text}));
    EXPECT_FALSE(fs::exists(Target()));
  }
  ::chmod(unreadable.c_str(), 0755);
}

TEST_F(InstallerTest, QuarantineAttributeIsRemovedWhenPresentAndToleratedWhenAbsent) {
  // Runs once with the attribute set and once without, removing the target between runs.
  for (const bool quarantined : {true, false}) {
    SCOPED_TRACE(quarantined ? "quarantined image" : "clean image");
    fs::remove_all(Target());
    const std::string package = DemoPackage("2.0.0", "dmg");
    if (quarantined) {
      const int set = platform::SetXattr(package, "com.apple.quarantine", "0083;6500;Browser;",
                                         /*follow_links=*/true);
      // Skips the whole test when the file system cannot hold extended attributes.
      if (set != 0) GTEST_SKIP() << "no extended attributes on this file system";
    }
    EXPECT_EQ(Install(package, kDmgUrl), SuccessEvents());
    int error = 0;
    // Reading the attribute from the installed bundle must fail with "not found", not with another
    // error.
    EXPECT_FALSE(platform::GetXattr(Target(), "com.apple.quarantine", false, &error));
    EXPECT_EQ(error, platform::kXattrNotFound);
  }
}

TEST_F(InstallerTest, DiskImageWithoutSilentInstallOnlyOpensTheImage) {
  const std::string package = DemoPackage("2.0.0", "dmg");
  // Without silent install, the image is only attached and a success end is reported, with no
  // progress and no finish.
  EXPECT_EQ(Install(package, kDmgUrl, /*silent=*/false), (Events{"end 1 0 "}));
  const auto attached = platform::ListAttachedImages();
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0].image_path, RealPath(package));
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_EQ(app_shell::GetInstalledAppPath(), "");
  // Ejecting here keeps the image from showing up in later tests' checks.
  EXPECT_TRUE(platform::EjectVolume(attached[0].mount_path));
}

TEST_F(InstallerTest, UnknownPackageTypesAreRefused) {
  const std::string no_update = "error 16 No update available, can't quit and install";
  struct Case {
    const char* url;
    const char* package;
    std::string expected;
  };
  // The first two URLs end in neither .dmg nor .zip and report no update. The third says zip but
  // names a .dmg package path. Each expects a single error line with no end report.
  const Case cases[] = {
      {"no-extension-here", "pkg.dmg", no_update},
      {"https://downloads.test/setup.exe", "pkg.exe", no_update},
      {kZipUrl, "pkg.dmg", "error 16 package path error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Install(packages_ + "/" + c.package, c.url), (Events{c.expected}));
  }
}

TEST_F(InstallerTest, ZipInstallsFreshAndOverExistingVersion) {
  const std::string package = DemoPackage("2.0.0", "zip");
  // Zip installs report only the end line, with no progress or finish.
  EXPECT_EQ(Install(package, kZipUrl), (Events{"end 1 0 "}));
  ExpectNewVersionInPlace();

  fs::remove_all(Target());
  InstallOldVersion();
  EXPECT_EQ(Install(package, kZipUrl), (Events{"end 1 0 "}));
  ExpectNewVersionInPlace();
  // The temporary unpacking folder beside the packages must be gone afterwards.
  EXPECT_FALSE(fs::exists(packages_ + "/updateTempFolder"));
  ExpectNoLeftovers();
  // Only disk images set the path that LaunchInstalledApp starts.
  EXPECT_EQ(app_shell::GetInstalledAppPath(), "");
}

TEST_F(InstallerTest, FailedZipInstallKeepsPreviousVersionAndCleansUp) {
  using testing_support::ZipFile;
  // The restore rename is allowed, so the old version can always be put back after a placement
  // failure.
  const FailingPlacementFileManager failing_move(Target(), /*refuse_restore=*/false);
  const platform::FileManager& real = platform::FileManager::Default();
  struct Case {
    const char* label;
    std::function<std::string()> package;
    std::string install_dir;
    const platform::FileManager* files;
    std::string text;
  };
  // Writes a test zip under the packages folder and returns its path.
  const auto zip_of = [&](const std::string& name,
                          const std::vector<testing_support::TestZipEntry>& entries) {
    const std::string path = packages_ + "/" + name + ".zip";
    EXPECT_TRUE(testing_support::WriteTestZip(path, entries));
    return path;
  };
  const Case cases[] = {
      {"move into place fails", [&] { return DemoPackage("2.0.0", "zip"); }, kAppName,
       &failing_move, "moveItemAtPath zipfrom to app fail"},
      {"two applications",
       [&] {
         return zip_of("two", {ZipFile("A.app/Contents/Info.plist", "a"),
                               ZipFile("B.app/Contents/Info.plist", "b")});
       },
       kAppName, &real, "zip package does not hold exactly one app"},
      {"application beside other files",
       [&] {
         return zip_of("extra", {ZipFile("QEOverseas.app/Contents/Info.plist", "a"),
                                 ZipFile("notes.txt", "b")});
       },
       kAppName, &real, "zip package does not hold exactly one app"},
      {"zip slip",
       [&] {
         return zip_of("slip", {ZipFile("QEOverseas.app/Contents/Info.plist", "a"),
                                ZipFile("../../escaped.txt", "evil")});
       },
       kAppName, &real, "zip dir error"},
      {"truncated",
       [&] {
         const std::string path = DemoPackage("2.0.0", "zip");
         // Halving the file cuts off the end of the archive.
         fs::resize_file(path, fs::file_size(path) / 2);
         return path;
       },
       kAppName, &real, "zip dir error"},
      {"nothing but finder litter", [&] { return zip_of("litter", {ZipFile(".DS_Store", "x")}); },
       kAppName, &real, "zip dir null"},
      {"empty install dir", [&] { return DemoPackage("2.0.0", "zip"); }, "", &real,
       "install dir error"},
      {"install dir climbing out", [&] { return DemoPackage("2.0.0", "zip"); }, "..", &real,
       "install dir error"},
      {"install dir with folders", [&] { return DemoPackage("2.0.0", "zip"); }, "../x.app", &real,
       "install dir error"},
  };
  // The old version is installed once; every case must leave it exactly in place.
  InstallOldVersion();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each failure gives a single "error 16" line and no end report.
    EXPECT_EQ(Install(c.package(), kZipUrl, true, c.install_dir, *c.files),
              (Events{"error 16 " + c.text}));
    ExpectOldVersionInPlace();
    ExpectNoLeftovers();
    // The zip slip entry must land neither beside the temporary folder nor in the packages folder.
    EXPECT_FALSE(fs::exists(temp_.Join("escaped.txt")));
    EXPECT_FALSE(fs::exists(packages_ + "/escaped.txt"));
  }
}

// When even the previous version cannot be put back, it stays complete under its hidden
// name with the journal pointing at it, and the next installation puts it back before
// going ahead.
TEST_F(InstallerTest, NextInstallationRestoresAPreviousVersionLeftAside) {
  InstallOldVersion();
  const std::string package = DemoPackage("2.0.0", "zip");
  // Both placement and restore fail, so the old bundle stays under its aside name.
  const FailingPlacementFileManager failing(Target(), /*refuse_restore=*/true);
  EXPECT_EQ(Install(package, kZipUrl, true, kAppName, failing),
            (Events{"error 16 moveItemAtPath zipfrom to app fail"}));
  EXPECT_FALSE(fs::exists(Target()));
  // The journal is kept so that a later run can find the aside bundle.
  EXPECT_TRUE(fs::exists(packages_ + "/install.journal"));

  // Restoring now works: the journal's bundle is expected back, and this install's own placement
  // failure is undone again.
  const FailingPlacementFileManager failing_again(Target(), /*refuse_restore=*/false);
  EXPECT_EQ(Install(package, kZipUrl, true, kAppName, failing_again),
            (Events{"error 16 moveItemAtPath zipfrom to app fail"}));
  ExpectOldVersionInPlace();
  ExpectNoLeftovers();

  // The default file manager lets the third install succeed over the restored version.
  EXPECT_EQ(Install(package, kZipUrl), (Events{"end 1 0 "}));
  ExpectNewVersionInPlace();
  ExpectNoLeftovers();
}

TEST_F(InstallerTest, LaunchStartsTheInstalledApplication) {
  // Nothing has been installed from an image yet, so there is no path to start.
  EXPECT_FALSE(app_shell::LaunchInstalledApp()) << "nothing installed yet";

  ASSERT_EQ(Install(DemoPackage("2.0.0", "dmg"), kDmgUrl), SuccessEvents());
  ASSERT_TRUE(app_shell::LaunchInstalledApp());
  // The demo application writes this line to the marker when it starts; starting is asynchronous,
  // so the test polls.
  EXPECT_TRUE(WaitFor([&] { return ReadTextFile(marker_) == "QE Overseas 2.0.0 launched\n"; }))
      << ReadTextFile(marker_);

  fs::remove_all(Target());
  // Launching fails once the bundle at the recorded path is gone.
  EXPECT_FALSE(app_shell::LaunchInstalledApp()) << "installed application removed";
}

}  // namespace
