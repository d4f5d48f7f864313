// Signs the demo's release with a key made by `fetchkit-release keygen`, as a deployment
// would sign its answer; the package exists only inside the server, so the server signs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "demo_package.h"

namespace demo {

// The members a signed settings answer carries besides "md5".
struct ReleaseMembers {
  std::string sha256;
  uint64_t size = 0;
  int64_t expires = 0;
  std::string signature;  // Base64.
};

// A delta offered beside the package, as the answer's "delta" object holds it.
struct DeltaMembers {
  std::string from_version;
  std::string url;
  uint64_t size = 0;
  std::string md5;
  std::string sha256;
  std::string signature;  // Base64; empty in an unsigned answer.
};

// Signs `package` offered as `version` in `install_dir` (may be empty) to the installer whose
// aid is `aid`, valid until `expires` (Unix seconds). Empty with `error` set when the key in
// `key_path` is not an Ed25519 private key in PEM or signing fails.
std::optional<ReleaseMembers> SignRelease(const std::string& key_path, const std::string& aid,
                                          const std::string& version,
                                          const std::string& install_dir,
                                          const DemoPackage& package, int64_t expires,
                                          std::string* error);

// Signs `delta` for the answer offering `version` until `expires`, filling its signature;
// false with `error` as SignRelease.
bool SignDelta(const std::string& key_path, const std::string& aid, const std::string& version,
               int64_t expires, DeltaMembers* delta, std::string* error);

}  // namespace demo
