/*
 * Checks the device-fact functions by the shape of what they return rather than by exact values,
 * which differ from machine to machine. MatchesShape walks the shape once, left to right, against
 * the text. An 'h' takes one hex digit of the required case, a 'd' takes a greedy run of one or
 * more decimal digits, and any other character must appear as itself. The whole text must be used
 * up for a match.
 */
#include "platform/device_facts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Whether text matches a shape where 'h' is a hex digit of the given case, 'd' one or more
// decimal digits, and any other character stands for itself. (std::regex trips a false
// -Wmaybe-uninitialized in GCC 12 under the sanitizers.)
bool MatchesShape(const std::string& text, const std::string& shape, bool upper_hex) {
  size_t i = 0;
  for (char want : shape) {
    // A 'd' never backtracks, so on "14.2.1" against "d.d.d" it takes "14" and then meets the '.'.
    // A shape with two 'd' in a row could never match.
    if (want == 'd') {
      const size_t start = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      if (i == start) return false;
      continue;
    }
    if (i >= text.size()) return false;
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (want == 'h') {
      // Decimal digits pass either way because isalpha is false for them. A letter must have the
      // case asked for: with upper_hex true, "A" passes and "a" fails.
      if (!std::isxdigit(c) || (std::isalpha(c) && (std::isupper(c) != 0) != upper_hex))
        return false;
    } else if (c != static_cast<unsigned char>(want)) {
      return false;
    }
  }
  // Text left over after the shape fails the match, so "1.2.3x" does not match "d.d.d".
  return i == text.size();
}

TEST(DeviceFacts, IdentityTextsHaveTheirMacShapes) {
  const std::string uuid = platform::HardwareUuid();
  ASSERT_FALSE(uuid.empty()) << "neither DMI nor machine-id readable";
  EXPECT_TRUE(MatchesShape(uuid, "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh", /*upper_hex=*/true))
      << uuid;
  EXPECT_EQ(uuid, platform::HardwareUuid()) << "must be stable";
  EXPECT_FALSE(platform::HardwareSerial().empty());
  EXPECT_FALSE(platform::IsProcessTranslated());
  EXPECT_GE(platform::LogicalProcessorCount(), 1);
}

TEST(DeviceFacts, VersionAndInterfaceShapes) {
  EXPECT_TRUE(MatchesShape(platform::OsProductVersion(), "d.d.d", false));
  // Interface 0 may not exist, so its shape is checked only when it does. Out-of-range indices on
  // both sides must give no value.
  if (auto mac = platform::InterfaceMacAddress(0)) {
    EXPECT_TRUE(MatchesShape(*mac, "hh:hh:hh:hh:hh:hh", /*upper_hex=*/false)) << *mac;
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
  // TZ is restored before the second check. That check asks only for some non-empty name under the
  // machine's own setting.
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  EXPECT_FALSE(platform::SystemTimeZoneName().empty());
}

}  // namespace
