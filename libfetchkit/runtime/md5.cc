/*
 * Computes MD5 digests through OpenSSL's EVP interface. Md5Context wraps one EVP digest context,
 * and its started_ flag gates Update and Finish; Md5Hex runs a single Init, Update, Finish pass.
 */
#include "runtime/md5.h"

#include <openssl/evp.h>

#include "runtime/string_util.h"

namespace runtime {

std::string Md5Hex(std::string_view bytes) {
  Md5Context context;
  if (!context.Init() || !context.Update(bytes.data(), bytes.size())) return std::string();
  return context.Finish();
}

void Md5Context::Deleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Md5Context::Md5Context() : context_(EVP_MD_CTX_new()) {}

Md5Context::~Md5Context() = default;

bool Md5Context::Init() {
  // A failed allocation in the constructor leaves context_ null, which makes Init return false.
  started_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
  return started_;
}

bool Md5Context::Update(const void* data, size_t size) {
  if (!started_) return false;
  started_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
  return started_;
}

std::string Md5Context::Finish() {
  if (!started_) return std::string();
  // Cleared before finalizing, so after any Finish, even a failed one, another Update or Finish
  // needs a fresh Init.
  started_ = false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest, &size) != 1) return std::string();
  return LowerHex(digest, size);
}

}  // namespace runtime
