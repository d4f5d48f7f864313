/*
 * Covers parsing of hdiutil-style output and the hdiutil tool picked by ResolveTool.
 * ParseAttachMountPath pulls the mount path from attach output. ParseInfoOutput splits info output
 * into one block per image, each with its image path and mount paths, and FormatInfoOutput writes
 * records back in that form. HdiutilToolTest points FETCHKIT_VOLUMES_DIR at a temporary Volumes
 * folder, which TearDown restores or unsets. It builds each image as a zip archive whose comment
 * names the volume, and it runs the tool with output captured.
 */
#include "platform/disk_images.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "platform/paths.h"
#include "platform/subprocess.h"
#include "platform/xattr.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"
#include "support/test_zip_writer.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadTextFile;

std::string Fixture(const std::string& name) {
  return ReadTextFile(std::string(FETCHKIT_INSTALL_FIXTURES) + "/" + name);
}

TEST(DiskImageOutputTest, AttachOutputYieldsTheMountPath) {
  EXPECT_EQ(platform::ParseAttachMountPath(Fixture("hdiutil-attach.txt")), "/Volumes/Quorlen");
  // On a tab-separated line the mount path is the last field. Trailing spaces and CRLF are
  // dropped, inner spaces kept: "/Volumes/Two Words \r\n" gives "/Volumes/Two Words". A line
  // without tabs comes back whole, and empty output gives an empty path.
  const struct {
    const char* output;
    const char* mount;
  } cases[] = {
      {"/dev/disk2s1   \tApple_HFS   \t/Volumes/Two Words \r\n", "/Volumes/Two Words"},
      {"no tabs at all\n", "no tabs at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ParseAttachMountPath(c.output), c.mount);
}

TEST(DiskImageOutputTest, InfoOutputWithSeveralImages) {
  const auto blocks = platform::ParseInfoOutput(Fixture("hdiutil-info-two-images.txt"));
  // The fixture lists two images. The second one's file and volume names contain non-ASCII
  // characters, which must come through byte for byte.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].image_path, "/Users/jane/Downloads/Quorlen-Pro.dmg");
  EXPECT_EQ(blocks[0].mount_paths, std::vector<std::string>{"/Volumes/Quorlen Pro"});
  EXPECT_EQ(blocks[1].image_path,
            "/Users/jane/Downloads/Tarnwick\u4e13\u4e1a\u7248\u5b89\u88c5\u7a0b\u5e8f 2.dmg");
  EXPECT_EQ(
      blocks[1].mount_paths,
      std::vector<std::string>{"/Volumes/Tarnwick\u4e13\u4e1a\u7248\u5b89\u88c5\u7a0b\u5e8f"});
}

// Found by fuzzing: a run of "=" inside a path was taken for the line between two blocks,
// which split the image's block and lost its mount path.
TEST(DiskImageOutputTest, RunOfEqualSignsInAPathStaysInItsBlock) {
  platform::AttachedImage image;
  image.device = "/dev/disk4";
  image.image_path = "/Users/jan==========e/Downloads/Quorlen Pro.dmg";
  image.mount_path = "/Volumes/Quorlen =====";
  image.mounting_user = "jane";
  // Two identical records are formatted and parsed back, so the "=" runs sit in both blocks. Each
  // block must still come out with its own image path and its single mount path.
  const auto blocks = platform::ParseInfoOutput(platform::FormatInfoOutput({image, image}));
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& block : blocks) {
    EXPECT_EQ(block.image_path, image.image_path);
    EXPECT_EQ(block.mount_paths, std::vector<std::string>{image.mount_path});
  }
}

class HdiutilToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = platform::GetEnv("FETCHKIT_VOLUMES_DIR");
    volumes_ = temp_.Join("Volumes");
    ::setenv("FETCHKIT_VOLUMES_DIR", volumes_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("FETCHKIT_VOLUMES_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("FETCHKIT_VOLUMES_DIR");
    }
  }

  // The resolved tool path goes first in the argument list. Output is captured so the tests can
  // parse it.
  platform::ProcessResult Hdiutil(std::vector<std::string> args) {
    args.insert(args.begin(), platform::ResolveTool("/usr/bin/hdiutil"));
    platform::ProcessOptions options;
    options.capture_output = true;
    return platform::RunProcess(args, options);
  }

  // The archive holds one file and one symlink. The zip comment becomes the volume name, and an
  // empty comment leaves the naming to the file name.
  std::string Image(const std::string& name, const std::string& comment) {
    const std::string path = temp_.Join(name);
    EXPECT_TRUE(testing_support::WriteTestZip(
        path,
        {testing_support::ZipFile("Demo.app/Contents/Info.plist", "plist"),
         testing_support::ZipSymlink("Demo.app/Contents/Current", "Info.plist")},
        comment));
    char resolved[PATH_MAX];
    // realpath gives the canonical path, so it compares equal to the image path that info reports.
    return ::realpath(path.c_str(), resolved);
  }

  testing_support::ScopedTempDir temp_;
  std::string volumes_;
  std::optional<std::string> saved_;
};

