// MD5 digests as 32 lower-case hexadecimal digits.
//
// Md5Hex is thread-safe. An Md5Context belongs to one thread (or sequence) at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace runtime {

std::string Md5Hex(std::string_view bytes);

// Incremental digest: Init, any number of Update calls, then Finish. Init may be
// called again to start over. Finish before Init, or a failure of the crypto library,
// yields an empty text.
class Md5Context {
 public:
  Md5Context();
  ~Md5Context();
  Md5Context(const Md5Context&) = delete;
  Md5Context& operator=(const Md5Context&) = delete;

  bool Init();
  bool Update(const void* data, size_t size);
  std::string Finish();

 private:
  struct Deleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Deleter> context_;
  bool started_ = false;
};

}  // namespace runtime
