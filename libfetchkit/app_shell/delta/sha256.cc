/*
 * Wraps an OpenSSL EVP SHA-256 context that the constructor initialises, Update feeds and Finish
 * ends, aborting the process on any failure. Sha256OfFile streams a whole file through one.
 */
#include "app_shell/delta/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/scoped_fd.h"

namespace app_shell::delta {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // Without a working digest nothing a delta holds could be trusted; this only fails when
  // memory is exhausted.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256::Update(const void* data, size_t size) {
  // Empty updates are skipped, so `data` is not handed on when size is zero.
  if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) std::abort();
}

// EVP_DigestFinal_ex ends the context, so each Sha256 yields one digest.
Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    std::abort();
  }
  return digest;
}

std::optional<Sha256Digest> Sha256OfFile(const std::string& path, uint64_t* size) {
  // O_NOFOLLOW refuses a link at the path.
  const platform::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  Sha256 sha;
  // Reads in 1 MiB chunks until end of file, retrying on EINTR; any other error returns nullopt
  // and leaves `size` unwritten.
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    sha.Update(buffer.data(), static_cast<size_t>(count));
    total += static_cast<uint64_t>(count);
  }
  if (size != nullptr) *size = total;
  return sha.Finish();
}

}  // namespace app_shell::delta
