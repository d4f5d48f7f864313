/*
 * Tests ParseJson and JsonValue. They cover typed lookups on a strict document and how a number
 * becomes an integer or a double. They switch each JsonParseOptions leniency on and off alone.
 * They check the exact "Line: L, column: C, reason" text for refused input, the nesting limit and
 * a leading byte order mark.
 */
#include "runtime/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace runtime {
namespace {

// Every leniency is switched on here. The tests clear one field at a time starting from this.
JsonParseOptions AllLeniencies() {
  JsonParseOptions options;
  options.allow_comments = true;
  options.allow_control_chars = true;
  options.allow_vertical_tab = true;
  options.allow_x_escapes = true;
  options.allow_trailing_commas = true;
  return options;
}

// Wraps a vector as a list value so the expected results in the tables stay short.
JsonValue List(std::vector<JsonValue> items) { return JsonValue(std::move(items)); }

TEST(JsonReaderTest, StrictDocumentAndLookups) {
  // The key "name" appears twice; the later value replaces the earlier one. The escapes in "text"
  // cover a two-byte code point, a surrogate pair and \/.
  const JsonParseResult parsed = ParseJson(R"({
    "name": "app", "count": 3, "ratio": 1.5, "on": true, "none": null,
    "nested": {"key": "value"}, "items": [1, 2, 3],
    "text": "\u00e9\ud83d\ude00\n\"\\\/", "name": "last wins"
  })");
  ASSERT_TRUE(parsed) << parsed.error;
  const JsonValue& root = *parsed.value;

  ASSERT_NE(root.FindString("name"), nullptr);
  EXPECT_EQ(*root.FindString("name"), "last wins");
  // A typed finder returns null when the key holds another type, just as when the key is missing.
  EXPECT_EQ(root.FindString("count"), nullptr);
  EXPECT_EQ(root.FindString("missing"), nullptr);
  EXPECT_EQ(root.FindKey("count")->GetInt(), 3);
  // An integer also reads as a double, but 1.5 has no integer reading.
  EXPECT_EQ(root.FindKey("count")->GetDouble(), 3.0);
  EXPECT_EQ(root.FindKey("ratio")->GetDouble(), 1.5);
  EXPECT_EQ(root.FindKey("ratio")->GetInt(), std::nullopt);
  EXPECT_EQ(root.FindKey("on")->GetBool(), true);
  EXPECT_TRUE(root.FindKey("none")->is_null());
  EXPECT_EQ(root.FindDict("name"), nullptr);
  ASSERT_NE(root.FindDict("nested"), nullptr);
  EXPECT_EQ(*root.FindDict("nested")->FindString("key"), "value");
  // é becomes two UTF-8 bytes, the surrogate pair becomes one four-byte sequence, and \/ becomes a
  // plain slash.
  EXPECT_EQ(*root.FindString("text"), "\xC3\xA9\xF0\x9F\x98\x80\n\"\\/");

  ASSERT_NE(root.FindList("items"), nullptr);
  std::int64_t sum = 0;
  for (const JsonValue& item : *root.FindList("items")) sum += item.GetInt().value_or(0);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(root.FindList("nested"), nullptr);
  // FindKey on a list returns null rather than failing.
  EXPECT_EQ(root.FindKey("items")->FindKey("x"), nullptr);  // Not a dictionary.
}

