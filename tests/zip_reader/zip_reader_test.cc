/*
 * Tests runtime::Unzip and runtime::ReadZipComment against archives built on the fly with the test
 * zip writer. Each test writes archive.zip in a fresh temporary folder and extracts into
 * parent/dest, so checks can look in the folder above the destination for escapes. The cases cover
 * plain extraction with modification times, execute bits under several umasks, names and links
 * that would reach outside, links made before a failure, writes through links, existing files,
 * damaged archives and the archive comment.
 */
#include "runtime/zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"
#include "support/test_zip_writer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::TestZipEntry;
using testing_support::WriteTestZip;
using testing_support::ZipDirectory;
using testing_support::ZipFile;
using testing_support::ZipSymlink;

class ZipReaderTest : public ::testing::Test {
 protected:
  // The destination sits one level down so an escape into its parent is visible.
  std::string Dest() const { return temp_.Join("parent/dest"); }
  std::string Archive() const { return temp_.Join("archive.zip"); }

  // A writer failure is reported as a test failure, but Unzip still runs on whatever file is
  // there.
  bool Extract(const std::vector<TestZipEntry>& entries) {
    EXPECT_TRUE(WriteTestZip(Archive(), entries));
    return runtime::Unzip(Archive(), Dest());
  }

  testing_support::ScopedTempDir temp_;
};

