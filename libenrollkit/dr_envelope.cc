/*
 * Seals request bodies into encrypted envelopes and opens them again, and gzips data before
 * sealing. Sealing draws a random nonce, derives an AES-128 key and IV from it through
 * vetlog_aes_key_with, and encrypts the payload's SHA-512 digest followed by the payload. The
 * header and nonce go in front only after encryption succeeds. Opening classifies the header,
 * derives the key and IV the same way from the stored nonce, decrypts into a scratch buffer and
 * copies out the payload only when the digest matches. Keys, IVs, constants and scratch plaintext
 * are wiped with OPENSSL_cleanse on every path that held them.
 */
#include "dr_envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "enrollkit.h"
#include "platform/paths.h"

namespace {

// Sealing always writes the kind-1 header; the kind-2 header is only recognised when opening.
constexpr unsigned char kKind1Header[kEnvelopeHeaderSize] = {0x74, 0x63, 0x05, 0x10, 0x00, 0x00};
constexpr unsigned char kKind2Header[kEnvelopeHeaderSize] = {0x12, 0x39, 0x20, 0x20, 0x02, 0x03};
// Used both for the PKCS#7 padding room and for the rule that ciphertext length is a multiple of
// the block size.
constexpr size_t kAesBlockSize = 16;

// Built-in derivation constants, used unless the settings name others.
constexpr unsigned char kDefaultKind1Constant[kDerivationConstantSize] = {
    0xbd, 0x1b, 0xe6, 0x45, 0xcd, 0x1f, 0x31, 0x6d, 0x85, 0x0e, 0x7a, 0x83, 0xa6, 0x50, 0x34, 0xc5,
    0xac, 0x32, 0x24, 0x3c, 0xa8, 0x11, 0xb1, 0xa0, 0xd2, 0x70, 0x6a, 0xa2, 0xc9, 0x8e, 0x3f, 0x04,
    0x21, 0x94, 0x65, 0x96, 0x3c, 0xe7, 0xa6, 0xcf, 0xb3, 0xb8, 0xd0, 0xaa, 0x23, 0x19, 0xf7, 0x38,
    0x76, 0x04, 0xcc, 0xb8, 0x2d, 0x3a, 0x3b, 0x6f, 0xc6, 0x5a, 0xa1, 0x5f, 0x09, 0x3a, 0x8b, 0xf0};
// Stays in use for opening kind-2 envelopes when its setting is absent.
constexpr unsigned char kDefaultKind2Constant[kDerivationConstantSize] = {
    0x25, 0x47, 0x8e, 0x31, 0x05, 0x6c, 0xfd, 0xf1, 0xd6, 0x61, 0x2c, 0x0f, 0x03, 0xe7, 0xf7, 0x24,
    0x40, 0x05, 0x80, 0x36, 0x45, 0x8e, 0xe0, 0x6e, 0x39, 0x09, 0xd2, 0xf6, 0xe3, 0xec, 0xb4, 0xd5,
    0xb2, 0x2d, 0xe4, 0xf6, 0x36, 0xf4, 0x78, 0x08, 0xeb, 0xc3, 0xc1, 0x71, 0xf0, 0x7f, 0x2c, 0xbe,
    0x0e, 0x36, 0xc2, 0x7b, 0x43, 0xf7, 0x23, 0x7a, 0x5f, 0x5c, 0x9c, 0x89, 0xf6, 0x70, 0xee, 0xb5};

// Frees the cipher context on every return from sealing and decrypting.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Ends a deflate stream on every exit path.
class DeflateStream {
 public:
  // The z_stream starts zero-filled, which gives zlib null allocators, so zlib uses its default
  // allocator.
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    // Only a stream that deflateInit2 accepted may be ended; an early error return after init
    // relies on this.
    if (open_) deflateEnd(&stream_);
  }
  z_stream* get() { return &stream_; }
  void set_open(bool open) { open_ = open; }

 private:
  z_stream stream_{};
  bool open_ = false;
};

// Fails unless exactly 64 bytes came out, so callers can trust the whole digest buffer.
bool Sha512(const unsigned char* data, size_t length, unsigned char* digest) {
  unsigned int digest_length = 0;
  return EVP_Digest(data, length, digest, &digest_length, EVP_sha512(), nullptr) == 1 &&
         digest_length == kEnvelopeDigestSize;
}

