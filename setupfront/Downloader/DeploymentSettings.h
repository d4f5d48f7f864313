#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The installer's deployment settings: where its analytics go, the built-in fallback package
// and the registration endpoints. Each has a built-in value and can be pointed elsewhere
// through the environment (a test, the demo, a staging deployment), read on every call:
//
//   SETUPFRONT_REPORTER_URL        analytics collection URL
//   SETUPFRONT_REPORTER_TEST_URL   analytics test URL
//   FETCHKIT_ANALYTICS_ORIGIN      origin for both analytics URLs when the two above are unset
//   SETUPFRONT_LOCAL_PACKAGE_URL   fallback package URL
//   SETUPFRONT_LOCAL_PACKAGE_MD5   its MD5 (32 hex digits)
//   SETUPFRONT_LOCAL_PACKAGE_VERSION  its version text
//   SETUPFRONT_LOCAL_PACKAGE_SHA256     its SHA-256 (64 hex digits)
//   SETUPFRONT_LOCAL_PACKAGE_SIZE       its length in bytes
//   SETUPFRONT_LOCAL_PACKAGE_EXPIRES    Unix seconds after which the signature is void
//   SETUPFRONT_LOCAL_PACKAGE_SIGNATURE  base64 Ed25519 signature of the fallback
//                                       (fetchkit-release sign --aid <the installer's aid>
//                                       --version <version>, no install folder)
//   FETCHKIT_REGISTRATION_ORIGIN   origin of the registration and activation endpoints
//
// Free functions; safe from any thread.
namespace deployment {

std::string ReporterUrl();
std::string ReporterTestUrl();

std::string LocalPackageUrl();
std::string LocalPackageMd5();
std::string LocalPackageVersion();
// The members that sign the fallback; empty when unset (none are built in). A library that
// trusts release keys downloads the fallback only with all four. A size or time that is not
// a decimal number counts as unset.
std::optional<std::string> LocalPackageSha256();
std::optional<int64_t> LocalPackageSize();
std::optional<int64_t> LocalPackageExpires();
std::optional<std::string> LocalPackageSignature();

std::string RegistrationUrl();
std::string ActivationUrl();

}  // namespace deployment
