// CloneOrCopyFile on real files: the copy has the content and permission bits of its source,
// and what it must not do it refuses without leaving anything behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clone_file.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace {

TEST(CloneFileTest, CopiesContentAndMode) {
  const testing_support::ScopedTempDir temp;
  const std::string source = temp.Join("source");
  std::string content(3 << 20, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 4096);
  std::ofstream(source, std::ios::binary) << content;
  ASSERT_EQ(::chmod(source.c_str(), 0751), 0);

  ASSERT_TRUE(platform::CloneOrCopyFile(source, temp.Join("copy")).ok());
  EXPECT_EQ(testing_support::ReadFile(temp.Join("copy")), content);
  struct stat info {};
  ASSERT_EQ(::stat(temp.Join("copy").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST(CloneFileTest, RefusesWithoutLeavingAnything) {
  const testing_support::ScopedTempDir temp;
  std::ofstream(temp.Join("source")) << "source";
  std::ofstream(temp.Join("taken")) << "mine";
  std::filesystem::create_symlink("source", temp.Join("link"));
  std::filesystem::create_directory(temp.Join("folder"));
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"missing", "out1"},  // no source
      {"link", "out2"},     // a link is not followed
      {"folder", "out3"},   // not a file
      {"source", "taken"},  // never over an existing file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_FALSE(platform::CloneOrCopyFile(temp.Join(c.from), temp.Join(c.to)).ok());
  }
  for (const char* out : {"out1", "out2", "out3"})
    EXPECT_FALSE(std::filesystem::exists(temp.Join(out)));
  EXPECT_EQ(testing_support::ReadFile(temp.Join("taken")), "mine");
}

}  // namespace