// Accepts both letter cases and returns -1 for any other character, which ParseHexConstant treats
// as failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 128 digits, two per byte, high nibble first: "0aF1" gives 0x0a, 0xf1. A failed
// parse may have already written some leading bytes.
bool ParseHexConstant(const std::string& text, unsigned char* constant) {
  if (text.size() != 2 * kDerivationConstantSize) return false;
  for (size_t i = 0; i < kDerivationConstantSize; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    constant[i] = static_cast<unsigned char>((high << 4) | low);
  }
  return true;
}

// Plaintext length of a CBC decryption, or nullopt when the padding is not PKCS#7.
std::optional<size_t> DecryptCbc(const unsigned char* key, const unsigned char* iv,
                                 const unsigned char* input, size_t length, unsigned char* output) {
  CipherContext context(EVP_CIPHER_CTX_new());
  // The length is cast to the int that EVP_DecryptUpdate takes.
  if (!context || length > INT_MAX) return std::nullopt;
  int written = 0;
  int final_written = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
      EVP_DecryptUpdate(context.get(), output, &written, input, static_cast<int>(length)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), output + written, &final_written) != 1) {
    return std::nullopt;
  }
  return static_cast<size_t>(written) + static_cast<size_t>(final_written);
}

}  // namespace

int32_t gzip_compress_data(const unsigned char* input, size_t input_length, unsigned char* output,
                           size_t* output_length) {
  if (input == nullptr || output == nullptr || output_length == nullptr ||
      input_length > UINT_MAX) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "deflateInit failed!");
    return KX_UG_DR_ERR_GZIP_INIT;
  }
  // zlib counts in uInt, so a larger capacity is clamped rather than allowed to wrap.
  const uInt capacity = *output_length > UINT_MAX ? UINT_MAX : static_cast<uInt>(*output_length);
  DeflateStream deflate_stream;
  z_stream* stream = deflate_stream.get();
  stream->next_in = const_cast<Bytef*>(input);
  stream->avail_in = static_cast<uInt>(input_length);
  stream->next_out = output;
  stream->avail_out = capacity;
  // Window bits 31: a 32 KiB window with the gzip wrapper.
  if (deflateInit2(stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "deflateInit failed!");
    return KX_UG_DR_ERR_GZIP_INIT;
  }
  // From here on the guard ends the stream on any early return.
  deflate_stream.set_open(true);
  if (deflate(stream, Z_NO_FLUSH) != Z_OK) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "deflate Z_NO_FLUSH failed!");
    return KX_UG_DR_ERR_GZIP_DEFLATE;
  }
  // Everything must fit in one Z_FINISH pass; an output buffer that is too small never reaches
  // Z_STREAM_END and is reported as a finish failure.
  if (deflate(stream, Z_FINISH) != Z_STREAM_END) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "deflate Z_FINISH failed!");
    return KX_UG_DR_ERR_GZIP_FINISH;
  }
  // Cleared first so the explicit deflateEnd below is not repeated by the destructor.
  deflate_stream.set_open(false);
  if (deflateEnd(stream) != Z_OK) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "deflateEnd failed!");
    return KX_UG_DR_ERR_GZIP_END;
  }
  *output_length = stream->total_out;
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "compressed data %d bytes.",
               static_cast<int>(stream->total_out));
  return KX_UG_DR_OK;
}

int32_t vetlog_derivation_constant(int kind, unsigned char* constant) {
  if (constant == nullptr || (kind != 1 && kind != 2)) return -1;
  const char* setting = kind == 1 ? kEnvelopeConstantSetting : kEnvelopeLegacyConstantSetting;
  // A setting that is present but malformed is an error, not a fall back to the default, so a typo
  // cannot silently switch constants.
  if (auto text = platform::GetEnv(setting)) {
    if (ParseHexConstant(*text, constant)) return 0;
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[vetlog] %s is not %zu hexadecimal digits", setting,
                 2 * kDerivationConstantSize);
    return -1;
  }
  std::memcpy(constant, kind == 1 ? kDefaultKind1Constant : kDefaultKind2Constant,
              kDerivationConstantSize);
  return 0;
}

