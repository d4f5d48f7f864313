/*
 * Tests FileManager::Default() on real trees, along with the xattr helpers. MakeTree builds a
 * small bundle-like tree holding a relative directory link, a 0750 script, a fixed modification
 * time and an attribute. attributes_ records whether the file system took that attribute. The
 * tests check that copies keep all of these and that refused or missing paths return their
 * FileError codes while leaving the tree untouched. Cross-file-system moves, listing order and
 * attribute names are covered too. g_plain_rights is set during static initialization, before any
 * test runs.
 */
#include "platform/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/xattr.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::FileError;
using platform::FileManager;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

const bool g_plain_rights = testing_support::InstallPlainRightsEnvironment();

class FileManagerTest : public ::testing::Test {
 protected:
  // A small bundle-like tree with a link, an executable and an attribute.
  std::string MakeTree(const std::string& root) {
    fs::create_directories(root + "/Contents/MacOS");
    fs::create_directories(root + "/Contents/Versions/A");
    WriteTextFile(root + "/Contents/MacOS/run", "#!/bin/sh\n", 0750);
    WriteTextFile(root + "/Contents/Versions/A/lib", "lib");
    fs::create_directory_symlink("A", root + "/Contents/Versions/Current");
    // The modification time is set to a fixed point far from now, so a copy stamped with the
    // current time would not compare equal.
    fs::last_write_time(root + "/Contents/Versions/A/lib",
                        fs::file_time_type(std::chrono::hours(24 * 365 * 30)));
    // attributes_ stays false when the file system refuses the attribute, and the copy test then
    // skips the attribute check.
    attributes_ = platform::SetXattr(root + "/Contents/MacOS/run", "com.example.tag", "v",
                                     /*follow_links=*/false) == 0;
    return root;
  }

  const FileManager& files_ = FileManager::Default();
  testing_support::ScopedTempDir temp_;
  bool attributes_ = false;
};

TEST_F(FileManagerTest, CopyKeepsLinksModesTimesAndAttributes) {
  const std::string from = MakeTree(temp_.Join("from.app"));
  const std::string to = temp_.Join("to.app");
  ASSERT_TRUE(files_.CopyItem(from, to).ok());

  // The link is copied as a link with its relative target "A", not followed into a directory.
  EXPECT_EQ(fs::read_symlink(to + "/Contents/Versions/Current"), "A");
  EXPECT_EQ(fs::status(to + "/Contents/MacOS/run").permissions(),
            fs::status(from + "/Contents/MacOS/run").permissions());
  EXPECT_EQ(fs::last_write_time(to + "/Contents/Versions/A/lib"),
            fs::last_write_time(from + "/Contents/Versions/A/lib"));
  if (attributes_) {
    EXPECT_EQ(platform::GetXattr(to + "/Contents/MacOS/run", "com.example.tag", false), "v");
  }

  // An existing destination is left alone.
  const FileError again = files_.CopyItem(from, to);
  EXPECT_EQ(again.code, platform::kFileWriteFileExistsError);
  EXPECT_TRUE(fs::exists(to + "/Contents/Versions/A/lib"));
}

