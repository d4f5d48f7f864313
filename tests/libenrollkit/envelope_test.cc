// gzip compression and the sealed envelope: sizes, round trips, a known answer computed
// with the openssl command-line tool, and every way the reader must refuse.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dr_envelope.h"
#include "support/scoped_env.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<unsigned char>;
using enrollkit_test::StdoutCapture;
using testing_support::ScopedEnv;

// Multiplier 7 is odd, so i*7+3 takes all 256 byte values before repeating: any 256 consecutive
// bytes are distinct, and the sequence has period 256.
Bytes Pattern(size_t length) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  return bytes;
}

// Seals under the header checked in SealedSizesAndHeader, a fresh nonce and the current constant;
// the result is cut to the length the call reports, so a refused seal comes back empty.
Bytes Seal(const Bytes& payload) {
  Bytes out(vetlog_sealed_size(payload.size()));
  size_t length = out.size();
  vetlog_decorated(payload.data(), payload.size(), out.data(), &length);
  out.resize(length);
  return out;
}

// Opens into a heap buffer of exactly `capacity` bytes, so any write past it is caught.
struct Opened {
  size_t length;
  Bytes payload;
};
// length goes in as the capacity and comes back as the payload length, and only that many bytes
// are copied, so a refusal yields length 0 and an empty payload; capacity 0 still allocates one
// byte so a real pointer is passed.
Opened Open(const Bytes& envelope, size_t capacity) {
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity == 0 ? 1 : capacity]);
  size_t length = capacity;
  vetlog_decrypt(envelope.data(), envelope.size(), out.get(), &length);
  return {length, Bytes(out.get(), out.get() + length)};
}
Opened Open(const Bytes& envelope) {
  // The default capacity is exactly the ciphertext size, the envelope minus 6 header and 32 nonce
  // bytes; envelopes under 38 bytes get capacity 0.
  return Open(envelope, envelope.size() < 38 ? 0 : envelope.size() - 38);
}

TEST(Gzip, CompressesWithGzipWrapperAndRoundTrips) {
  const std::string text(3000, 'a');
  unsigned char out[2048];
  size_t length = sizeof out;
  // 3000 identical bytes must fit in 2048 bytes, so this also checks that real compression
  // happens.
  ASSERT_EQ(gzip_compress_data(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                               out, &length),
            0);
  ASSERT_GT(length, 2u);
  // 0x1F 0x8B are the gzip magic bytes, so the output is gzip-wrapped rather than a raw or zlib
  // stream.
  EXPECT_EQ(out[0], 0x1F);
  EXPECT_EQ(out[1], 0x8B);

  z_stream stream{};
  // Window bits 31 (15 plus 16) make zlib demand a gzip wrapper, so a raw or zlib-wrapped output
  // would fail here.
  ASSERT_EQ(inflateInit2(&stream, 31), Z_OK);
  std::string back(text.size() + 16, '\0');
  stream.next_in = out;
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = reinterpret_cast<Bytef*>(back.data());
  stream.avail_out = static_cast<uInt>(back.size());
  // The output buffer has 16 spare bytes, so Z_STREAM_END shows the whole stream decodes in one
  // call.
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  back.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(back, text);
}

TEST(Gzip, TooSmallOutputFailsWithFinishStatus) {
  // The first 256 pattern bytes are all distinct, so their literals alone cannot fit in 64 bytes
  // of output.
  const Bytes random_bytes = Pattern(4000);
  unsigned char out[64];
  size_t length = sizeof out;
  StdoutCapture capture;
  EXPECT_EQ(gzip_compress_data(random_bytes.data(), random_bytes.size(), out, &length), -5);
  // On failure the length is left at the capacity rather than reset.
  EXPECT_EQ(length, sizeof out);
}

TEST(Envelope, SealedSizesAndHeader) {
  struct Case {
    size_t payload;
    size_t sealed;
  };
  // Sizes follow the known-answer layout below: 38 bytes of header and nonce plus AES-CBC of a
  // 64-byte digest and the payload, padded to the next 16-byte multiple. Payload 15: 79 to 80, 118
  // in all; payload 16: 80 to 96, 134; payload 4096: 4160 to 4176, 4214.
  const Case cases[] = {{0, 118}, {1, 118}, {15, 118}, {16, 134}, {17, 134}, {4096, 4214}};
  for (const Case& c : cases) {
    const Bytes payload = Pattern(c.payload);
    const Bytes envelope = Seal(payload);
    ASSERT_EQ(envelope.size(), c.sealed) << c.payload;
    EXPECT_EQ(Bytes(envelope.begin(), envelope.begin() + 6),
              (Bytes{0x74, 0x63, 0x05, 0x10, 0x00, 0x00}));
    EXPECT_EQ(vetlog_check_header(envelope.data(), envelope.size()), 1);
    const Opened opened = Open(envelope);
    EXPECT_EQ(opened.length, c.payload);
    EXPECT_EQ(opened.payload, payload) << c.payload;
  }
}

