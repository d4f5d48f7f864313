// Arbitrary bytes as the settings server's answer. Checks the parser's outcome contract
// besides memory and UB errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app_shell/auto_updater/update_info.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Status = app_shell::UpdateInfoParseResult::Status;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const app_shell::UpdateInfoParseResult result =
      app_shell::ParseUpdateInfo(text, "mac_update", "stable");
  switch (result.status) {
    case Status::kOk:
      // A length the answer does not give as a natural number reads as absent.
      Check(result.failure.empty() && result.info.size >= -1);
      break;
    case Status::kNotJson:
      Check(result.failure == "parse json" && result.info == app_shell::UpdateInfo{});
      break;
    case Status::kMissingSection:
      Check(!result.failure.empty() && result.info.custom_tag == "stable");
      break;
  }
  return 0;
}
