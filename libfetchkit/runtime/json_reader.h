// A JSON parser with switchable leniencies for hand-written configuration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/json_value.h"

namespace runtime {

// Every leniency is off by default, which leaves strict RFC 8259 JSON.
struct JsonParseOptions {
  // "// to the end of the line" and "/* ... */" wherever whitespace may stand.
  bool allow_comments = false;
  // Raw bytes 0x00-0x1F inside strings, kept as they are.
  bool allow_control_chars = false;
  // The escape "\v" inside strings, meaning U+000B.
  bool allow_vertical_tab = false;
  // The escape "\xHH" inside strings, meaning the code point U+00HH (stored as UTF-8).
  bool allow_x_escapes = false;
  // One comma after the last element of a list or the last member of a dictionary.
  bool allow_trailing_commas = false;
};

// Lists and dictionaries nested deeper than this are refused.
inline constexpr int kMaxJsonDepth = 200;

struct JsonParseResult {
  // The root value; empty when the text was refused.
  std::optional<JsonValue> value;
  // When refused: "Line: <line>, column: <column>, <reason>", and the 1-based position of
  // the offending byte (columns count bytes).
  std::string error;
  int error_line = 0;
  int error_column = 0;

  explicit operator bool() const { return value.has_value(); }
};

// Parses one JSON value from `text`, with the leniencies `options` turns on. Besides
// malformed syntax it refuses, always: text after the value other than whitespace (and
// comments, when allowed); strings that are not valid UTF-8 (nothing is replaced, so a bad
// byte never reaches a path or a URL); a "\u" escape of one half of a surrogate pair
// without the other; numbers whose magnitude exceeds a double's range (numbers too small
// for a double become 0); nesting deeper than kMaxJsonDepth. A byte order mark at the very
// start is skipped.
//
// Numbers written without fraction or exponent that fit in a signed 64-bit integer are
// integers; all others are doubles. Pure function; safe from any thread.
JsonParseResult ParseJson(std::string_view text, const JsonParseOptions& options = {});

}  // namespace runtime
