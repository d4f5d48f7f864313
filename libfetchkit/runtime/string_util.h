// Small text helpers. All functions are thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// Decimal text of an integer ("-42", "18446744073709551615").
std::string NumberToString(int32_t value);
std::string NumberToString(uint32_t value);
std::string NumberToString(int64_t value);
std::string NumberToString(uint64_t value);

// printf-style formatting into a text of any length.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Two lower-case hexadecimal digits per byte, as digests are written.
std::string LowerHex(const void* bytes, size_t size);

// `text` without any occurrence of the characters in `remove`.
std::string RemoveChars(std::string_view text, std::string_view remove);

// h = h * 31 + b over the text's bytes taken as signed 8-bit values, wrapping at 32 bits.
// Device ids are this hash of the machine GUID, so it must never change.
uint32_t StringHash31(std::string_view text);

}  // namespace runtime
