#include "release_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "app_shell/auto_updater/release_signature.h"

namespace demo {
namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The base64 signature of `message` with the key in `key_path`.
std::optional<std::string> Sign(const std::string& key_path,
                                const std::optional<std::string>& message, std::string* error) {
  // The "e" mode flag opens the key file close-on-exec.
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(key_path.c_str(), "re"));
  const std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
  // A valid PEM key of another type, such as RSA, is refused here.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    *error = key_path + " holds no Ed25519 private key in PEM";
    return std::nullopt;
  }
  const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  // The buffer has the Ed25519 signature size; EVP_DigestSign reads `size` as the room available
  // and writes back the length it produced.
  unsigned char signature[app_shell::kEd25519SignatureSize];
  size_t size = sizeof(signature);
  // An empty `message` from the message builder counts as a signing failure. The null digest
  // reflects Ed25519's one-shot signing, which hashes internally.
  if (!message || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message->data()),
                     message->size()) != 1) {
    *error = "cannot sign the release";
    return std::nullopt;
  }
  // Only the `size` bytes actually written are encoded.
  return app_shell::EncodeBase64(std::string(reinterpret_cast<const char*>(signature), size));
}

}  // namespace

// The signature is computed over the same sha256, size, md5 and install_dir values that the answer
// will carry, so those members and the signature stay consistent.
std::optional<ReleaseMembers> SignRelease(const std::string& key_path, const std::string& aid,
                                          const std::string& version,
                                          const std::string& install_dir,
                                          const DemoPackage& package, int64_t expires,
                                          std::string* error) {
  // The signature stays empty until Sign succeeds; on failure the members are discarded.
  ReleaseMembers members{package.sha256(), package.size(), expires, std::string()};
  std::optional<std::string> signature =
      Sign(key_path,
           app_shell::BuildReleaseMessage({aid, version, static_cast<int64_t>(members.size),
                                           members.sha256, package.md5(), install_dir, expires}),
           error);
  if (!signature) return std::nullopt;
  members.signature = std::move(*signature);
  return members;
}

bool SignDelta(const std::string& key_path, const std::string& aid, const std::string& version,
               int64_t expires, DeltaMembers* delta, std::string* error) {
  std::optional<std::string> signature = Sign(
      key_path,
      app_shell::BuildDeltaMessage({aid, delta->from_version, version,
                                    static_cast<int64_t>(delta->size), delta->sha256, expires}),
      error);
  // On failure `delta->signature` keeps its previous value and `error` says why.
  if (!signature) return false;
  delta->signature = std::move(*signature);
  return true;
}

}  // namespace demo
