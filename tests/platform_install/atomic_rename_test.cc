/*
 * Exercises the rename primitives on real folders in a temporary directory. ExchangePaths swaps
 * two entries, RenameNoReplace moves only to a free name, and IdentityOf reports an identity that
 * follows an entry through a swap. Each folder holds a marker file whose content shows which
 * folder ended up where. The same operations are also checked through the bundle-swap tool by exit
 * status. ProcessesRunningFrom is matched against a forked child running a copied program.
 */
#include "platform/atomic_rename.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/subprocess.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;

class AtomicRenameTest : public ::testing::Test {
 protected:
  std::string Folder(const std::string& name, const std::string& content) {
    const std::string path = temp_.Join(name);
    fs::create_directories(path);
    WriteTextFile(path + "/marker", content);
    return path;
  }
  testing_support::ScopedTempDir temp_;
};

TEST_F(AtomicRenameTest, ExchangeSwapsTwoFoldersAndKeepsTheirIdentity) {
  const std::string a = Folder("a", "first");
  const std::string b = Folder("b", "second");
  const auto a_before = platform::IdentityOf(a);
  ASSERT_TRUE(a_before.has_value());

  ASSERT_TRUE(platform::ExchangePaths(a, b).ok());
  EXPECT_EQ(ReadTextFile(a + "/marker"), "second");
  EXPECT_EQ(ReadTextFile(b + "/marker"), "first");
  // Finding a's old identity at b shows that the directory entry itself moved, not just its
  // content.
  EXPECT_EQ(platform::IdentityOf(b), a_before);

  // A missing second path gives the ordinary no-such-file code, which IsExchangeUnsupported does
  // not count as a lack of exchange support.
  const platform::FileError missing = platform::ExchangePaths(a, temp_.Join("none"));
  EXPECT_EQ(missing.code, platform::kFileNoSuchFileError);
  EXPECT_FALSE(platform::IsExchangeUnsupported(missing));
  EXPECT_FALSE(platform::IdentityOf(temp_.Join("none")).has_value());
}

TEST_F(AtomicRenameTest, RenameNeverReplaces) {
  const std::string a = Folder("a", "first");
  const std::string b = Folder("b", "second");
  // The taken name gives the file-exists code, and b's marker stays "second".
  EXPECT_EQ(platform::RenameNoReplace(a, b).code, platform::kFileWriteFileExistsError);
  EXPECT_EQ(ReadTextFile(b + "/marker"), "second");
  ASSERT_TRUE(platform::RenameNoReplace(a, temp_.Join("c")).ok());
  EXPECT_EQ(ReadTextFile(temp_.Join("c/marker")), "first");
  EXPECT_TRUE(platform::SyncFolder(temp_.path().string()));
}

// The helper that does the same with administrator rights.
TEST_F(AtomicRenameTest, SwapToolExchangesAndRenames) {
  const std::string tool = platform::ResolveTool("bundle-swap");
  const std::string a = Folder("a", "first");
  const std::string b = Folder("b", "second");
  // The tool's exit statuses are 0 on success, 1 when the rename target exists, and 2 for an
  // unknown verb such as "swap".
  EXPECT_TRUE(platform::RunProcess({tool, "exchange", a, b}).succeeded());
  EXPECT_EQ(ReadTextFile(a + "/marker"), "second");
  EXPECT_EQ(platform::RunProcess({tool, "rename", a, b}).exit_status, 1);
  EXPECT_TRUE(platform::RunProcess({tool, "rename", a, temp_.Join("c")}).succeeded());
  EXPECT_EQ(platform::RunProcess({tool, "swap", a, b}).exit_status, 2);
}

TEST_F(AtomicRenameTest, ProcessesAreFoundByTheFolderOfTheirExecutable) {
  const std::string bundle = temp_.Join("Apps/Sleeper.app");
  fs::create_directories(bundle + "/Contents/MacOS");
  fs::copy_file("/bin/sleep", bundle + "/Contents/MacOS/Sleeper");
  // The child sleeps 30 seconds, long enough to be found. _exit(127) runs only if execl fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string program = bundle + "/Contents/MacOS/Sleeper";
    ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The child runs the copied program once its exec is done; until then it is this one.
  std::vector<int64_t> found;
  // The loop polls up to 500 times at 10 ms, about five seconds. The child matches only after its
  // exec has finished.
  for (int i = 0; i < 500 && found.empty(); ++i) {
    found = platform::ProcessesRunningFrom(bundle);
    if (found.empty()) ::usleep(10 * 1000);
  }
  // Exactly one pid must come back, the child's, and no other process.
  EXPECT_EQ(found, std::vector<int64_t>{child});
  EXPECT_TRUE(platform::ProcessesRunningFrom(temp_.Join("Apps/Other.app")).empty());
  EXPECT_TRUE(platform::IsProcessAlive(child));

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has reaped the child, so its pid no longer names a living process.
  EXPECT_FALSE(platform::IsProcessAlive(child));
  EXPECT_TRUE(platform::ProcessesRunningFrom(bundle).empty());
}

}  // namespace
