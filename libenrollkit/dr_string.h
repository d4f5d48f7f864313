// NUL-terminated text routines shared by the output parsers and the request builders.
//
// Every routine tolerates a null text or set by doing nothing (or returning 0). Routines
// that write take the destination's size and always leave it terminated.
#pragma once

#include <cstddef>

// Removes every occurrence of every character of set anywhere in text, closing the gaps.
void str_trim(char* text, const char* set);
// Removes the leading run of characters that belong to set.
void str_trim_left(char* text, const char* set);
// Removes the trailing run of characters that belong to set.
void str_trim_right(char* text, const char* set);
// 1 when text begins with prefix, ASCII letters compared without case, else 0.
int str_startswith_case(const char* text, const char* prefix);
// Copies what follows the first '=' (the whole text when there is none) into dest, at most
// size - 1 characters.
void str_getvalue(const char* text, char* dest, size_t size);
// The same with the given separator.
void str_getvalue_split(const char* text, char separator, char* dest, size_t size);
// Lower-cases (ASCII) the first length bytes of text, stopping early at its end.
void str_tolower(char* text, size_t length);
// 1 when any byte of text has its top bit set, else 0.
int str_has_chinese(const char* text);
// Looks at the first byte with the top bit set: 1 when it is 0xE0 or above (the lead of a
// three- or four-byte UTF-8 sequence), 0 when below or when there is none.
int str_with_utf8(const char* text);
// Rewrites UTF-8 source text with every non-ASCII character as "\u" and its UTF-16 code
// unit(s) in lower-case hexadecimal without leading zeros; ASCII is copied unchanged.
// Returns 0, or -1 for a malformed sequence or when dest (dest_size bytes) is too small.
int str_with_chinese_to_unicode(const char* source, size_t source_length, char* dest,
                                size_t dest_size);
// printf into dest (size bytes). Returns 0, or -1 when the text had to be cut (dest then
// holds the cut text) so callers never act on a shortened command line or URL.
int dr_snprintf(char* dest, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Percent-encodes text for a URL query value: letters, digits and "-._~" stay, every other
// byte becomes "%XX". Returns 0, or -1 when dest (size bytes) is too small.
int dr_url_encode(const char* text, char* dest, size_t size);
// Copies at most count characters of source into dest, bounded by dest_size; returns 0.
int uni_strncpy_s(char* dest, size_t dest_size, const char* source, size_t count);
// Appends at most count characters of source to dest, bounded by dest_size; returns 0.
int uni_strncat_s(char* dest, size_t dest_size, const char* source, size_t count);
