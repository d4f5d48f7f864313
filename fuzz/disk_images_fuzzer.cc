// Arbitrary bytes as "hdiutil attach" and "hdiutil info" output. Then, split at NUL bytes
// into image and mount paths, the same bytes go through the stand-in tool's formatters and
// must come back out of the parsers unchanged, wherever the text format can carry them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_images.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Paths the output format carries: absolute, one line, no tab (the field separator), no
// white space at either end (trimmed by the readers).
bool FormatCanCarry(std::string_view path) {
  return !path.empty() && path.front() == '/' && !IsSpace(path.back()) &&
         path.find_first_of("\t\r\n") == std::string_view::npos;
}

std::vector<std::string_view> SplitAtNul(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string_view::npos; start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

void CheckRoundTrip(std::string_view data) {
  std::vector<platform::AttachedImage> images;
  const std::vector<std::string_view> pieces = SplitAtNul(data);
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (!FormatCanCarry(pieces[i]) || !FormatCanCarry(pieces[i + 1])) return;
    platform::AttachedImage image;
    image.device = "/dev/disk" + std::to_string(4 + i / 2);
    image.image_path = std::string(pieces[i]);
    image.mount_path = std::string(pieces[i + 1]);
    image.mounting_user = "jane";
    images.push_back(std::move(image));
  }
  if (images.empty()) return;
  for (const platform::AttachedImage& image : images) {
    Check(platform::ParseAttachMountPath(platform::FormatAttachOutput(image)) == image.mount_path);
  }
  const std::vector<platform::ImageInfoBlock> blocks =
      platform::ParseInfoOutput(platform::FormatInfoOutput(images));
  Check(blocks.size() == images.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    Check(blocks[i].image_path == images[i].image_path);
    Check(blocks[i].mount_paths == std::vector<std::string>{images[i].mount_path});
  }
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
  CheckRoundTrip(output);
  return 0;
}