TEST(Envelope, EachSealDrawsAFreshNonce) {
  const Bytes payload = Pattern(20);
  const Bytes first = Seal(payload);
  const Bytes second = Seal(payload);
  // Bytes 6 to 37 are the nonce; two seals of the same payload must differ there.
  EXPECT_NE(Bytes(first.begin() + 6, first.begin() + 38),
            Bytes(second.begin() + 6, second.begin() + 38));
}

TEST(Envelope, CapacityOneBelowWritesNothing) {
  const Bytes payload = Pattern(17);
  const size_t needed = vetlog_sealed_size(payload.size());
  // Prefilled with 0xAA so the comparison below proves that no byte was written.
  Bytes out(needed - 1, 0xAA);
  size_t length = out.size();
  vetlog_decorated(payload.data(), payload.size(), out.data(), &length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(out, Bytes(needed - 1, 0xAA));
}

TEST(Envelope, HeaderKinds) {
  struct Case {
    Bytes header;
    int kind;
  };
  // Kinds are compared as plain numbers; several unrelated headers share the result 8.
  const Case cases[] = {
      {{0x12, 0x39, 0x20, 0x20, 0x02, 0x03}, 2}, {{0x74, 0x63, 0x05, 0x10, 0x00, 0x00}, 1},
      {{0x74, 0x63, 0x01, 0x15, 0x09, 0x09}, 7}, {{0x74, 0x63, 0x01, 0x16, 0x00, 0x00}, 8},
      {{0x74, 0x63, 0x02, 0x00, 0x00, 0x00}, 6}, {{0x74, 0x63, 0x03, 0x10, 0x00, 0x01}, 3},
      {{0x74, 0x63, 0x03, 0x15, 0x00, 0x03}, 5}, {{0x74, 0x63, 0x03, 0x10, 0x00, 0x04}, 8},
      {{0x74, 0x63, 0x05, 0x10, 0x00, 0x01}, 8}, {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vetlog_check_header(c.header.data(), c.header.size()), c.kind);
  }
  const unsigned char short_header[] = {0x74, 0x63, 0x05};
  // A three-byte input also gets 8, so the length is checked before the bytes are read.
  EXPECT_EQ(vetlog_check_header(short_header, sizeof short_header), 8);
}

TEST(Envelope, ReaderRefusesDamagedEnvelopes) {
  const Bytes payload = Pattern(40);
  const Bytes good = Seal(payload);
  // The undamaged envelope must open first, or the refusals below would prove nothing.
  ASSERT_EQ(Open(good).payload, payload);

  // Every single flipped byte, header and nonce included, must be refused.
  for (size_t at = 0; at < good.size(); ++at) {
    Bytes damaged = good;
    // Every byte matters: header bytes select the kind, nonce bytes feed the key derivation, and
    // the rest is ciphertext whose plaintext carries a digest of the payload.
    damaged[at] ^= 0x01;
    EXPECT_EQ(Open(damaged).length, 0u) << "flipped byte " << at;
  }
  // Known kinds that cannot be opened.
  Bytes kind3 = good;
  // With bytes 2 and 5 changed, the header matches the kind-3 case in HeaderKinds, a kind that is
  // recognised but not opened.
  kind3[2] = 0x03;
  kind3[5] = 0x01;
  EXPECT_EQ(Open(kind3).length, 0u);
  // Truncated anywhere.
  for (size_t length : {size_t{0}, size_t{5}, size_t{37}, size_t{38}, size_t{54}, good.size() - 16,
                        good.size() - 1}) {
    // For this 40-byte payload the envelope is 150 bytes (38 + 112). The cuts leave it empty,
    // inside the header, inside the nonce, with no ciphertext, with one block, one block short,
    // and not a block multiple.
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(length));
    EXPECT_EQ(Open(cut).length, 0u) << "cut to " << length;
  }
  // A buffer below the ciphertext size is refused before anything is written.
  EXPECT_EQ(Open(good, good.size() - 38 - 1).length, 0u);
  // Zero capacity is refused, like the 111-byte capacity just above.
  EXPECT_EQ(Open(good, 0).length, 0u);
}

// The constant comes from the kEnvelopeConstantSetting variable on each call: 128 'c' characters
// decode as hex to 64 bytes, and an envelope opens only under the constant it was sealed with.
TEST(Envelope, ConstantsAreSettings) {
  const Bytes payload = Pattern(33);
  const Bytes with_default = Seal(payload);
  const std::string other(128, 'c');
  Bytes with_other;
  {
    ScopedEnv env(kEnvelopeConstantSetting, other.c_str());
    with_other = Seal(payload);
    EXPECT_EQ(Open(with_other).payload, payload);
    EXPECT_EQ(Open(with_default).length, 0u);
  }
  // With the setting gone the default constant is back, so the other envelope no longer opens.
  EXPECT_EQ(Open(with_other).length, 0u);
  {
    StdoutCapture quiet;
    ScopedEnv env(kEnvelopeConstantSetting, "not hex");
    // A constant that is not hex makes sealing fail with length 0, and opening fails as well.
    EXPECT_TRUE(Seal(payload).empty());
    EXPECT_EQ(Open(with_default).length, 0u);
  }
}

