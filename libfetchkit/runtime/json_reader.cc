/*
 * Parses JSON text into a JsonValue tree with a recursive-descent parser that moves one position,
 * pos_, forward over the input. ParseValue dispatches on the first byte to the list, dictionary,
 * string, literal and number readers, which call back into ParseValue for nested elements and pass
 * depth down so nesting is bounded. Each reader returns false after recording a position and
 * message through FailAt, and the false propagates straight up, so the first error ends the parse.
 * Parse then turns that position into a line and column.
 */
#include "runtime/json_reader.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

namespace runtime {
namespace {

// Skipped only at the very start of the text, in Parse.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr const char kUnexpectedEnd[] = "Unexpected end of input.";
constexpr const char kUnexpectedToken[] = "Unexpected token.";
constexpr const char kTooDeep[] = "Nesting too deep.";
constexpr const char kBadEscape[] = "Invalid escape sequence.";
constexpr const char kBadUtf8[] = "Invalid UTF-8 sequence.";
constexpr const char kUnpairedSurrogate[] = "Unpaired surrogate in \\u escape.";
constexpr const char kControlChar[] = "Control character in string.";
constexpr const char kBadNumber[] = "Invalid number.";
constexpr const char kNumberRange[] = "Number out of range.";
constexpr const char kTrailingComma[] = "Trailing comma not allowed.";
constexpr const char kKeyNotString[] = "Dictionary keys must be strings.";
constexpr const char kTrailingData[] = "Unexpected data after root value.";
constexpr const char kOpenComment[] = "Unterminated comment.";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit in either case, which ReadHex reports as
// a bad escape.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in 1 to 4 bytes chosen by its range; for example U+00E9 gives 0xC0 |
// (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9. Callers pass at most 0x10FFFF, the largest
// value a surrogate pair can produce.
void AppendUtf8(std::uint32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at the start of `text` (lead byte >= 0x80), or 0.
// Overlong forms, surrogates and code points above U+10FFFF are not well-formed.
std::size_t WellFormedUtf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF fall to the final branch and give 0: they are continuation
  // bytes or leads that could only start overlong or out-of-range forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // Overlong.
    if (lead == 0xED) second_max = 0x9F;  // Surrogates.
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // Overlong.
    if (lead == 0xF4) second_max = 0x8F;  // Above U+10FFFF.
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input also gives 0, so ParseString reports it as bad
  // UTF-8, not as an unexpected end.
  if (text.size() < length) return 0;
  // Only the second byte has a narrowed range; E0 80 80, for example, fails here because 0x80 is
  // below 0xA0.
  if (byte(1) < second_min || byte(1) > second_max) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether a number that a double cannot hold is too small (rather than too large): its
// decimal exponent, counted from the first significant digit, is negative.
bool IsTooSmallForDouble(std::string_view number) {
  // Example: "0.00123e-400" counts integer_digits 1 (the "0") and leading_zeros 3, so magnitude is
  // -2 and -400 <= 2 means too small; "1e400" gives magnitude 1, and 400 <= -1 is false, so too
  // large.
  std::size_t i = number[0] == '-' ? 1 : 0;
  long integer_digits = 0;
  long leading_zeros = 0;  // Zeros before the first significant digit.
  bool seen_significant = false;
  bool after_point = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      after_point = true;
      continue;
    }
    if (!after_point) ++integer_digits;
    if (!seen_significant) {
      if (number[i] == '0') {
        ++leading_zeros;
      } else {
        seen_significant = true;
      }
    }
  }
  long exponent = 0;
  // The loop stops at 'e' or 'E', so anything left is the exponent; ParseNumber has already
  // checked that it has at least one digit.
  if (i < number.size()) {
    std::string_view digits = number.substr(i + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Exponents too long for a long are far beyond either end of the range.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc()) {
      return negative;
    }
    if (negative) exponent = -exponent;
  }
  // Compared, not added: an exponent near either end of a long would overflow the sum. The
  // digit counts are bounded by the text's length, so their difference negates safely.
  const long magnitude = integer_digits - leading_zeros;
  return exponent <= -magnitude;
}

// Built once per ParseJson call, which calls Parse once; pos_ and the error fields are never
// reset.
class JsonParser {
 public:
  JsonParser(std::string_view text, const JsonParseOptions& options)
      : text_(text), options_(options) {}