TEST(JsonReaderTest, NumbersBecomeIntegersOnlyWhenTheyFit) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Integers in int64 range stay integers. One past the maximum becomes a double. Any fraction or
  // exponent gives a double even when the value is whole, as 1E+2 gives 100.0.
  const struct {
    const char* text;
    JsonValue expected;
  } kCases[] = {
      {"9223372036854775807", JsonValue(kMax)},
      {"-9223372036854775808", JsonValue(kMin)},
      {"9223372036854775808", JsonValue(9223372036854775808.0)},
      {"-0", JsonValue(0)},
      {"1.5e2", JsonValue(150.0)},
      {"1E+2", JsonValue(100.0)},
      {"2e-1", JsonValue(0.2)},
      {"1e-400", JsonValue(0.0)},  // Too small for a double: zero, not an error.
      // Exponents at the ends of a 64-bit integer (found by fuzzing: the magnitude check
      // overflowed).
      {"0.00001e-9223372036854775807", JsonValue(0.0)},
      {"-1e-9223372036854775808", JsonValue(-0.0)},
  };
  // Every case must parse. Underflow gives a zero that keeps its sign rather than an error, even
  // with an exponent at an int64 limit.
  for (const auto& c : kCases) {
    const JsonParseResult parsed = ParseJson(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error;
    EXPECT_EQ(*parsed.value, c.expected) << c.text;
  }
}

// Each leniency accepts its input only when it, not another one, is switched on.
TEST(JsonReaderTest, EachLeniencyIsSeparatelySwitchable) {
  // option points to one bool member, so a single table drives both setting and clearing each
  // leniency.
  const struct {
    const char* name;
    bool JsonParseOptions::*option;
    std::string text;
    JsonValue expected;
  } kCases[] = {
      {"line comment", &JsonParseOptions::allow_comments, "// lead\n[1] // tail",
       List({JsonValue(1)})},
      {"block comment", &JsonParseOptions::allow_comments, "[/* a */ 1 /* b\n */]",
       List({JsonValue(1)})},
      {"control characters", &JsonParseOptions::allow_control_chars, "\"a\tb\x01\"",
       JsonValue("a\tb\x01")},
      {"vertical tab", &JsonParseOptions::allow_vertical_tab, R"("a\vb")", JsonValue("a\vb")},
      {"x escapes", &JsonParseOptions::allow_x_escapes, R"("\x41\xe9")", JsonValue("A\xC3\xA9")},
      {"trailing comma in list", &JsonParseOptions::allow_trailing_commas, "[1, 2,]",
       List({JsonValue(1), JsonValue(2)})},
      {"trailing comma in dictionary", &JsonParseOptions::allow_trailing_commas, R"({"a": 1,})",
       JsonValue(JsonValue::Dict{{"a", JsonValue(1)}})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Default options refuse every case.
    EXPECT_FALSE(ParseJson(c.text));

    JsonParseOptions all_but_this = AllLeniencies();
    // With every other leniency on, this one is still needed, so no other option covers the input.
    all_but_this.*c.option = false;
    EXPECT_FALSE(ParseJson(c.text, all_but_this));

    JsonParseOptions only_this;
    // Switching on only this one is enough to accept the input and produce the expected value.
    only_this.*c.option = true;
    const JsonParseResult parsed = ParseJson(c.text, only_this);
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_EQ(*parsed.value, c.expected);
  }
}

TEST(JsonReaderTest, RefusesBadInputWithItsPosition) {
  const struct {
    std::string text;
    const char* reason;
    int line;
    int column;
  } kCases[] = {
      // Truncated.
      {"", "Unexpected end of input.", 1, 1},
      {"[1, 2", "Unexpected end of input.", 1, 6},
      {"{\"a\": ", "Unexpected end of input.", 1, 7},
      {"\"abc", "Unexpected end of input.", 1, 5},
      {"tru", "Unexpected end of input.", 1, 1},
      {"1.", "Unexpected end of input.", 1, 3},
      {"-", "Unexpected end of input.", 1, 2},
      {"\"\\u00", "Unexpected end of input.", 1, 6},
      // Wrong tokens and structure.
      {"[1 2]", "Unexpected token.", 1, 4},
      {"{\n  \"a\": tru e\n}", "Unexpected token.", 2, 8},
      {"{1: 2}", "Dictionary keys must be strings.", 1, 2},
      {"{\"a\" 1}", "Unexpected token.", 1, 6},
      {"[1,,2]", "Unexpected token.", 1, 4},
      {"[,]", "Unexpected token.", 1, 2},
      {"+1", "Unexpected token.", 1, 1},
      {".5", "Unexpected token.", 1, 1},
      {"[1,]", "Trailing comma not allowed.", 1, 3},
      // Wrong escapes and bad string content.
      {R"("\q")", "Invalid escape sequence.", 1, 2},
      {R"("\u12G4")", "Invalid escape sequence.", 1, 6},
      {R"("\ud800")", "Unpaired surrogate in \\u escape.", 1, 2},
      {R"("\udc00")", "Unpaired surrogate in \\u escape.", 1, 2},
      {R"("\ud800\u0041")", "Unpaired surrogate in \\u escape.", 1, 2},
      {"\"a\nb\"", "Control character in string.", 1, 3},
      {"\"\xFF\"", "Invalid UTF-8 sequence.", 1, 2},
      {"\"\xC0\xAF\"", "Invalid UTF-8 sequence.", 1, 2},      // Overlong.
      {"\"\xED\xA0\x80\"", "Invalid UTF-8 sequence.", 1, 2},  // Encoded surrogate.
      {"\"\xE2\x82\"", "Invalid UTF-8 sequence.", 1, 2},      // Cut short.
      // Numbers.
      {"1e400", "Number out of range.", 1, 1},
      {"[-1e400]", "Number out of range.", 1, 2},
      {"1e9223372036854775807", "Number out of range.", 1, 1},
      {"[0, 12.5e9223372036854775806]", "Number out of range.", 1, 5},
      {"01", "Invalid number.", 1, 1},
      {"1.x", "Invalid number.", 1, 1},
      {"1e", "Unexpected end of input.", 1, 3},
      // Trailing garbage.
      {"[1] x", "Unexpected data after root value.", 1, 5},
      {"{} {}", "Unexpected data after root value.", 1, 4},
      {"nullnull", "Unexpected data after root value.", 1, 5},
      {"// comments are off by default", "Unexpected token.", 1, 1},
  };
  // The error text must equal the position prefix plus the reason, and the separate line and
  // column fields must agree with it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const JsonParseResult parsed = ParseJson(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error, "Line: " + std::to_string(c.line) +
                                ", column: " + std::to_string(c.column) + ", " + c.reason);
    EXPECT_EQ(parsed.error_line, c.line);
    EXPECT_EQ(parsed.error_column, c.column);
  }
}