TEST(Envelope, OpensKindTwoWithItsOwnConstant) {
  const Bytes payload = Pattern(50);
  const unsigned char header[] = {0x12, 0x39, 0x20, 0x20, 0x02, 0x03};
  const Bytes nonce = Pattern(32);
  unsigned char constant[64];
  // Returns 0 on success and fills 64 bytes with the constant of the given kind.
  ASSERT_EQ(vetlog_derivation_constant(2, constant), 0);
  Bytes envelope(vetlog_sealed_size(payload.size()));
  size_t length = envelope.size();
  vetlog_seal_with(header, nonce.data(), constant, payload.data(), payload.size(), envelope.data(),
                   &length);
  envelope.resize(length);
  EXPECT_EQ(Open(envelope).payload, payload);

  // Same kind-2 header and nonce, but sealed with the kind-1 constant.
  ASSERT_EQ(vetlog_derivation_constant(1, constant), 0);
  length = envelope.size();
  vetlog_seal_with(header, nonce.data(), constant, payload.data(), payload.size(), envelope.data(),
                   &length);
  EXPECT_EQ(Open(envelope).length, 0u);  // kind 2 is read with the kind-2 constant only
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The envelope is header, nonce, then AES-128-CBC of SHA-512(payload) followed by the payload; the
// key and IV are bytes 0 to 15 and 16 to 31 of SHA-512(SHA-512(nonce) followed by the constant).
TEST(Envelope, KnownAnswerMatchesOpensslCommandLine) {
  testing_support::ScopedTempDir dir;
  const Bytes nonce = Pattern(32);
  const std::string text = "{\"header\":{\"aid\":359289},\"magic_tag\":\"ss_vet_log\"}";
  const Bytes payload(text.begin(), text.end());
  unsigned char constant[64];
  ASSERT_EQ(vetlog_derivation_constant(1, constant), 0);
  const unsigned char header[] = {0x74, 0x63, 0x05, 0x10, 0x00, 0x00};
  Bytes envelope(vetlog_sealed_size(payload.size()));
  size_t length = envelope.size();
  vetlog_seal_with(header, nonce.data(), constant, payload.data(), payload.size(), envelope.data(),
                   &length);
  // A fixed nonce and constant make the output deterministic, and it must fill exactly the
  // computed size.
  ASSERT_EQ(length, envelope.size());

  WriteBytes(dir.Join("nonce.bin"), nonce);
  WriteBytes(dir.Join("constant.bin"), Bytes(constant, constant + 64));
  WriteBytes(dir.Join("payload.bin"), payload);
  // set -e turns any failed step into a nonzero exit, and the cd keeps every file in the temporary
  // folder; od and tr turn bytes into the hex strings that -K and -iv take, and openssl enc pads
  // with PKCS#7 by default.
  const std::string script =
      "set -e\n"
      "cd \"$(dirname \"$0\")\"\n"
      "openssl dgst -sha512 -binary nonce.bin > d1.bin\n"
      "cat d1.bin constant.bin > m.bin\n"
      "openssl dgst -sha512 -binary m.bin > d2.bin\n"
      "key=$(head -c 16 d2.bin | od -An -tx1 | tr -d ' \\n')\n"
      "iv=$(tail -c +17 d2.bin | head -c 16 | od -An -tx1 | tr -d ' \\n')\n"
      "openssl dgst -sha512 -binary payload.bin > pd.bin\n"
      "cat pd.bin payload.bin > plain.bin\n"
      "openssl enc -aes-128-cbc -K \"$key\" -iv \"$iv\" -in plain.bin -out cipher.bin\n";
  WriteBytes(dir.Join("kat.sh"), Bytes(script.begin(), script.end()));
  ASSERT_EQ(std::system(("sh '" + dir.Join("kat.sh") + "'").c_str()), 0);
  const std::string cipher = enrollkit_test::ReadWholeFile(dir.Join("cipher.bin"));
  ASSERT_EQ(cipher.size(), envelope.size() - 38);
  EXPECT_EQ(Bytes(envelope.begin() + 38, envelope.end()), Bytes(cipher.begin(), cipher.end()));
  EXPECT_EQ(Bytes(envelope.begin() + 6, envelope.begin() + 38), nonce);

  // The key derivation on its own gives the same key and IV as the tool.
  unsigned char key[16];
  unsigned char iv[16];
  // vetlog_aes_key gets only the nonce, so matching d2 shows it uses the kind-1 constant the
  // script was given.
  ASSERT_EQ(vetlog_aes_key(nonce.data(), nonce.size(), key, sizeof key, iv, sizeof iv), 0);
  const std::string d2 = enrollkit_test::ReadWholeFile(dir.Join("d2.bin"));
  ASSERT_EQ(d2.size(), 64u);
  EXPECT_EQ(0, std::memcmp(key, d2.data(), 16));
  EXPECT_EQ(0, std::memcmp(iv, d2.data() + 16, 16));
}

}  // namespace
