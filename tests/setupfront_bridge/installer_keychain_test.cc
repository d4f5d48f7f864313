// The installer's two keychain facts, through the stand-in keychain tool.
#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <string>

#include "InstallerKeychain.h"
#include "bridge_test_support.h"
#include "platform/xattr.h"

namespace bridge_test {
namespace {

using installer_keychain::kTicketChannelAccount;
using installer_keychain::kTicketChannelService;
using installer_keychain::kWebInfoAccount;
using installer_keychain::kWebInfoService;

// The third write repeats an existing value and must still report success and leave that value
// readable.
TEST(InstallerKeychainTest, ItemsAreWrittenAndRewritten) {
  UseFreshScratchFolder();
  // New, replaced with another value, written again unchanged.
  for (const char* value : {"first", "second value", "second value"}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(installer_keychain::SaveItem(kTicketChannelService, kTicketChannelAccount,
                                             QString::fromUtf8(value)));
    EXPECT_EQ(KeychainPassword(kTicketChannelService, kTicketChannelAccount), value);
  }
}

// SaveWebInfo keeps the file name without its folder or its ".dmg" ending, spaces included:
// ".../Tarnwick专业版_web_7 2.dmg" becomes "Tarnwick专业版_web_7 2". The "stale" value written first is
// replaced.
TEST(InstallerKeychainTest, WebInfoIsTheImageNameWithoutExtension) {
  UseFreshScratchFolder();
  ASSERT_TRUE(AddKeychainItem(kWebInfoService, kWebInfoAccount, "stale"));
  installer_keychain::SaveWebInfo(
      QStringLiteral("/Users/jane/Downloads/Tarnwick专业版_web_7 2.dmg"));
  EXPECT_EQ(KeychainPassword(kWebInfoService, kWebInfoAccount), "Tarnwick专业版_web_7 2");

  // No image: the item is left as it is.
  const size_t mark = LogLines::Mark();
  // An empty path logs its failure line and must leave the stored name untouched.
  installer_keychain::SaveWebInfo(QString());
  EXPECT_TRUE(LogLines::ContainsAfter("saveInfoToKeychain failed: dmg_path empty.", mark));
  EXPECT_EQ(KeychainPassword(kWebInfoService, kWebInfoAccount), "Tarnwick专业版_web_7 2");
}

// The channel is read from the "channel_name" extended attribute of the bundle folder. A bundle
// without the attribute gives an empty channel.
TEST(InstallerKeychainTest, ChannelComesFromTheBundleAttribute) {
  const std::string folder = UseFreshScratchFolder();
  const std::string bundle = folder + "/Installer.app";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  EXPECT_TRUE(installer_keychain::ReadBundleChannel(QString::fromStdString(bundle)).isEmpty());

  // Skips rather than fails where the scratch folder's file system refuses extended attributes.
  if (platform::SetXattr(bundle, "channel_name", "spring_promo", /*follow_links=*/false) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }
  const QString channel = installer_keychain::ReadBundleChannel(QString::fromStdString(bundle));
  EXPECT_EQ(channel, QStringLiteral("spring_promo"));
  installer_keychain::SaveTicketChannel(channel);
  EXPECT_EQ(KeychainPassword(kTicketChannelService, kTicketChannelAccount), "spring_promo");

  // 512 bytes fit; more is no channel rather than a clipped one.
  ASSERT_EQ(platform::SetXattr(bundle, "channel_name", std::string(512, 'c'), false), 0);
  // A 512-byte value is read back whole.
  EXPECT_EQ(installer_keychain::ReadBundleChannel(QString::fromStdString(bundle)).size(), 512);
  ASSERT_EQ(platform::SetXattr(bundle, "channel_name", std::string(513, 'c'), false), 0);
  // One byte more gives an empty channel.
  EXPECT_TRUE(installer_keychain::ReadBundleChannel(QString::fromStdString(bundle)).isEmpty());
}

}  // namespace
}  // namespace bridge_test