  JsonParseResult Parse() {
    JsonParseResult result;
    // pos_ moves past the mark, so error columns on the first line count its bytes.
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos_ = kByteOrderMark.size();
    JsonValue root;
    // This SkipWhitespace also consumes trailing comments when they are allowed; an unterminated
    // one fails it, and its own error stands.
    if (ParseValue(0, &root) && SkipWhitespace()) {
      if (pos_ == text_.size()) {
        result.value = std::move(root);
        return result;
      }
      // Reported at the first byte after the value and the whitespace that follows it.
      Fail(kTrailingData);
    }
    FillError(&result);
    return result;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Callers check AtEnd first; Peek does no bounds check of its own.
  char Peek() const { return text_[pos_]; }

  bool Fail(const char* message) { return FailAt(pos_, message); }
  // Only the last call's position and message are kept; each failure path returns right after one
  // call, so the kept error is the first one.
  bool FailAt(std::size_t pos, const char* message) {
    error_pos_ = pos;
    error_message_ = message;
    return false;
  }
  bool FailUnexpected() { return Fail(AtEnd() ? kUnexpectedEnd : kUnexpectedToken); }

  void FillError(JsonParseResult* result) const {
    int line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < error_pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    result->error_line = line;
    result->error_column = static_cast<int>(error_pos_ - line_start) + 1;
    result->error = "Line: " + std::to_string(line) +
                    ", column: " + std::to_string(result->error_column) + ", " + error_message_;
  }

  // Skips whitespace and, when allowed, comments. False on an unterminated comment.
  bool SkipWhitespace() {
    while (!AtEnd()) {
      const char c = Peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && options_.allow_comments && pos_ + 1 < text_.size() &&
                 text_[pos_ + 1] == '/') {
        const std::size_t end = text_.find('\n', pos_ + 2);
        // A line comment consumes its newline, or runs to the end of the input.
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '/' && options_.allow_comments && pos_ + 1 < text_.size() &&
                 text_[pos_ + 1] == '*') {
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return Fail(kOpenComment);
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool ParseValue(int depth, JsonValue* out) {
    if (!SkipWhitespace()) return false;
    if (AtEnd()) return Fail(kUnexpectedEnd);
    switch (Peek()) {
      case '{':
        // Depth rises only for lists and dictionaries, so the root list has depth 1: kMaxJsonDepth
        // lists can nest, and one more is refused.
        return ParseDict(depth + 1, out);
      case '[':
        return ParseList(depth + 1, out);
      case '"': {
        std::string text;
        if (!ParseString(&text)) return false;
        *out = JsonValue(std::move(text));
        return true;
      }
      case 't':
        return ParseLiteral("true", JsonValue(true), out);
      case 'f':
        return ParseLiteral("false", JsonValue(false), out);
      case 'n':
        return ParseLiteral("null", JsonValue(), out);
      default:
        // A number must start with '-' or a digit; a leading '+' or '.' is a wrong token.
        if (Peek() == '-' || IsDigit(Peek())) return ParseNumber(out);
        return Fail(kUnexpectedToken);
    }
  }

  bool ParseLiteral(std::string_view literal, JsonValue value, JsonValue* out) {
    // substr clips at the end of the input, so rest can be shorter than the literal: "tr" at the
    // end is truncation, while "trap" is a wrong token.
    const std::string_view rest = text_.substr(pos_, literal.size());
    if (rest != literal) {
      // A literal cut off by the end of input is truncation, anything else a wrong token.
      return Fail(literal.substr(0, rest.size()) == rest ? kUnexpectedEnd : kUnexpectedToken);
    }
    // Bytes after the literal are not checked here: "truex" matches "true", and the 'x' then fails
    // in the next reader.
    pos_ += literal.size();
    *out = std::move(value);
    return true;
  }

  // After an element: a comma (maybe trailing) or the closing bracket. Sets *closed.
  bool ParseSeparator(char closing, bool* closed) {
    if (!SkipWhitespace()) return false;
    if (AtEnd()) return Fail(kUnexpectedEnd);
    if (Peek() == closing) {
      ++pos_;
      *closed = true;
      return true;
    }
    if (Peek() != ',') return Fail(kUnexpectedToken);
    // The comma's offset is kept so that a refused trailing comma is reported at the comma, not at
    // the bracket.
    const std::size_t comma = pos_++;
    if (!SkipWhitespace()) return false;
    if (!AtEnd() && Peek() == closing) {
      if (!options_.allow_trailing_commas) return FailAt(comma, kTrailingComma);
      ++pos_;
      *closed = true;
      return true;
    }
    *closed = false;
    return true;
  }

  bool ParseList(int depth, JsonValue* out) {
    // Checked before consuming the bracket, so kTooDeep points at the bracket that goes one level
    // too deep.
    if (depth > kMaxJsonDepth) return Fail(kTooDeep);
    ++pos_;  // '['
    JsonValue::List list;
    if (!SkipWhitespace()) return false;
    // An empty list is settled before the loop because the loop always parses an element first.
    bool closed = !AtEnd() && Peek() == ']';
    if (closed) ++pos_;
    while (!closed) {
      JsonValue element;
      if (!ParseValue(depth, &element)) return false;
      list.push_back(std::move(element));
      if (!ParseSeparator(']', &closed)) return false;
    }
    *out = JsonValue(std::move(list));
    return true;
  }

  bool ParseDict(int depth, JsonValue* out) {
    if (depth > kMaxJsonDepth) return Fail(kTooDeep);
    ++pos_;  // '{'
    JsonValue::Dict dict;
    if (!SkipWhitespace()) return false;
    bool closed = !AtEnd() && Peek() == '}';
    if (closed) ++pos_;
    while (!closed) {
      if (!SkipWhitespace()) return false;
      if (AtEnd()) return Fail(kUnexpectedEnd);
      // Any non-quote byte where a key belongs, such as a bare word or a number, gives
      // kKeyNotString.
      if (Peek() != '"') return Fail(kKeyNotString);
      std::string key;
      if (!ParseString(&key)) return false;
      if (!SkipWhitespace()) return false;
      if (AtEnd() || Peek() != ':') return FailUnexpected();
      ++pos_;
      JsonValue value;
      if (!ParseValue(depth, &value)) return false;
      // insert_or_assign keeps the last value of a repeated key: {"a":1,"a":2} gives a = 2.
      dict.insert_or_assign(std::move(key), std::move(value));
      if (!ParseSeparator('}', &closed)) return false;
    }
    *out = JsonValue(std::move(dict));
    return true;
  }

  // Reads `count` hex digits at pos_ into *value.
  bool ReadHex(int count, std::uint32_t* value) {
    *value = 0;
    // At most four digits are read, so the value stays at or below 0xFFFF and cannot overflow; a
    // bad digit is reported at its own position.
    for (int i = 0; i < count; ++i) {
      if (AtEnd()) return Fail(kUnexpectedEnd);
      const int digit = HexDigitValue(Peek());
      if (digit < 0) return Fail(kBadEscape);
      *value = *value * 16 + static_cast<std::uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  // At the 'u' of "\uXXXX" (the backslash at escape_start). Pairs surrogates.
  bool ParseUnicodeEscape(std::size_t escape_start, std::string* out) {
    ++pos_;  // 'u'
    std::uint32_t code_point;
    if (!ReadHex(4, &code_point)) return false;
    // A low surrogate without a preceding high one is refused at the backslash.
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return FailAt(escape_start, kUnpairedSurrogate);
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      // The low half must follow at once; any byte in between, even whitespace, leaves the high
      // half unpaired.
      if (text_.substr(pos_, 2) != "\\u") return FailAt(escape_start, kUnpairedSurrogate);
      pos_ += 2;
      std::uint32_t low;
      if (!ReadHex(4, &low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return FailAt(escape_start, kUnpairedSurrogate);
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code_point, out);
    return true;
  }

  bool ParseEscape(std::string* out) {
    // escape_start stays on the backslash so that escape errors point at it.
    const std::size_t escape_start = pos_++;  // '\'
    if (AtEnd()) return Fail(kUnexpectedEnd);
    const char c = Peek();
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        if (!options_.allow_vertical_tab) return FailAt(escape_start, kBadEscape);
        out->push_back('\v');
        break;
      case 'u':
        // The 'u' and 'x' cases advance pos_ past their own digits and return, skipping the shared
        // ++pos_ after the switch.
        return ParseUnicodeEscape(escape_start, out);
      case 'x': {
        if (!options_.allow_x_escapes) return FailAt(escape_start, kBadEscape);
        ++pos_;
        std::uint32_t code_point;
        if (!ReadHex(2, &code_point)) return false;
        // Encoded as UTF-8, not stored as one raw byte: \xE9 becomes C3 A9, so the string stays
        // valid UTF-8.
        AppendUtf8(code_point, out);
        return true;
      }
      default:
        return FailAt(escape_start, kBadEscape);
    }
    ++pos_;
    return true;
  }

  bool ParseString(std::string* out) {
    ++pos_;  // Opening quote.
    for (;;) {
      if (AtEnd()) return Fail(kUnexpectedEnd);
      // Cast to unsigned so that bytes of 0x80 and above do not read as negative and fall under
      // the control-character test.
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (!ParseEscape(out)) return false;
      } else if (c < 0x20) {
        if (!options_.allow_control_chars) return Fail(kControlChar);
        out->push_back(static_cast<char>(c));
        ++pos_;
      } else if (c < 0x80) {
        out->push_back(static_cast<char>(c));
        ++pos_;
      } else {
        // A multi-byte character is copied verbatim only when the whole sequence is well formed;
        // an error points at its lead byte.
        const std::size_t length = WellFormedUtf8Length(text_.substr(pos_));
        if (length == 0) return Fail(kBadUtf8);
        out->append(text_.substr(pos_, length));
        pos_ += length;
      }
    }
  }

  bool SkipDigits() {
    const std::size_t start = pos_;
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
    // True only when at least one digit was consumed, which the grammar requires for the integer
    // part, after '.', and after the exponent mark.
    return pos_ > start;
  }

  bool ParseNumber(JsonValue* out) {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (AtEnd()) return Fail(kUnexpectedEnd);
    if (Peek() == '0') {
      ++pos_;
      // Example: "01" is refused at the number's start, while "0.5" and "0e1" carry on.
      if (!AtEnd() && IsDigit(Peek())) return FailAt(start, kBadNumber);  // Leading zero.
    } else if (!SkipDigits()) {
      return FailAt(start, kBadNumber);
    }
    bool integral = true;
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      // Missing digits at the end of the input count as truncation ("1."); any other byte makes a
      // bad number ("1.x").
      if (!SkipDigits()) return AtEnd() ? Fail(kUnexpectedEnd) : FailAt(start, kBadNumber);
      integral = false;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!SkipDigits()) return AtEnd() ? Fail(kUnexpectedEnd) : FailAt(start, kBadNumber);
      integral = false;
    }
    const std::string_view number = text_.substr(start, pos_ - start);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (integral) {
      std::int64_t value;
      // Integral text past the int64 range, such as 9223372036854775808, fails here as out of
      // range and is parsed again as a double.
      if (std::from_chars(first, last, value).ec == std::errc()) {
        *out = JsonValue(value);
        return true;
      }
      // Too big for 64 bits: kept as a double below.
    }
    double value;
    const std::from_chars_result parsed = std::from_chars(first, last, value);
    // from_chars reports out of range for both overflow and underflow; IsTooSmallForDouble tells
    // them apart, and underflow becomes a zero carrying the text's sign.
    if (parsed.ec == std::errc::result_out_of_range) {
      if (!IsTooSmallForDouble(number)) return FailAt(start, kNumberRange);
      value = number[0] == '-' ? -0.0 : 0.0;
    } else if (parsed.ec != std::errc() || parsed.ptr != last) {
      return FailAt(start, kBadNumber);
    }
    *out = JsonValue(value);
    return true;
  }

  const std::string_view text_;
  // Held by reference, so the options must outlive the parser; ParseJson uses the parser only
  // during the call.
  const JsonParseOptions& options_;
  std::size_t pos_ = 0;
  std::size_t error_pos_ = 0;
  const char* error_message_ = "";
};

}  // namespace

// A fresh parser for each call, so calls share no state.
JsonParseResult ParseJson(std::string_view text, const JsonParseOptions& options) {
  return JsonParser(text, options).Parse();
}

}  // namespace runtime