// lstat, so for a link this gives the link's own bits; the type bits are masked off, keeping
// permission and special bits.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(ZipReaderTest, ExtractsFilesFoldersAndModificationTimes) {
  TestZipEntry dated = ZipFile("docs/readme.txt", "hello");
  // A fixed Unix time, read back with stat after extraction to show the entry's time is applied to
  // the file.
  dated.mtime = 1600000000;
  ASSERT_TRUE(Extract({ZipDirectory("empty/"), ZipFile("a/b/c.txt", "deep"), dated}));

  EXPECT_TRUE(fs::is_directory(Dest() + "/empty"));
  EXPECT_EQ(ReadTextFile(Dest() + "/a/b/c.txt"), "deep");
  EXPECT_EQ(ReadTextFile(Dest() + "/docs/readme.txt"), "hello");
  struct stat st {};
  ASSERT_EQ(::stat((Dest() + "/docs/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);
}

TEST_F(ZipReaderTest, ArchiveOfFoldersOnlyYieldsTheFolders) {
  ASSERT_TRUE(Extract({ZipDirectory("one/"), ZipDirectory("one/two/"), ZipDirectory("three/")}));
  EXPECT_TRUE(fs::is_directory(Dest() + "/one/two"));
  EXPECT_TRUE(fs::is_directory(Dest() + "/three"));
}

// Execute permission goes to every class that may read the file after the umask.
TEST_F(ZipReaderTest, ExecutableEntriesGetExecutePermissionWhereReadable) {
  struct Case {
    mode_t umask;
    unsigned entry_mode;
    mode_t expected;
  };
  // The entry mode decides only whether the file is executable; the result follows the umask.
  // {027, 0700} gives 0777 & ~027 = 0750, and the non-executable {022, 0644} gives 0666 & ~022 =
  // 0644.
  const Case cases[] = {
      {022, 0755, 0755},
      {027, 0700, 0750},
      {077, 0711, 0700},
      {022, 0644, 0644},  // Not executable: left alone.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << " mode " << c.entry_mode);
    // Each case starts from an empty destination, because an existing file is not overwritten and
    // the next case would fail.
    fs::remove_all(Dest());
    // The umask is restored before any assertion, so a failing case cannot leave the process with
    // a changed umask.
    const mode_t old_umask = ::umask(c.umask);
    const bool ok = Extract({ZipFile("bin/tool", "#!/bin/sh\n", c.entry_mode)});
    ::umask(old_umask);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ModeOf(Dest() + "/bin/tool"), c.expected);
  }
}

TEST_F(ZipReaderTest, UnsafeNamesStopExtractionAndWriteNothingOutside) {
  // Even "a/../b.txt", which would resolve inside the destination, is expected to be refused.
  const char* const unsafe_names[] = {"../escaped.txt", "/tmp/absolute-escape.txt",
                                      "a/../../escaped.txt", "a/../b.txt"};
  for (const char* name : unsafe_names) {
    SCOPED_TRACE(name);
    fs::remove_all(temp_.Join("parent"));
    // Entries are handled in order: the one before the bad name stays on disk, extraction stops at
    // the bad name, and the one after never appears.
    EXPECT_FALSE(
        Extract({ZipFile("first.txt", "1"), ZipFile(name, "evil"), ZipFile("after.txt", "2")}));
    EXPECT_EQ(ReadTextFile(Dest() + "/first.txt"), "1");
    EXPECT_FALSE(fs::exists(Dest() + "/after.txt"));
    EXPECT_FALSE(fs::exists(temp_.Join("parent/escaped.txt")));
    EXPECT_FALSE(fs::exists("/tmp/absolute-escape.txt"));
  }
}

TEST_F(ZipReaderTest, LinksInsideTheDestinationAreKept) {
  // A link resolves from its own folder: "Kit.framework/Kit" goes through Versions/Current to
  // Versions/A/Kit, two hops that both stay inside.
  ASSERT_TRUE(Extract({ZipFile("Kit.framework/Versions/A/Kit", "code"),
                       ZipSymlink("Kit.framework/Versions/Current", "A"),
                       ZipSymlink("Kit.framework/Kit", "Versions/Current/Kit")}));
  EXPECT_EQ(fs::read_symlink(Dest() + "/Kit.framework/Versions/Current"), "A");
  EXPECT_EQ(ReadTextFile(Dest() + "/Kit.framework/Kit"), "code");
}

TEST_F(ZipReaderTest, LinksLeadingOutsideAreRefused) {
  struct Case {
    const char* label;
    std::vector<TestZipEntry> entries;
    const char* refused_link;
  };
  // "deep climb": from a/b, "../../../x" rises three levels and lands at parent/x, one level above
  // the destination.
  const Case cases[] = {
      {"parent folder", {ZipSymlink("out", "../..")}, "out"},
      {"absolute target", {ZipSymlink("etc", "/etc")}, "etc"},
      {"deep climb", {ZipSymlink("a/b/up", "../../../x")}, "a/b/up"},
      // Each link alone looks harmless; together "t" reaches the destination's parent.
      {"chain", {ZipSymlink("s", "."), ZipSymlink("t", "s/..")}, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(temp_.Join("parent"));
    EXPECT_FALSE(Extract(c.entries));
    // is_symlink does not follow the link, so this checks that the link itself was not left
    // behind.
    EXPECT_FALSE(fs::is_symlink(Dest() + "/" + c.refused_link));
  }
}

// When a later link could not be made (here a second "s"), the links made before it stayed
// on disk, checked only as text, and "t" led to the destination's parent.
TEST_F(ZipReaderTest, LinksMadeBeforeAFailingLinkAreRemoved) {
  // The third entry repeats "s", so making it fails; the earlier "s" and "t" must be gone as well.
  EXPECT_FALSE(Extract({ZipSymlink("s", "."), ZipSymlink("t", "s/.."), ZipSymlink("s", ".")}));
  EXPECT_FALSE(fs::is_symlink(Dest() + "/s"));
  EXPECT_FALSE(fs::is_symlink(Dest() + "/t"));
}

// Links are made last, so a later entry cannot be written through one.
TEST_F(ZipReaderTest, EntriesAreNeverWrittenThroughArchiveLinks) {
  // "lnk/file.txt" runs through the link "lnk", which names the folder "sub"; the archive is
  // expected to be refused and nothing to appear in sub.
  EXPECT_FALSE(
      Extract({ZipSymlink("lnk", "sub"), ZipDirectory("sub/"), ZipFile("lnk/file.txt", "data")}));
  EXPECT_FALSE(fs::exists(Dest() + "/sub/file.txt"));
  EXPECT_FALSE(fs::is_symlink(Dest() + "/lnk"));
}

TEST_F(ZipReaderTest, ExistingFileIsNotOverwritten) {
  fs::create_directories(Dest());
  testing_support::WriteTextFile(Dest() + "/a.txt", "old");
  EXPECT_FALSE(Extract({ZipFile("a.txt", "new")}));
  EXPECT_EQ(ReadTextFile(Dest() + "/a.txt"), "old");
}

TEST_F(ZipReaderTest, DamagedArchivesFail) {
  // A stored entry whose bytes no longer match its checksum.
  TestZipEntry stored = ZipFile("data.bin", std::string(4096, 'x'));
  // A stored entry is not compressed, so its run of 'x' appears as-is in the archive bytes and one
  // byte can be changed, here 10 bytes into the first run of 64.
  stored.stored = true;
  ASSERT_TRUE(WriteTestZip(Archive(), {ZipFile("ok.txt", "fine"), stored}));
  {
    std::string bytes = ReadTextFile(Archive());
    const size_t pos = bytes.find(std::string(64, 'x'));
    ASSERT_NE(pos, std::string::npos);
    bytes[pos + 10] = 'y';
    std::ofstream(Archive(), std::ios::binary | std::ios::trunc) << bytes;
  }
  EXPECT_FALSE(runtime::Unzip(Archive(), Dest()));
  // The entry extracted before the damaged one stays; the damaged entry's partly written file must
  // not remain.
  EXPECT_EQ(ReadTextFile(Dest() + "/ok.txt"), "fine");
  EXPECT_FALSE(fs::exists(Dest() + "/data.bin")) << "partial file left behind";

  // Cut short: the central directory is gone.
  ASSERT_TRUE(WriteTestZip(Archive(), {ZipFile("a.txt", std::string(10000, 'a'))}));
  // Halving the file drops the end of the archive, where the zip format keeps its central
  // directory.
  fs::resize_file(Archive(), fs::file_size(Archive()) / 2);
  EXPECT_FALSE(runtime::Unzip(Archive(), temp_.Join("other")));

  EXPECT_FALSE(runtime::Unzip(temp_.Join("missing.zip"), temp_.Join("other")));
}

TEST_F(ZipReaderTest, ReadsTheArchiveComment) {
  // Starting from "stale" lets the second read show that an archive without a comment sets the
  // output to an empty string.
  std::string comment = "stale";
  ASSERT_TRUE(WriteTestZip(Archive(), {ZipFile("a", "b")}, "Volume Name"));
  ASSERT_TRUE(runtime::ReadZipComment(Archive(), &comment));
  EXPECT_EQ(comment, "Volume Name");

  ASSERT_TRUE(WriteTestZip(Archive(), {ZipFile("a", "b")}));
  ASSERT_TRUE(runtime::ReadZipComment(Archive(), &comment));
  EXPECT_EQ(comment, "");

  EXPECT_FALSE(runtime::ReadZipComment(temp_.Join("missing.zip"), &comment));
}

}  // namespace
