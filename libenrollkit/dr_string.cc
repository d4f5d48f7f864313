#include "dr_string.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The NUL test is needed because strchr also finds the terminator of set, so without it the end of
// text would count as a member and the trim loops would run past it.
bool InSet(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Appends text to dest (dest_size bytes); false when it does not fit.
bool Append(char* dest, size_t dest_size, size_t* used, const char* text) {
  const size_t length = std::strlen(text);
  // The piece and its terminator must both fit: with dest_size 8 and used 5, a three-byte piece is
  // refused because 5 + 3 reaches 8.
  if (*used + length >= dest_size) return false;
  // Copies length + 1 bytes, so dest is terminated after every successful append.
  std::memcpy(dest + *used, text, length + 1);
  *used += length;
  return true;
}

// Decodes one UTF-8 sequence starting at source[0]; returns its length, or 0 when it is
// malformed or cut off by the end of the source.
size_t DecodeUtf8(const unsigned char* source, size_t available, uint32_t* code) {
  const unsigned char lead = source[0];
  size_t length = 0;
  uint32_t value = 0;
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms;
  // continuation bytes and leads above 0xF4 fall to the else branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  // available counts the bytes from source onward, so a sequence cut off by source_length is
  // rejected before any continuation byte is read.
  if (available < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((source[i] & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (source[i] & 0x3Fu);
  }
  // Indexed by sequence length, this gives the smallest code point that needs that many bytes;
  // anything smaller is an overlong encoding, e.g. E0 80 80 decodes to 0, below 0x800, and is
  // rejected.
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace

// Two-pointer compaction: write never gets ahead of read, so kept characters are shifted left in
// place.
void str_trim(char* text, const char* set) {
  if (text == nullptr || set == nullptr) return;
  char* write = text;
  for (const char* read = text; *read != '\0'; ++read) {
    if (!InSet(*read, set)) *write++ = *read;
  }
  *write = '\0';
}

void str_trim_left(char* text, const char* set) {
  if (text == nullptr || set == nullptr) return;
  size_t skip = 0;
  while (InSet(text[skip], set)) ++skip;
  // memmove because source and destination overlap; the + 1 carries the terminator along.
  if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void str_trim_right(char* text, const char* set) {
  if (text == nullptr || set == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && InSet(text[length - 1], set)) text[--length] = '\0';
}

int str_startswith_case(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return 0;
  // An empty prefix matches any text, and text ending before prefix fails at its NUL.
  for (; *prefix != '\0'; ++prefix, ++text) {
    if (*text == '\0' || AsciiLower(*text) != AsciiLower(*prefix)) return 0;
  }
  return 1;
}

void str_getvalue_split(const char* text, char separator, char* dest, size_t size) {
  if (text == nullptr || dest == nullptr || size == 0) return;
  const char* at = std::strchr(text, separator);
  // A NUL separator would make strchr return the terminator, so that case takes the whole text;
  // "a=b=c" yields "b=c" because only the first separator splits.
  const char* value = (at != nullptr && separator != '\0') ? at + 1 : text;
  // Longer values are cut silently to size - 1 characters.
  uni_strncpy_s(dest, size, value, size - 1);
}

void str_getvalue(const char* text, char* dest, size_t size) {
  str_getvalue_split(text, '=', dest, size);
}

void str_tolower(char* text, size_t length) {
  if (text == nullptr) return;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) text[i] = AsciiLower(text[i]);
}

int str_has_chinese(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return 1;
  }
  return 0;
}

int str_with_utf8(const char* text) {
  if (text == nullptr) return 0;
  for (; *text != '\0'; ++text) {
    const unsigned char byte = static_cast<unsigned char>(*text);
    if (byte >= 0x80) return byte >= 0xE0 ? 1 : 0;
  }
  return 0;
}

int str_with_chinese_to_unicode(const char* source, size_t source_length, char* dest,
                                size_t dest_size) {
  if (source == nullptr || dest == nullptr || dest_size == 0) return -1;
  dest[0] = '\0';
  size_t used = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  size_t at = 0;
  // Stops at source_length or at the first NUL, whichever comes first.
  while (at < source_length && bytes[at] != 0) {
    char piece[16] = {};
    if (bytes[at] < 0x80) {
      piece[0] = static_cast<char>(bytes[at]);
      at += 1;
    } else {
      uint32_t code = 0;
      const size_t length = DecodeUtf8(bytes + at, source_length - at, &code);
      // On a malformed sequence dest keeps the text appended so far.
      if (length == 0) return -1;
      // Code points beyond the BMP are split into a UTF-16 pair: U+1F600 gives offset 0xF600, high
      // 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
      if (code >= 0x10000) {
        const uint32_t offset = code - 0x10000;
        std::snprintf(piece, sizeof piece, "\\u%x\\u%x", 0xD800u + (offset >> 10),
                      0xDC00u + (offset & 0x3FFu));
      } else {
        std::snprintf(piece, sizeof piece, "\\u%x", code);
      }
      at += length;
    }
    if (!Append(dest, dest_size, &used, piece)) return -1;
  }
  return 0;
}

int uni_strncpy_s(char* dest, size_t dest_size, const char* source, size_t count) {
  if (dest == nullptr || dest_size == 0) return 0;
  dest[0] = '\0';
  return uni_strncat_s(dest, dest_size, source, count);
}

int uni_strncat_s(char* dest, size_t dest_size, const char* source, size_t count) {
  if (dest == nullptr || dest_size == 0 || source == nullptr) return 0;
  // strnlen keeps the scan inside dest; a dest with no terminator in its dest_size bytes is left
  // unchanged.
  const size_t used = strnlen(dest, dest_size);
  if (used >= dest_size) return 0;
  size_t length = strnlen(source, count);
  // Clamps so the terminator still fits: with dest_size 10 and used 4, at most 5 characters are
  // copied and dest[9] becomes NUL.
  if (length > dest_size - 1 - used) length = dest_size - 1 - used;
  std::memcpy(dest + used, source, length);
  dest[used + length] = '\0';
  return 0;
}

int dr_snprintf(char* dest, size_t size, const char* format, ...) {
  if (dest == nullptr || size == 0 || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(dest, size, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted to write, so a value of size or more means the text was
  // cut.
  return (written < 0 || static_cast<size_t>(written) >= size) ? -1 : 0;
}

int dr_url_encode(const char* text, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return -1;
  dest[0] = '\0';
  if (text == nullptr) return 0;
  static const char kDigits[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    const size_t needed = plain ? 1 : 3;
    // Each character must fit together with the final terminator; on overflow dest is emptied so
    // no partly encoded value is left behind.
    if (used + needed >= size) {
      dest[0] = '\0';
      return -1;
    }
    if (plain) {
      dest[used++] = static_cast<char>(c);
    } else {
      dest[used++] = '%';
      // High nibble then low nibble, so a space (0x20) becomes "%20".
      dest[used++] = kDigits[c >> 4];
      dest[used++] = kDigits[c & 0x0F];
    }
  }
  dest[used] = '\0';
  return 0;
}
