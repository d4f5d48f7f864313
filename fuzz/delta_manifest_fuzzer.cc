// Arbitrary bytes as an encoded delta manifest and as a whole delta file (read from memory
// through a file descriptor). Besides memory and UB errors it checks that a manifest that
// is accepted encodes back to the same bytes and keeps the promises the applier relies on:
// safe relative paths in strict order, each under a folder listed before it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app_shell/delta/delta_format.h"

namespace {

using app_shell::delta::EntryKind;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckPromises(const app_shell::delta::Manifest& manifest) {
  std::set<std::string> folders;
  const std::string* previous = nullptr;
  for (const auto& entry : manifest.entries) {
    Check(!entry.path.empty() && entry.path.front() != '/' && entry.path.back() != '/');
    Check(entry.path.find("//") == std::string::npos);
    Check(("/" + entry.path + "/").find("/../") == std::string::npos);
    Check(previous == nullptr || *previous < entry.path);
    const size_t slash = entry.path.rfind('/');
    Check(slash == std::string::npos || folders.count(entry.path.substr(0, slash)) == 1);
    if (entry.kind == EntryKind::kDirectory) folders.insert(entry.path);
    previous = &entry.path;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto manifest = app_shell::delta::DecodeManifest(bytes, &error)) {
    Check(app_shell::delta::EncodeManifest(*manifest) == bytes);
    CheckPromises(*manifest);
  } else {
    Check(!error.empty());
  }

  static const int fd = ::memfd_create("delta", MFD_CLOEXEC);
  Check(fd >= 0 && ::ftruncate(fd, 0) == 0);
  Check(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  error.clear();
  if (const auto head = app_shell::delta::ReadDeltaHead(fd, &error)) {
    Check(head->payload_offset >= app_shell::delta::kHeaderSize && head->payload_offset <= size);
    CheckPromises(head->manifest);
  } else {
    Check(!error.empty());
  }
  return 0;
}
