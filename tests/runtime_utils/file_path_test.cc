/*
 * Table-driven checks of FilePath's ReplaceExtension, DirName, BaseName, IsAbsolute and Append,
 * with each case printed on failure.
 */
#include "runtime/file_path.h"

#include <gtest/gtest.h>

namespace runtime {
namespace {

TEST(FilePathTest, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  // Only the last extension is replaced, and a leading dot as in .profile does not start one. A
  // dot in a folder name is ignored, trailing slashes are dropped, and a leading dot on the new
  // extension is not doubled.
  const Case kCases[] = {
      {"/usr/bin/installer", "log", "/usr/bin/installer.log"},
      {"/usr/bin/installer.bin", "log", "/usr/bin/installer.log"},
      {"/a/b.tar.gz", "log", "/a/b.tar.log"},
      {"/a.d/b", "log", "/a.d/b.log"},
      {"b.", "log", "b.log"},
      {"/a/b.txt", ".log", "/a/b.log"},
      {"/a/b.txt/", "log", "/a/b.log"},
      {"/a/.profile", "log", "/a/.profile.log"},
      // An empty extension or a lone dot only strips the old one.
      {"/a/b.txt", "", "/a/b"},
      {"/a/b.txt", ".", "/a/b"},
      {"/a/b", "", "/a/b"},
      // No base name to carry an extension.
      {"", "log", ""},
      {"/", "log", ""},
      {"/a/.", "log", ""},
      {"/a/..", "log", ""},
      {"..", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FilePath(c.path).ReplaceExtension(c.extension).value(), c.expected)
        << "path \"" << c.path << "\", extension \"" << c.extension << "\"";
  }
}

TEST(FilePathTest, Components) {
  struct Case {
    const char* path;
    const char* dir_name;
    const char* base_name;
    bool absolute;
  };
  // A trailing slash is ignored, the root is its own dir and base name, a bare name has "." as its
  // dir, and doubled slashes inside the dir name are kept.
  const Case kCases[] = {
      {"/a/b/c.zip", "/a/b", "c.zip", true},
      {"/a/b/", "/a", "b", true},
      {"/a", "/", "a", true},
      {"/", "/", "/", true},
      {"a/b", "a", "b", false},
      {"b", ".", "b", false},
      {"//a//b", "//a", "b", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FilePath(c.path).DirName().value(), c.dir_name);
    EXPECT_EQ(FilePath(c.path).BaseName().value(), c.base_name);
    EXPECT_EQ(FilePath(c.path).IsAbsolute(), c.absolute);
  }
  EXPECT_EQ(FilePath("/a").Append("b").value(), "/a/b");
  // Append joins with exactly one slash even when both sides supply one.
  EXPECT_EQ(FilePath("/a/").Append("/b").value(), "/a/b");
  EXPECT_EQ(FilePath().Append("b").value(), "b");
}

}  // namespace
}  // namespace runtime
