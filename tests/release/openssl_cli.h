// Keys and signatures made by the openssl command line, so the tests check our code against
// an independent implementation instead of against itself.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct OpensslKey {
  std::string private_pem;  // Path of the private key file.
  std::string public_raw;   // The 32 raw bytes of the public key.
  std::string public_base64;
};

// Runs `argv`; fails the current test (and returns false) unless it exits with status 0.
bool RunChecked(const std::vector<std::string>& argv, std::string* output = nullptr);

// `openssl genpkey -algorithm ed25519` into `folder`/`name`.pem.
OpensslKey MakeOpensslKey(const std::string& folder, const std::string& name);

// `openssl pkeyutl -sign -rawin`: the 64 raw bytes of the signature of `message`.
std::string SignWithOpenssl(const OpensslKey& key, const std::string& message,
                            const std::string& folder);

// `openssl pkeyutl -verify -rawin` of a raw 64-byte signature under the key in `private_pem`.
bool VerifyWithOpenssl(const std::string& private_pem, const std::string& message,
                       const std::string& signature, const std::string& folder);

// Lower-case hex SHA-256 of `bytes`, by `openssl dgst -sha256`.
std::string OpensslSha256Hex(const std::string& bytes, const std::string& folder);

// Standard base64 with padding, by `openssl base64 -A`.
std::string OpensslBase64(const std::string& bytes, const std::string& folder);

}  // namespace testing_support