TEST_F(HdiutilToolTest, AttachInfoAndDetachShareTheRecords) {
  const std::string image = Image("my image.dmg", "Demo Volume");
  const auto first = Hdiutil({"attach", image, "-nobrowse"});
  // The same image attached twice gets a second volume, whose name takes a " 1" suffix because the
  // first name is taken.
  const auto second = Hdiutil({"attach", image});
  ASSERT_TRUE(first.succeeded() && second.succeeded());
  const std::string first_mount = platform::ParseAttachMountPath(first.output);
  const std::string second_mount = platform::ParseAttachMountPath(second.output);
  EXPECT_EQ(first_mount, volumes_ + "/Demo Volume");
  EXPECT_EQ(second_mount, volumes_ + "/Demo Volume 1");
  EXPECT_EQ(ReadTextFile(first_mount + "/Demo.app/Contents/Info.plist"), "plist");
  // The archive's symlink arrives on the volume as a link, not as a copy of its target.
  EXPECT_TRUE(fs::is_symlink(second_mount + "/Demo.app/Contents/Current"));

  const auto info = Hdiutil({"info"});
  ASSERT_TRUE(info.succeeded());
  const auto blocks = platform::ParseInfoOutput(info.output);
  // info lists the attachments in attach order, one block each, with the same records that attach
  // created.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].image_path, image);
  EXPECT_EQ(blocks[0].mount_paths, std::vector<std::string>{first_mount});
  EXPECT_EQ(blocks[1].mount_paths, std::vector<std::string>{second_mount});

  // By mount path, and by device.
  EXPECT_TRUE(Hdiutil({"detach", first_mount}).succeeded());
  // After the first detach, the only record left is the second attachment, so at(0) gives its
  // device.
  EXPECT_TRUE(Hdiutil({"detach", platform::ListAttachedImages().at(0).device}).succeeded());
  EXPECT_TRUE(platform::ParseInfoOutput(Hdiutil({"info"}).output).empty());
  EXPECT_FALSE(fs::exists(first_mount));
  EXPECT_FALSE(fs::exists(second_mount));
  // Detaching a mount path that is already gone must fail.
  EXPECT_FALSE(Hdiutil({"detach", first_mount}).succeeded());
}

TEST_F(HdiutilToolTest, VolumeNameFallsBackToTheFileName) {
  // With an empty comment the volume takes the file name without ".dmg": "Plain Name.dmg" gives
  // "/Plain Name".
  const auto attached = Hdiutil({"attach", Image("Plain Name.dmg", "")});
  ASSERT_TRUE(attached.succeeded());
  const std::string mount = platform::ParseAttachMountPath(attached.output);
  EXPECT_EQ(mount, volumes_ + "/Plain Name");
  EXPECT_TRUE(platform::EjectVolume(mount));
  EXPECT_FALSE(fs::exists(mount));
}

TEST_F(HdiutilToolTest, ImagesThatAreNotArchivesOrLeaveTheVolumeAreRefused) {
  const std::string junk = temp_.Join("junk.dmg");
  testing_support::WriteTextFile(junk, "not a zip archive");
  const std::string escaping = temp_.Join("escaping.dmg");
  ASSERT_TRUE(testing_support::WriteTestZip(
      escaping, {testing_support::ZipFile("../../outside.txt", "x")}, "Escaping"));
  // Three images are refused: one that is not an archive, one with an entry climbing out of the
  // volume, and one that does not exist. Each must exit non-zero, print nothing and leave nothing
  // attached.
  for (const std::string& image : {junk, escaping, temp_.Join("missing.dmg")}) {
    SCOPED_TRACE(image);
    const auto result = Hdiutil({"attach", image});
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(platform::ListAttachedImages().empty());
  }
  // Refusing the escaping image must leave neither its volume folder nor the file its entry
  // pointed at.
  EXPECT_FALSE(fs::exists(volumes_ + "/Escaping"));
  EXPECT_FALSE(fs::exists(temp_.Join("outside.txt")));
}

TEST_F(HdiutilToolTest, QuarantinedImageHandsItsQuarantineToTheVolume) {
  const std::string image = Image("quarantined.dmg", "Q");
  // A non-zero return means the temporary file system takes no extended attributes, so the test
  // cannot run.
  if (platform::SetXattr(image, "com.apple.quarantine", "0083;1;Browser;", true) != 0) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  const auto attached = Hdiutil({"attach", image});
  ASSERT_TRUE(attached.succeeded());
  const std::string mount = platform::ParseAttachMountPath(attached.output);
  // The attribute set on the image must appear on the application inside the mounted volume with
  // the same value.
  EXPECT_EQ(platform::GetXattr(mount + "/Demo.app", "com.apple.quarantine", false),
            "0083;1;Browser;");
  EXPECT_TRUE(platform::EjectVolume(mount));
}

}  // namespace
