// Finding the installer's own disk image in the disk-image tool's listing.
#include <gtest/gtest.h>

#include <QString>

#include "InstallerImage.h"
#include "bridge_test_support.h"

namespace bridge_test {
namespace {

// Reads a captured listing from the disk-image tool, kept under BRIDGE_FIXTURES_DIR.
QString Fixture(const char* name) {
  return QString::fromStdString(ReadFile(std::string(BRIDGE_FIXTURES_DIR) + "/" + name));
}

// FindImagePath receives the listing text and the volume name. It must return the image path from
// the block that mounts that volume, or empty when no such block has a path.
TEST(InstallerImageTest, OnlyTheBlockMountingTheInstallerVolumeCounts) {
  const QString two_images = Fixture("hdiutil-info-two-images.txt");
  ASSERT_FALSE(two_images.isEmpty());
  const QString volume = QString::fromUtf8(kInstallerVolume);
  const QString installer_path =
      QStringLiteral("/Users/jane/Downloads/Tarnwick专业版安装程序 2.dmg");
  // The installer's block moved to the front: the other block below must not lend its path.
  const qsizetype second = two_images.lastIndexOf(QStringLiteral("================"));
  // Blocks begin at a "================" line. The fixture has a header, then the other image's
  // block, then the installer's block last. first and second mark where those two blocks begin.
  const qsizetype first = two_images.indexOf(QStringLiteral("================"));
  const QString header = two_images.left(first);
  const QString other_block = two_images.mid(first, second - first);
  const QString installer_block = two_images.mid(second);
  QString installer_block_without_path = installer_block;
  // Renaming the key leaves the installer's block with no image-path line, so the expected result
  // is empty rather than the path of another block.
  installer_block_without_path.replace(QStringLiteral("image-path"), QStringLiteral("image-kind"));

  const struct {
    const char* name;
    QString output;
    QString expected;
  } cases[] = {
      {"installer image second", two_images, installer_path},
      {"installer image first", header + installer_block + "\n" + other_block, installer_path},
      {"only another image", header + other_block, QString()},
      {"installer block without a path line", header + other_block + installer_block_without_path,
       QString()},
      {"nothing attached", header, QString()},
      {"no output at all", QString(), QString()},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(installer_image::FindImagePath(test.output, volume), test.expected);
  }
}

TEST(InstallerImageTest, FindsTheAttachedInstallerImageAmongSeveral) {
  const std::string folder = UseFreshScratchFolder();
  // A fresh scratch folder has nothing attached, so the lookup starts out empty.
  EXPECT_TRUE(installer_image::GetDMGFullPath().isEmpty());

  const std::string other = MakeDiskImage(folder + "/other", "QE Other");
  const std::string installer = MakeDiskImage(folder + "/installer", kInstallerVolume);
  const std::string later = MakeDiskImage(folder + "/later", "QE Later");
  for (const std::string& image : {other, installer, later}) {
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(AttachImage(image)) << image;
  }
  EXPECT_EQ(installer_image::GetDMGFullPath().toStdString(), installer);
}

}  // namespace
}  // namespace bridge_test
