/*
 * Encodes bytes as standard Base64 with "=" padding and decodes it back, always into buffers the
 * caller supplies. A caller sizes its buffers with b64_encoded_size or b64_decoded_size, then
 * calls dr_base64_encode or dr_base64_decode. The decoder maps each character through SextetOf and
 * refuses any text that is not made of whole groups of four, with padding only at the very end.
 */
#include "dr_base64.h"

#include <cstring>

#include "enrollkit.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Gives the 6-bit value of one alphabet character, e.g. 'a' gives 26 and '/' gives 63, and -1 for
// anything else; the decoder handles '=' before it calls this.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Rounds up to whole 3-byte groups of four characters each: n = 4 gives (6 / 3) * 4 = 8.
size_t b64_encoded_size(size_t n) { return ((n + 2) / 3) * 4; }

size_t b64_decoded_size(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text);
  // Each full group of four characters holds three bytes, and each trailing '=' removes one:
  // "QQ==" gives 3 - 2 = 1. The zero check keeps a text of only '=' from wrapping below zero.
  size_t size = (length / 4) * 3;
  for (size_t i = length; i > 0 && text[i - 1] == kPad; --i) {
    if (size == 0) break;
    --size;
  }
  return size;
}

int32_t dr_base64_encode(const unsigned char* input, size_t length, char* output,
                         size_t output_size) {
  if (input == nullptr || length == 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[base64_encoder]: buf_in error");
    return -1;
  }
  const size_t needed = b64_encoded_size(length);
  if (output == nullptr || output_size < needed) return -1;
  size_t out = 0;
  // Each pass packs up to three bytes into a 24-bit value and writes four characters. In a short
  // final group the missing bytes count as zero and their places become '='.
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    const uint32_t triple = (static_cast<uint32_t>(input[i]) << 16) |
                            (left > 1 ? static_cast<uint32_t>(input[i + 1]) << 8 : 0u) |
                            (left > 2 ? static_cast<uint32_t>(input[i + 2]) : 0u);
    output[out++] = kAlphabet[(triple >> 18) & 0x3F];
    output[out++] = kAlphabet[(triple >> 12) & 0x3F];
    output[out++] = left > 1 ? kAlphabet[(triple >> 6) & 0x3F] : kPad;
    output[out++] = left > 2 ? kAlphabet[triple & 0x3F] : kPad;
  }
  // A terminator is written only when output_size exceeds the encoding, so callers that need a C
  // string allocate b64_encoded_size + 1.
  if (out < output_size) output[out] = '\0';
  return 0;
}

int32_t dr_base64_decode(const char* text, size_t length, unsigned char* output,
                         size_t output_size) {
  if (text == nullptr || length == 0 || output == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[base64 decoder] buf error");
    return -1;
  }
  if (length % 4 != 0) return -1;
  size_t out = 0;
  for (size_t group = 0; group < length; group += 4) {
    // Only the final group may carry padding.
    const bool last_group = group + 4 == length;
    int sextets[4];
    int pads = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[group + static_cast<size_t>(k)];
      if (c == kPad) {
        // Padding may only close the final group, in its third or fourth place.
        if (!last_group || k < 2) return -1;
        ++pads;
        sextets[k] = 0;
        continue;
      }
      // A character after a '=' in the same group is refused, so "QQ=Q" fails.
      if (pads > 0) return -1;
      sextets[k] = SextetOf(c);
      if (sextets[k] < 0) return -1;
    }
    const uint32_t triple =
        (static_cast<uint32_t>(sextets[0]) << 18) | (static_cast<uint32_t>(sextets[1]) << 12) |
        (static_cast<uint32_t>(sextets[2]) << 6) | static_cast<uint32_t>(sextets[3]);
    // Each '=' drops one output byte. "QQ==" gives the sextets 16, 16, 0, 0, which make 0x410000,
    // so one byte, 0x41, is written.
    const size_t bytes = 3 - static_cast<size_t>(pads);
    // Checked before any byte of this group is written; bytes from earlier groups may already be
    // in output when it fails.
    if (out + bytes > output_size) return -1;
    output[out++] = static_cast<unsigned char>(triple >> 16);
    if (bytes > 1) output[out++] = static_cast<unsigned char>(triple >> 8);
    if (bytes > 2) output[out++] = static_cast<unsigned char>(triple);
  }
  return 0;
}
