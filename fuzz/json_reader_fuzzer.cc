// Arbitrary bytes through the JSON reader. The first byte picks the leniencies, the rest is
// the text. Besides memory and UB errors it checks the reader's contract: a refusal always
// says where and why, and every leniency only widens what is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/json_reader.h"

namespace {

runtime::JsonParseOptions OptionsFromBits(uint8_t bits) {
  runtime::JsonParseOptions options;
  options.allow_comments = (bits & 0x01) != 0;
  options.allow_control_chars = (bits & 0x02) != 0;
  options.allow_vertical_tab = (bits & 0x04) != 0;
  options.allow_x_escapes = (bits & 0x08) != 0;
  options.allow_trailing_commas = (bits & 0x10) != 0;
  return options;
}

runtime::JsonParseOptions AllLeniencies() { return OptionsFromBits(0xFF); }

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const runtime::JsonParseResult result = runtime::ParseJson(text, OptionsFromBits(data[0]));
  if (!result) {
    Check(!result.error.empty() && result.error_line >= 1 && result.error_column >= 1);
    return 0;
  }
  Check(result.error.empty());
  // Text accepted with some leniencies is accepted, unchanged, with all of them.
  const runtime::JsonParseResult lenient = runtime::ParseJson(text, AllLeniencies());
  Check(lenient.value.has_value() && *lenient.value == *result.value);
  return 0;
}