// The key and IV are derived by hashing SHA-512(input) followed by the 64-byte constant, 128 bytes
// in all, again with SHA-512. The first 16 bytes of the result become the key and the next 16 the
// IV.
int32_t vetlog_aes_key_with(const unsigned char* input, size_t input_length,
                            const unsigned char* constant, unsigned char* key, unsigned char* iv) {
  if (input == nullptr || constant == nullptr || key == nullptr || iv == nullptr) return -1;
  unsigned char material[2 * kEnvelopeDigestSize];
  if (!Sha512(input, input_length, material)) return -1;
  std::memcpy(material + kEnvelopeDigestSize, constant, kDerivationConstantSize);
  unsigned char digest[kEnvelopeDigestSize];
  const bool ok = Sha512(material, sizeof material, digest);
  OPENSSL_cleanse(material, sizeof material);
  if (!ok) return -1;
  std::memcpy(key, digest, kAesKeySize);
  std::memcpy(iv, digest + kAesKeySize, kAesKeySize);
  OPENSSL_cleanse(digest, sizeof digest);
  return 0;
}

int32_t vetlog_aes_key(const unsigned char* input, size_t input_length, unsigned char* key,
                       size_t key_length, unsigned char* iv, size_t iv_length) {
  // Both buffers must hold at least 16 bytes; only 16 are written to each.
  if (key_length < kAesKeySize || iv_length < kAesKeySize) return -1;
  unsigned char constant[kDerivationConstantSize];
  if (vetlog_derivation_constant(1, constant) != 0) return -1;
  const int32_t status = vetlog_aes_key_with(input, input_length, constant, key, iv);
  OPENSSL_cleanse(constant, sizeof constant);
  return status;
}

// The ciphertext is the 64-byte digest plus payload padded to the next full block, that is (length
// & ~15) + 80, and the 38-byte prefix brings it to +118. For 100 bytes that is 96 + 118 = 214,
// which is 38 + 176.
size_t vetlog_sealed_size(size_t length) { return (length & ~static_cast<size_t>(0x0F)) + 118; }

void vetlog_seal_with(const unsigned char* header, const unsigned char* nonce,
                      const unsigned char* constant, const unsigned char* payload, size_t length,
                      unsigned char* output, size_t* output_length) {
  if (output_length == nullptr) return;
  const size_t capacity = *output_length;
  *output_length = 0;
  // The INT_MAX bound keeps the int cast and the added padding in range, and the capacity check
  // guarantees room for the full envelope before anything is written.
  if (header == nullptr || nonce == nullptr || constant == nullptr || output == nullptr ||
      (payload == nullptr && length != 0) || length > INT_MAX - 2 * kAesBlockSize ||
      capacity < vetlog_sealed_size(length)) {
    return;
  }
  unsigned char digest[kEnvelopeDigestSize];
  unsigned char key[kAesKeySize];
  unsigned char iv[kAesKeySize];
  // Gives EVP_Digest a non-null pointer when an empty payload arrives as null.
  static const unsigned char kNothing = 0;
  if (!Sha512(payload != nullptr ? payload : &kNothing, length, digest) ||
      vetlog_aes_key_with(nonce, kEnvelopeNonceSize, constant, key, iv) != 0) {
    return;
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  // Ciphertext goes straight after the 38-byte prefix; the prefix itself is filled only on
  // success.
  unsigned char* cipher_out = output + kEnvelopePrefixSize;
  int digest_written = 0;
  int payload_written = 0;
  int final_written = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
      EVP_EncryptUpdate(context.get(), cipher_out, &digest_written, digest, sizeof digest) == 1 &&
      EVP_EncryptUpdate(context.get(), cipher_out + digest_written, &payload_written, payload,
                        static_cast<int>(length)) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipher_out + digest_written + payload_written,
                          &final_written) == 1;
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  const size_t cipher_length = static_cast<size_t>(digest_written) +
                               static_cast<size_t>(payload_written) +
                               static_cast<size_t>(final_written);
  if (!ok || cipher_length == 0) {
    // On failure the whole capacity is zeroed so no partial ciphertext or stale data is left, and
    // the length stays 0.
    std::memset(output, 0, capacity);
    return;
  }
  std::memcpy(output, header, kEnvelopeHeaderSize);
  std::memcpy(output + kEnvelopeHeaderSize, nonce, kEnvelopeNonceSize);
  *output_length = cipher_length + kEnvelopePrefixSize;
}

