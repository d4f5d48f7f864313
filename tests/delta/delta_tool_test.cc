// fetchkit-release delta run as a publisher runs it, on zip packages and on disk images
// whose top holds more than the bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle_tree.h"
#include "platform/subprocess.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using delta_testing::SomeBytes;
using delta_testing::WriteFile;

struct ToolRun {
  int status = -1;
  std::string output;
};

// args is taken by value, so the tool path from the build and the delta subcommand are prepended
// without changing the caller's list. Output is captured for the checks.
ToolRun RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), {FETCHKIT_RELEASE_TOOL, "delta"});
  platform::ProcessOptions options;
  options.capture_output = true;
  const platform::ProcessResult result = platform::RunProcess(args, options);
  return {result.exit_status, result.output};
}

// Zips the folder `root`'s contents into `package`, links kept as links.
void Zip(const std::string& root, const std::string& package) {
  platform::ProcessOptions options;
  options.working_directory = root;
  options.capture_output = true;
  // -q keeps zip quiet, -r recurses and -y stores links as links. Running inside root with . keeps
  // the stored paths relative to it.
  ASSERT_TRUE(platform::RunProcess({"zip", "-qry", package, "."}, options).succeeded());
}

TEST(DeltaToolTest, CreatesAndVerifiesBetweenPackages) {
  const testing_support::ScopedTempDir temp;
  const std::string old_root = temp.Join("old");
  const std::string new_root = temp.Join("new");
  const std::string program = SomeBytes(300'000, 1);
  WriteFile(old_root, "Demo.app/Contents/MacOS/Demo", program, 0755);
  WriteFile(old_root, "Demo.app/Contents/Resources/a.dat", SomeBytes(100'000, 2));
  // The new program keeps the first 250,000 of 300,000 bytes and ends in v2. b.dat shares a.dat's
  // seed, so the delta can reuse most of both.
  WriteFile(new_root, "Demo.app/Contents/MacOS/Demo", program.substr(0, 250'000) + "v2", 0755);
  WriteFile(new_root, "Demo.app/Contents/Resources/b.dat", SomeBytes(100'000, 2));
  // A disk image's top: the bundle beside a folder and a file of its own.
  WriteFile(new_root, ".background/picture.png", "png");
  WriteFile(new_root, "Read me.txt", "drag the application to the folder");
  Zip(old_root, temp.Join("old.zip"));
  // The new package is a zip archive named .dmg. Its top level holds a folder and a file beside
  // Demo.app.
  Zip(new_root, temp.Join("new.dmg"));

  const std::string delta = temp.Join("update.delta");
  const ToolRun made =
      RunTool({"--from", temp.Join("old.zip"), "--to", temp.Join("new.dmg"), "-o", delta});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_EQ(made.output.rfind("delta: ", 0), 0u) << made.output;
  EXPECT_NE(made.output.find(" % of the "), std::string::npos) << made.output;
  EXPECT_NE(made.output.find("created in "), std::string::npos) << made.output;
  // The delta must be under a quarter of the new package's size.
  EXPECT_LT(fs::file_size(delta), fs::file_size(temp.Join("new.dmg")) / 4);

  const ToolRun verified =
      RunTool({"--verify", "--from", temp.Join("old.zip"), "--to", temp.Join("new.dmg"), delta});
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The delta does not lead from the new version to itself.
  const ToolRun wrong =
      RunTool({"--verify", "--from", temp.Join("new.dmg"), "--to", temp.Join("new.dmg"), delta});
  // Exit status 1 with a refused prefix marks a delta that does not fit the given versions. Each
  // misuse below must exit with status 2 instead.
  EXPECT_EQ(wrong.status, 1) << wrong.output;
  EXPECT_EQ(wrong.output.rfind("refused: ", 0), 0u) << wrong.output;

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case misuse[] = {
      {"no -o", {"--from", temp.Join("old.zip"), "--to", temp.Join("new.dmg")}},
      {"no --from", {"--to", temp.Join("new.dmg"), "-o", delta}},
      {"not a package", {"--from", delta, "--to", temp.Join("new.dmg"), "-o", temp.Join("x")}},
  };
  for (const Case& c : misuse) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunTool(c.args).status, 2);
  }
}

}  // namespace
