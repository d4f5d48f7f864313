#pragma once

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
//   FETCHKIT_REGISTRATION_ORIGIN   origin of the registration and activation endpoints
//
// Free functions; safe from any thread.
namespace deployment {

std::string ReporterUrl();
std::string ReporterTestUrl();

std::string LocalPackageUrl();
std::string LocalPackageMd5();
std::string LocalPackageVersion();

std::string RegistrationUrl();
std::string ActivationUrl();

}  // namespace deployment