void vetlog_decorated(const unsigned char* payload, size_t length, unsigned char* output,
                      size_t* output_length) {
  if (output_length == nullptr) return;
  unsigned char nonce[kEnvelopeNonceSize];
  unsigned char constant[kDerivationConstantSize];
  // Each envelope gets its own nonce, so the same payload never yields the same key, IV or
  // ciphertext twice.
  if (RAND_bytes(nonce, sizeof nonce) != 1 || vetlog_derivation_constant(1, constant) != 0) {
    *output_length = 0;
    return;
  }
  vetlog_seal_with(kKind1Header, nonce, constant, payload, length, output, output_length);
  OPENSSL_cleanse(constant, sizeof constant);
}

int vetlog_check_header(const unsigned char* envelope, size_t length) {
  // Kind numbers: 1 and 2 can be opened, 3 to 7 are recognised but refused by vetlog_decrypt, 8
  // means unknown.
  if (envelope == nullptr || length < kEnvelopeHeaderSize) return 8;
  const unsigned char* b = envelope;
  if (std::memcmp(b, kKind2Header, kEnvelopeHeaderSize) == 0) return 2;
  if (b[0] != 0x74 || b[1] != 0x63) return 8;
  if (b[2] == 0x05 && b[3] == 0x10 && b[4] == 0 && b[5] == 0) return 1;
  if (b[2] == 0x01 && b[3] < 22) return 7;
  if (b[2] == 0x02 && b[3] < 22) return 6;
  // Maps the last byte 1, 2 or 3 to kinds 3, 4 and 5.
  if (b[2] == 0x03 && b[3] <= 21 && b[4] == 0 && b[5] >= 1 && b[5] <= 3) return b[5] + 2;
  return 8;
}

void vetlog_decrypt(const unsigned char* envelope, size_t length, unsigned char* output,
                    size_t* output_length) {
  if (output_length == nullptr) return;
  const size_t capacity = *output_length;
  *output_length = 0;
  if (envelope == nullptr || output == nullptr || length < kEnvelopePrefixSize) return;
  const size_t cipher_length = length - kEnvelopePrefixSize;
  // The smallest sealed text is the digest and one block of padding.
  if (capacity < cipher_length || cipher_length % kAesBlockSize != 0 ||
      cipher_length < kEnvelopeDigestSize + kAesBlockSize) {
    return;
  }
  const int kind = vetlog_check_header(envelope, length);
  if (kind != 1 && kind != 2) return;
  unsigned char constant[kDerivationConstantSize];
  unsigned char key[kAesKeySize];
  unsigned char iv[kAesKeySize];
  if (vetlog_derivation_constant(kind, constant) != 0) return;
  const int32_t derived =
      vetlog_aes_key_with(envelope + kEnvelopeHeaderSize, kEnvelopeNonceSize, constant, key, iv);
  OPENSSL_cleanse(constant, sizeof constant);
  if (derived != 0) return;

  // Decrypt aside so that a refused envelope leaves the caller's buffer untouched.
  std::unique_ptr<unsigned char[]> plain(
      new (std::nothrow) unsigned char[cipher_length + kAesBlockSize]);
  if (!plain) return;
  const std::optional<size_t> plain_length =
      DecryptCbc(key, iv, envelope + kEnvelopePrefixSize, cipher_length, plain.get());
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  // Padding errors and texts too short to hold a digest leave output untouched with length 0.
  if (!plain_length || *plain_length < kEnvelopeDigestSize) {
    OPENSSL_cleanse(plain.get(), cipher_length + kAesBlockSize);
    return;
  }
  const size_t payload_length = *plain_length - kEnvelopeDigestSize;
  unsigned char digest[kEnvelopeDigestSize];
  // The comparison runs in constant time, so timing does not reveal how many digest bytes matched.
  const bool intact = Sha512(plain.get() + kEnvelopeDigestSize, payload_length, digest) &&
                      CRYPTO_memcmp(digest, plain.get(), kEnvelopeDigestSize) == 0;
  if (intact && payload_length <= capacity) {
    std::memcpy(output, plain.get() + kEnvelopeDigestSize, payload_length);
    *output_length = payload_length;
  }
  OPENSSL_cleanse(plain.get(), cipher_length + kAesBlockSize);
}
