/*
 * Exercises the file helpers against a fresh ScopedTempDir per test. It covers creating and
 * deleting folders and files, moving within and across volumes, reading at offsets and fopen-style
 * modes. WriteFile and ReadFile are local helpers; ReadFile also records a failure when reading
 * fails.
 */
#include "runtime/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/scoped_temp_dir.h"

namespace runtime {
namespace {

void WriteFile(const FilePath& path, const std::string& content) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete before the next line.
  std::ofstream(path.value(), std::ios::binary) << content;
}

std::string ReadFile(const FilePath& path) {
  std::string content;
  EXPECT_TRUE(ReadFileToString(path, &content)) << path.value();
  return content;
}

TEST(FileUtilTest, CreateAndDelete) {
  testing_support::ScopedTempDir temp;
  const FilePath root(temp.path().string());
  const FilePath nested = root.Append("a/b/c");

  // The missing parents a and b are created along the way.
  EXPECT_TRUE(CreateDirectory(nested));
  EXPECT_TRUE(DirectoryExists(nested));
  EXPECT_TRUE(CreateDirectory(nested)) << "an existing folder is fine";

  const FilePath file = nested.Append("f.txt");
  WriteFile(file, "x");
  EXPECT_FALSE(CreateDirectory(file)) << "a file is in the way";
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(DirectoryExists(file));

  // DeleteFile removes an empty folder but refuses one that still holds f.txt.
  EXPECT_FALSE(DeleteFile(nested)) << "not empty";
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_TRUE(DeleteFile(file)) << "missing counts as deleted";
  EXPECT_TRUE(DeleteFile(nested));

  WriteFile(root.Append("a/b/g.txt"), "y");
  EXPECT_TRUE(DeletePathRecursively(root.Append("a")));
  EXPECT_FALSE(PathExists(root.Append("a")));
  // Deleting a tree that is already gone still succeeds.
  EXPECT_TRUE(DeletePathRecursively(root.Append("a")));
}

TEST(FileUtilTest, MovePathReplacesTarget) {
  testing_support::ScopedTempDir temp;
  const FilePath from(temp.Join("from")), to(temp.Join("to"));
  WriteFile(from, "new");
  WriteFile(to, "old");
  EXPECT_TRUE(MovePath(from, to));
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ(ReadFile(to), "new");
  // The source is gone after the first move, so a second one fails.
  EXPECT_FALSE(MovePath(from, to));
}

TEST(FileUtilTest, MovePathAcrossVolumesCopiesTree) {
  // /dev/shm is a separate in-memory volume on most Linux systems.
  struct stat shm {
  }, tmp{};
  testing_support::ScopedTempDir temp;
  // Comparing st_dev tells whether the temp dir and /dev/shm are on different file systems; the
  // test needs both, plus write access.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(temp.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume";
  }
  std::string pattern = "/dev/shm/fetchkit-move-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's name.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const FilePath from(pattern);
  WriteFile(from.Append("inner.txt"), "payload");

  const FilePath to(temp.Join("moved"));
  EXPECT_TRUE(MovePath(from, to));
  EXPECT_FALSE(PathExists(from));
  EXPECT_EQ(ReadFile(to.Append("inner.txt")), "payload");
  // from should already be gone, and removing a missing tree returns true, so this only cleans up
  // after a failed move.
  EXPECT_TRUE(DeletePathRecursively(from)) << "clean-up of " << from.value();
}

TEST(FileUtilTest, ReadOnlyFileReadsAtOffset) {
  testing_support::ScopedTempDir temp;
  const FilePath path(temp.Join("data"));
  WriteFile(path, "0123456789");

  ReadOnlyFile file(path);
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(file.GetLength(), 10);
  char buffer[8] = {};
  // Only bytes 7 to 9 of the ten remain past offset 7, so three come back despite room for eight.
  EXPECT_EQ(file.Read(7, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.Read(10, buffer, sizeof buffer), 0);

  ReadOnlyFile missing(FilePath(temp.Join("missing")));
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.GetLength(), -1);
}

TEST(FileUtilTest, OpenFileModes) {
  testing_support::ScopedTempDir temp;
  const FilePath path(temp.Join("f"));
  // "wb" truncates and writes "ab", then each "ab" mode appends another, giving "ababab".
  for (const char* mode : {"wb", "ab", "ab"}) {
    ScopedFile file = OpenFile(path, mode);
    ASSERT_TRUE(file);
    std::fputs("ab", file.get());
  }
  EXPECT_EQ(ReadFile(path), "ababab");
  // OpenFile does not create missing folders, so this open fails.
  EXPECT_FALSE(OpenFile(FilePath(temp.Join("no/such/folder/f")), "wb"));
}

TEST(FileUtilTest, ExecutablePathIsThisProgram) {
  EXPECT_EQ(GetExecutablePath().BaseName().value(), "runtime_utils_tests");
}

}  // namespace
}  // namespace runtime