TEST_F(FileManagerTest, RefusedChangesReport513AndTouchNothing) {
  const std::string locked = temp_.Join("locked");
  const std::string bundle = MakeTree(locked + "/Old.app");
  const std::string source = MakeTree(temp_.Join("New.app"));
  ::chmod(locked.c_str(), 0555);
  struct Case {
    const char* label;
    std::function<FileError()> run;
  };
  const Case cases[] = {
      {"remove", [&] { return files_.RemoveItem(bundle); }},
      {"copy in", [&] { return files_.CopyItem(source, locked + "/New.app"); }},
      {"move out", [&] { return files_.MoveItem(bundle, temp_.Join("moved.app")); }},
      {"create", [&] { return files_.CreateDirectory(locked + "/sub/folder"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case must give the no-permission code. Old.app's content and a listing of only Old.app
    // show that nothing was removed, half copied or created.
    EXPECT_EQ(c.run().code, platform::kFileWriteNoPermissionError);
    EXPECT_EQ(ReadTextFile(bundle + "/Contents/Versions/A/lib"), "lib");
    std::vector<std::string> names;
    ASSERT_TRUE(files_.ContentsOfDirectory(locked, &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"Old.app"});
  }
  ::chmod(locked.c_str(), 0755);
}

TEST_F(FileManagerTest, MissingPathsReportTheirCodes) {
  const std::string missing = temp_.Join("missing");
  std::vector<std::string> names;
  // The codes depend on the operation: remove and move report no-such-file, while listing and
  // copying from a missing source report the read variant.
  EXPECT_EQ(files_.RemoveItem(missing).code, platform::kFileNoSuchFileError);
  EXPECT_EQ(files_.ContentsOfDirectory(missing, &names).code, platform::kFileReadNoSuchFileError);
  EXPECT_EQ(files_.CopyItem(missing, temp_.Join("x")).code, platform::kFileReadNoSuchFileError);
  EXPECT_EQ(files_.MoveItem(missing, temp_.Join("x")).code, platform::kFileNoSuchFileError);
  // Neither the failed copy nor the failed move may create the destination.
  EXPECT_FALSE(files_.Exists(temp_.Join("x")));
}

TEST_F(FileManagerTest, MoveRefusesToReplaceAndCrossesFileSystems) {
  const std::string a = MakeTree(temp_.Join("a.app"));
  const std::string b = MakeTree(temp_.Join("b.app"));
  EXPECT_EQ(files_.MoveItem(a, b).code, platform::kFileWriteFileExistsError);
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));

  // /dev/shm is a separate file system on most machines.
  struct stat here {
  }, there{};
  // The test skips unless /dev/shm exists, lies on a different device from the temporary folder,
  // and is writable.
  if (::stat("/dev/shm", &there) != 0 || ::stat(temp_.path().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  // The process id in the name keeps runs that happen at the same time from colliding.
  const std::string away = "/dev/shm/fetchkit-move-test-" + std::to_string(::getpid());
  ASSERT_TRUE(files_.MoveItem(a, away).ok());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(fs::read_symlink(away + "/Contents/Versions/Current"), "A");
  // Moving the tree back crosses file systems a second time and leaves nothing behind in /dev/shm.
  ASSERT_TRUE(files_.MoveItem(away, a).ok());
  EXPECT_FALSE(fs::exists(away));
}

TEST_F(FileManagerTest, ContentsAreSortedWithoutDotEntries) {
  for (const char* name : {"b", "a", "C", ".hidden"}) WriteTextFile(temp_.Join(name), "");
  std::vector<std::string> names;
  ASSERT_TRUE(files_.ContentsOfDirectory(temp_.path().string(), &names).ok());
  // Names sort by byte value, so "." comes before uppercase and uppercase before lowercase. Hidden
  // names are kept; only "." and ".." are left out.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a", "b"}));
}

TEST(XattrTest, AttributesUseTheUserNamespaceAndReportAbsenceAs93) {
  testing_support::ScopedTempDir temp;
  const std::string file = temp.Join("file");
  WriteTextFile(file, "x");
  if (platform::SetXattr(file, "com.apple.quarantine", "q", true) != 0) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  char raw[8] = {};
  // On disk the name carries the "user." prefix, and the raw read returns the one-byte value.
  EXPECT_EQ(::getxattr(file.c_str(), "user.com.apple.quarantine", raw, sizeof raw), 1);
  EXPECT_EQ(platform::GetXattr(file, "com.apple.quarantine", true), "q");
  EXPECT_EQ(platform::RemoveXattr(file, "com.apple.quarantine", false), 0);
  // Removing a second time finds no attribute, and GetXattr reports the same code through its
  // error argument.
  EXPECT_EQ(platform::RemoveXattr(file, "com.apple.quarantine", false), platform::kXattrNotFound);
  int error = 0;
  EXPECT_FALSE(platform::GetXattr(file, "com.apple.quarantine", true, &error));
  EXPECT_EQ(error, platform::kXattrNotFound);
}

}  // namespace
