/*
 * Resolves each deployment setting from the environment on every call and falls back to the
 * built-in constants below when the variable is absent. The analytics, registration and activation
 * URLs join an origin with a fixed path. The two analytics URLs also have a full-URL variable that
 * replaces the joined default outright. The fallback package's MD5 is lower-cased before it is
 * returned. Its signing members have no built-in value and come back empty when unset or empty,
 * and for the numbers also when the text is not wholly a decimal integer.
 */
#include "DeploymentSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/paths.h"

namespace deployment {
namespace {

constexpr char kAnalyticsOrigin[] = "https://collect.fetchkit.invalid";
constexpr char kRegistrationOrigin[] = "https://register.fetchkit.invalid";
constexpr char kReporterPath[] = "/v1/json";
constexpr char kReporterTestPath[] = "/v1/json_test";
constexpr char kRegistrationPath[] = "/service/2/desktop/device_register/";
constexpr char kActivationPath[] = "/service/2/app_alert_check/";

constexpr char kLocalPackageUrl[] = "https://packages.fetchkit.invalid/installer/TarnwickPro.dmg";
constexpr char kLocalPackageMd5[] = "6f1ed002ab5595859014ebf0951522d9";
constexpr char kLocalPackageVersion[] = "1.0.1";

// An origin without the trailing slash a user may have typed, so that paths join cleanly.
std::string Origin(const char* variable, const char* built_in) {
  // Only a nullopt from GetEnv falls back to the built-in value, so any text the variable holds
  // replaces it.
  std::string origin = platform::GetEnv(variable).value_or(built_in);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

std::string Setting(const char* variable, const std::string& built_in) {
  return platform::GetEnv(variable).value_or(built_in);
}

// Unset or empty: nothing to hand over.
std::optional<std::string> OptionalSetting(const char* variable) {
  std::optional<std::string> text = platform::GetEnv(variable);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<int64_t> NumberSetting(const char* variable) {
  const std::optional<std::string> text = platform::GetEnv(variable);
  if (!text || text->empty()) return std::nullopt;
  int64_t number = 0;
  const char* end = text->data() + text->size();
  // from_chars parses base-10 only and rejects a leading '+' or whitespace, so "+5" and " 5" count
  // as unset while "-3" gives -3.
  const auto [stop, error] = std::from_chars(text->data(), end, number);
  // A value past the int64 range reports an error, and trailing text such as "12kB" stops early,
  // so both read as unset rather than as a clipped number.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace

std::string ReporterUrl() {
  // The origin-based default is built even when the full-URL variable is set, so that variable is
  // returned as typed, trailing slash included.
  return Setting("SETUPFRONT_REPORTER_URL",
                 Origin("FETCHKIT_ANALYTICS_ORIGIN", kAnalyticsOrigin) + kReporterPath);
}

std::string ReporterTestUrl() {
  return Setting("SETUPFRONT_REPORTER_TEST_URL",
                 Origin("FETCHKIT_ANALYTICS_ORIGIN", kAnalyticsOrigin) + kReporterTestPath);
}

std::string LocalPackageUrl() { return Setting("SETUPFRONT_LOCAL_PACKAGE_URL", kLocalPackageUrl); }

std::string LocalPackageMd5() {
  // The engine compares lower-case digests.
  std::string md5 = Setting("SETUPFRONT_LOCAL_PACKAGE_MD5", kLocalPackageMd5);
  // Goes through unsigned char because tolower on a negative char is undefined; only ASCII letters
  // change, and length and hex digits are not checked here.
  std::transform(md5.begin(), md5.end(), md5.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return md5;
}

std::string LocalPackageVersion() {
  return Setting("SETUPFRONT_LOCAL_PACKAGE_VERSION", kLocalPackageVersion);
}

std::optional<std::string> LocalPackageSha256() {
  return OptionalSetting("SETUPFRONT_LOCAL_PACKAGE_SHA256");
}

std::optional<int64_t> LocalPackageSize() { return NumberSetting("SETUPFRONT_LOCAL_PACKAGE_SIZE"); }

std::optional<int64_t> LocalPackageExpires() {
  return NumberSetting("SETUPFRONT_LOCAL_PACKAGE_EXPIRES");
}

std::optional<std::string> LocalPackageSignature() {
  return OptionalSetting("SETUPFRONT_LOCAL_PACKAGE_SIGNATURE");
}

std::string RegistrationUrl() {
  // The registration and activation URLs have no full-URL variable, so only the origin can be
  // redirected.
  return Origin("FETCHKIT_REGISTRATION_ORIGIN", kRegistrationOrigin) + kRegistrationPath;
}

std::string ActivationUrl() {
  return Origin("FETCHKIT_REGISTRATION_ORIGIN", kRegistrationOrigin) + kActivationPath;
}

}  // namespace deployment
