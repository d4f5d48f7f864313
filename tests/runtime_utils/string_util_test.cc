/*
 * Checks number formatting at the integer limits, a printf wrapper whose output must be able to
 * grow past its first buffer, and character removal.
 */
#include "runtime/string_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace runtime {
namespace {

TEST(StringUtilTest, NumberToStringCoversTheWholeRange) {
  EXPECT_EQ(NumberToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(NumberToString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(NumberToString(int32_t{-42}), "-42");
  EXPECT_EQ(NumberToString(uint32_t{0}), "0");
}

TEST(StringUtilTest, StringPrintfGrowsPastItsFirstBuffer) {
  EXPECT_EQ(StringPrintf("%s-%d", "abc", 7), "abc-7");
  const std::string long_text(1000, 'x');
  // A 1000-character argument forces StringPrintf past whatever buffer it starts with.
  EXPECT_EQ(StringPrintf("[%s]", long_text.c_str()), "[" + long_text + "]");
  EXPECT_EQ(StringPrintf("%s", ""), "");
}

TEST(StringUtilTest, RemoveChars) {
  EXPECT_EQ(RemoveChars("a-b_c-d", "-_"), "abcd");
  EXPECT_EQ(RemoveChars("abc", ""), "abc");
  // Removing every character leaves an empty string, while an empty set of characters leaves the
  // input unchanged.
  EXPECT_EQ(RemoveChars("---", "-"), "");
}

}  // namespace
}  // namespace runtime