// With every leniency on, these are still refused: an unterminated comment, a short \x escape,
// doubled commas, a comma with no key, and data after a comment that follows the root. Only the
// reason is matched, because positions are not checked here.
TEST(JsonReaderTest, LenientInputStillRefusesWhatNoOptionAllows) {
  const struct {
    const char* text;
    const char* reason;
  } kCases[] = {
      {"[1] /* open", "Unterminated comment."},
      {R"("\x4")", "Invalid escape sequence."},
      {"[1,,]", "Unexpected token."},
      {"{,}", "Dictionary keys must be strings."},
      {"[1] // fine\n x", "Unexpected data after root value."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const JsonParseResult parsed = ParseJson(c.text, AllLeniencies());
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
  }
}

TEST(JsonReaderTest, NestingDeeperThanTheLimitIsRefused) {
  // Alternates lists and dictionaries, with each opening bracket counting as one level. For
  // example, nested(3) gives [{"k":[0]}].
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += "0";
    for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text;
  };
  // Exactly kMaxJsonDepth levels pass; one more is refused.
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth)));
  const JsonParseResult too_deep = ParseJson(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_NE(too_deep.error.find("Nesting too deep."), std::string::npos) << too_deep.error;
}

TEST(JsonReaderTest, SkipsALeadingByteOrderMark) {
  // The three bytes before { are skipped rather than read as data.
  const JsonParseResult parsed = ParseJson("\xEF\xBB\xBF{\"a\": 1}");
  ASSERT_TRUE(parsed) << parsed.error;
  EXPECT_EQ(parsed.value->FindKey("a")->GetInt(), 1);
}

}  // namespace
}  // namespace runtime
