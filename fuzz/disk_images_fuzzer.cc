// Arbitrary bytes as "hdiutil attach" and "hdiutil info" output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/disk_images.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);

  const std::string mount_path = platform::ParseAttachMountPath(output);
  Check(mount_path.size() <= output.size());
  Check(mount_path.empty() || (!IsSpace(mount_path.front()) && !IsSpace(mount_path.back())));

  for (const platform::ImageInfoBlock& block : platform::ParseInfoOutput(output)) {
    Check(block.image_path.empty() || block.image_path.front() == '/');
    for (const std::string& path : block.mount_paths) {
      Check(!path.empty() && path.find('\n') == std::string::npos);
    }
  }
  return 0;
}
