// SHA-256 over data fed in pieces, for the digests a delta records and checks.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace app_shell::delta {

using Sha256Digest = std::array<uint8_t, 32>;

// One digest in the making. Not for use from several threads at once.
class Sha256 {
 public:
  Sha256();

  void Update(const void* data, size_t size);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest Finish();

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> context_;
};

// The digest of the whole regular file at `path` (links are not followed), read in large
// pieces; nullopt when it cannot be read. `size` receives the bytes read.
std::optional<Sha256Digest> Sha256OfFile(const std::string& path, uint64_t* size = nullptr);

}  // namespace app_shell::delta
