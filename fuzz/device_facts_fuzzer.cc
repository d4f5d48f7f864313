// Arbitrary bytes as the output of the tools the registration library reads: the registry
// listing, "sw_vers; sysctl ..." and the keychain item. The same bytes are also sealed and
// encoded the way the keychain item holds a record, so the record reader behind the
// envelope sees arbitrary text too. Every field must stay terminated inside its record.
#include <stdlib.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dr_base64.h"
#include "dr_cache.h"
#include "dr_device.h"
#include "dr_envelope.h"
#include "enrollkit.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  Check(strnlen(field, N) < N);
}

// A read-only stream over the input; empty input is a stream at its end.
class InputStream {
 public:
  explicit InputStream(const std::string& text)
      : InputStream(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}
  InputStream(const uint8_t* data, size_t size)
      : stream_(size == 0 ? std::tmpfile() : fmemopen(const_cast<uint8_t*>(data), size, "r")) {}
  ~InputStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  FILE* get() const { return stream_; }

 private:
  FILE* stream_;
};

// The keychain line of a record text: sealed with a fixed nonce, Base64, a line end. Empty
// when the line would not fit the reader's line pieces.
std::string SealedLine(const uint8_t* data, size_t size) {
  constexpr size_t kLongestPayload = 600;
  if (size > kLongestPayload) return {};
  static const unsigned char kHeader[kEnvelopeHeaderSize] = {0x74, 0x63, 0x05, 0x10, 0, 0};
  unsigned char nonce[kEnvelopeNonceSize] = {};
  unsigned char constant[kDerivationConstantSize];
  Check(vetlog_derivation_constant(1, constant) == 0);
  std::vector<unsigned char> sealed(vetlog_sealed_size(size));
  size_t length = sealed.size();
  vetlog_seal_with(kHeader, nonce, constant, data, size, sealed.data(), &length);
  Check(length > 0);
  std::string line(b64_encoded_size(length) + 1, '\0');
  Check(dr_base64_encode(sealed.data(), length, line.data(), line.size()) == 0);
  line.back() = '\n';
  return line;
}

int32_t LoadRecord(FILE* stream) {
  dr_cache_record record{};
  dr_cache_load_state state = {&record, 0};
  const int32_t status = cb_parse_keychain_load(stream, &state);
  Check(status == 0 || status == -1);
  CheckTerminated(record.uuid);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The built-in derivation constants, which the seeds were sealed with.
  ::unsetenv(kEnvelopeConstantSetting);
  ::unsetenv(kEnvelopeLegacyConstantSetting);
  kx_ug_dr_log_set_prio(6);  // Only the parsers' own errors, not each line read.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    InputStream stream(data, size);
    dr_system_mac system{};
    const int32_t status = cb_parse_system_mac(stream.get(), &system);
    Check(status == KX_UG_DR_OK || status == KX_UG_DR_ERR_NO_UUID);
    CheckTerminated(system.manufacturer);
    CheckTerminated(system.model);
    CheckTerminated(system.version);
    CheckTerminated(system.serial_number);
    CheckTerminated(system.uuid);
    CheckTerminated(system.sku_number);
  }
  {
    InputStream stream(data, size);
    dr_osinfo os{};
    Check(cb_parse_osinfo_mac(stream.get(), &os) == KX_UG_DR_OK);
    CheckTerminated(os.kern_uuid);
    CheckTerminated(os.product_name);
    CheckTerminated(os.product_version);
    CheckTerminated(os.build_version);
  }
  {
    InputStream stream(data, size);
    LoadRecord(stream.get());
  }
  if (const std::string line = SealedLine(data, size); !line.empty()) {
    InputStream stream(line);
    // Only a text that begins like a record is read as one.
    if (LoadRecord(stream.get()) == 0)
      Check(size >= 7 && strncasecmp(reinterpret_cast<const char*>(data), "version", 7) == 0);
  }
  return 0;
}
