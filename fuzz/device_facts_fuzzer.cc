// Arbitrary bytes as the output of the tools the registration library reads: the registry
// listing, "sw_vers; sysctl ..." and the keychain item. Every field must stay terminated
// inside its record.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    dr_cache_record record{};
    dr_cache_load_state state = {&record, 0};
    const int32_t status = cb_parse_keychain_load(stream.get(), &state);
    Check(status == 0 || status == -1);
    CheckTerminated(record.uuid);
  }
  return 0;
}
