// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>

// 4 * ceil(n / 3).
size_t b64_encoded_size(size_t n);
// (length / 4) * 3 minus the "=" characters at the end of text; 0 for a null text.
size_t b64_decoded_size(const char* text);
// Writes exactly b64_encoded_size(length) characters, and a terminator when output has room
// for it. Returns 0, or -1 for an empty input or an output smaller than the encoding.
int32_t dr_base64_encode(const unsigned char* input, size_t length, char* output,
                         size_t output_size);
// Decodes length characters (whole groups of four, "=" only at the end) into output
// (output_size bytes). Returns 0, or -1 for a bad text or too small an output.
int32_t dr_base64_decode(const char* text, size_t length, unsigned char* output,
                         size_t output_size);
