// The envelope reader on arbitrary bytes, and on envelopes sealed from arbitrary payloads
// with one byte changed. The first input byte picks the mode:
//   even: the rest is an envelope, opened into a buffer of exactly the capacity the
//         second byte asks for (as a share of the envelope's length);
//   odd:  the rest (minus two trailing bytes) is a payload; it is sealed, opened again and
//         must come back unchanged; then the byte at the position the trailing bytes name
//         is flipped and the envelope must be refused.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dr_envelope.h"
#include "enrollkit.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Opens into a heap buffer of exactly `capacity` bytes, so a write past it is caught.
Bytes Open(const Bytes& envelope, size_t capacity) {
  std::unique_ptr<unsigned char[]> out(new unsigned char[capacity == 0 ? 1 : capacity]);
  size_t length = capacity;
  vetlog_decrypt(envelope.data(), envelope.size(), out.get(), &length);
  Check(length <= capacity);
  return Bytes(out.get(), out.get() + length);
}

void OpenArbitrary(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t share = data[0];
  const Bytes envelope(data + 1, data + size);
  const int kind = vetlog_check_header(envelope.data(), envelope.size());
  Check(kind >= 1 && kind <= 8);
  const size_t capacity = envelope.size() * share / 128;
  Open(envelope, capacity);
}

void SealOpenAndTamper(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t position = static_cast<size_t>(data[size - 2]) << 8 | data[size - 1];
  const Bytes payload(data, data + size - 2);
  static const unsigned char kHeader[kEnvelopeHeaderSize] = {0x74, 0x63, 0x05, 0x10, 0, 0};
  unsigned char nonce[kEnvelopeNonceSize];
  for (size_t i = 0; i < sizeof nonce; ++i) nonce[i] = static_cast<unsigned char>(i * 7 + 1);
  unsigned char constant[kDerivationConstantSize];
  Check(vetlog_derivation_constant(1, constant) == 0);

  Bytes envelope(vetlog_sealed_size(payload.size()));
  size_t length = envelope.size();
  vetlog_seal_with(kHeader, nonce, constant, payload.data(), payload.size(), envelope.data(),
                   &length);
  Check(length > kEnvelopePrefixSize && length <= envelope.size());
  envelope.resize(length);
  Check(vetlog_check_header(envelope.data(), envelope.size()) == 1);
  Check(Open(envelope, envelope.size()) == payload);

  // A flipped header byte names a kind the reader does not open; any other flipped byte
  // breaks the padding or the digest.
  envelope[position % envelope.size()] ^= 0x01;
  Check(Open(envelope, envelope.size()).empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The built-in derivation constants, which the seeds were sealed with.
  ::unsetenv(kEnvelopeConstantSetting);
  ::unsetenv(kEnvelopeLegacyConstantSetting);
  kx_ug_dr_log_set_prio(6);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    OpenArbitrary(data + 1, size - 1);
  } else {
    SealOpenAndTamper(data + 1, size - 1);
  }
  return 0;
}
