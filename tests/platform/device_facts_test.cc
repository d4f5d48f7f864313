#include "platform/device_facts.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(DeviceFacts, IdentityTextsHaveTheirMacShapes) {
  const std::string uuid = platform::HardwareUuid();
  ASSERT_FALSE(uuid.empty()) << "neither DMI nor machine-id readable";
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << uuid;
  EXPECT_EQ(uuid, platform::HardwareUuid()) << "must be stable";
  EXPECT_FALSE(platform::HardwareSerial().empty());
  EXPECT_FALSE(platform::IsProcessTranslated());
  EXPECT_GE(platform::LogicalProcessorCount(), 1);
}

TEST(DeviceFacts, VersionAndInterfaceShapes) {
  EXPECT_TRUE(std::regex_match(platform::OsProductVersion(), std::regex("\\d+\\.\\d+\\.\\d+")));
  if (auto mac = platform::InterfaceMacAddress(0)) {
    EXPECT_TRUE(std::regex_match(*mac, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << *mac;
    EXPECT_TRUE(platform::InterfaceName(0).has_value());
  }
  EXPECT_FALSE(platform::InterfaceMacAddress(-1).has_value());
  EXPECT_FALSE(platform::InterfaceMacAddress(1000).has_value());
}

TEST(DeviceFacts, TimeZoneFollowsTz) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", ":Europe/Berlin", 1);
  EXPECT_EQ(platform::SystemTimeZoneName(), "Europe/Berlin");
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  EXPECT_FALSE(platform::SystemTimeZoneName().empty());
}

}  // namespace
