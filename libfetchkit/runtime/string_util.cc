/*
 * Implements the text helpers: decimal and printf-style formatting, hex encoding, character
 * removal and a hash that multiplies by 31. Each one builds and returns a new string and keeps no
 * shared state.
 */
#include "runtime/string_util.h"

#include <charconv>
#include <cstdio>

namespace runtime {
namespace {

template <typename Integer>
std::string FormatDecimal(Integer value) {
  char buffer[24];  // Room for any 64-bit value with its sign.
  // 24 bytes always leave to_chars enough room, so result.ptr always marks the end of the digits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string NumberToString(int32_t value) { return FormatDecimal(value); }
std::string NumberToString(uint32_t value) { return FormatDecimal(value); }
std::string NumberToString(int64_t value) { return FormatDecimal(value); }
std::string NumberToString(uint64_t value) { return FormatDecimal(value); }

std::string StringPrintV(const char* format, va_list args) {
  char stack_buffer[256];
  va_list copy;
  // vsnprintf consumes a va_list, so each pass works on its own copy and `args` stays usable for
  // the second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(stack_buffer, sizeof stack_buffer, format, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof stack_buffer) {
    return std::string(stack_buffer, static_cast<size_t>(needed));
  }
  std::string result(static_cast<size_t>(needed), '\0');
  va_copy(copy, args);
  // Second pass for long output: for 300 characters, needed is 300, and the limit of 301 lets
  // vsnprintf write its terminator into the string's terminator slot.
  std::vsnprintf(result.data(), result.size() + 1, format, copy);
  va_end(copy);
  return result;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = StringPrintV(format, args);
  va_end(args);
  return result;
}

std::string RemoveChars(std::string_view text, std::string_view remove) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (remove.find(c) == std::string_view::npos) result.push_back(c);
  }
  return result;
}

std::string LowerHex(const void* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* byte = static_cast<const unsigned char*>(bytes);
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[byte[i] >> 4]);
    hex.push_back(kDigits[byte[i] & 0x0f]);
  }
  return hex;
}

uint32_t StringHash31(std::string_view text) {
  uint32_t hash = 0;
  for (char c : text) {
    // Each char is sign-extended before it is added, so byte 0xFF adds 0xFFFFFFFF (-1), not 255.
    hash = hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  return hash;
}

}  // namespace runtime
