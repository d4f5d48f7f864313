/*
 * File and digest helpers for tests: read a whole file as bytes, write bytes after making the
 * parent folders, and compute a lower-case hex MD5 with OpenSSL's EVP interface.
 */
#include "support/file_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testing_support {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators copy every byte, whitespace included; a file that fails to open yields
  // an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream flushes and closes at the end of this statement, and trunc drops any
  // longer old content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // MD5 fills 16 of the buffer's bytes, so the loop below emits 32 hex characters.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two hex digits plus the terminator fill the 3-byte buffer exactly.
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

}  // namespace testing_support
