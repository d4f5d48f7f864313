// The sealed request body: gzip compression and the encrypted envelope.
//
// An envelope is a 6-byte header, a 32-byte random nonce, then AES-128-CBC (PKCS#7) of the
// payload's SHA-512 digest followed by the payload. Key and IV come from the nonce and a
// 64-byte derivation constant. The kind-1 constant (written and read) and the kind-2
// constant (read only) are settings: FETCHKIT_ENROLL_KEY_CONSTANT and
// FETCHKIT_ENROLL_LEGACY_KEY_CONSTANT, 128 hexadecimal digits each, with built-in defaults.
// They must match the registration service's values.
//
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kEnvelopeHeaderSize = 6;
constexpr size_t kEnvelopeNonceSize = 32;
constexpr size_t kEnvelopePrefixSize = kEnvelopeHeaderSize + kEnvelopeNonceSize;  // 38
constexpr size_t kEnvelopeDigestSize = 64;
constexpr size_t kDerivationConstantSize = 64;
constexpr size_t kAesKeySize = 16;

constexpr char kEnvelopeConstantSetting[] = "FETCHKIT_ENROLL_KEY_CONSTANT";
constexpr char kEnvelopeLegacyConstantSetting[] = "FETCHKIT_ENROLL_LEGACY_KEY_CONSTANT";

// Compresses input into output with the gzip wrapper. *output_length holds the capacity on
// entry and the compressed length on success. Returns 0 or -3 (init), -4 (deflate), -5
// (finish, also when output is too small), -6 (end).
int32_t gzip_compress_data(const unsigned char* input, size_t input_length, unsigned char* output,
                           size_t* output_length);

// The envelope size for a payload of length bytes: (length with its low four bits cleared)
// + 118. This is the capacity vetlog_decorated demands.
size_t vetlog_sealed_size(size_t length);

// Seals payload with a fresh random nonce and the kind-1 constant. *output_length holds the
// capacity on entry and the envelope length on return (0 when nothing was written).
void vetlog_decorated(const unsigned char* payload, size_t length, unsigned char* output,
                      size_t* output_length);

// Seals with the given header, nonce and derivation constant (what vetlog_decorated does
// after drawing its nonce). Same output contract.
void vetlog_seal_with(const unsigned char* header, const unsigned char* nonce,
                      const unsigned char* constant, const unsigned char* payload, size_t length,
                      unsigned char* output, size_t* output_length);

// Derives the 16-byte key and IV from input with the kind-1 constant. Returns 0 or -1.
int32_t vetlog_aes_key(const unsigned char* input, size_t input_length, unsigned char* key,
                       size_t key_length, unsigned char* iv, size_t iv_length);

// Derives key and IV from input with an explicit constant. Returns 0 or -1.
int32_t vetlog_aes_key_with(const unsigned char* input, size_t input_length,
                            const unsigned char* constant, unsigned char* key, unsigned char* iv);

// Classifies the first six bytes of an envelope of length bytes: 1 and 2 can be opened,
// 3 to 7 are known but not readable, 8 is anything else (also a buffer under six bytes).
int vetlog_check_header(const unsigned char* envelope, size_t length);

// Opens an envelope of kind 1 or 2. *output_length holds the capacity on entry (it must be
// at least length - 38) and the payload length on return (0 on any failure: unknown kind,
// bad size, bad padding, digest mismatch). Nothing but the payload is written to output.
void vetlog_decrypt(const unsigned char* envelope, size_t length, unsigned char* output,
                    size_t* output_length);

// The derivation constant of kind 1 or 2 from its setting or the built-in default.
// Returns 0, or -1 for another kind or a setting that is not 128 hexadecimal digits.
int32_t vetlog_derivation_constant(int kind, unsigned char* constant);
