// Arbitrary bytes as the signed members of a settings answer, as a trusted key list, as
// base64 and as a pair of versions. Besides memory and UB errors it checks that no input
// passes the signature check without the private key, that base64 has one spelling, and
// that version order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app_shell/auto_updater/release_signature.h"
#include "runtime/json_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A public key whose private key the fuzzer does not know.
const app_shell::TrustedKeys& FuzzKeys() {
  static const app_shell::TrustedKeys keys =
      app_shell::TrustedKeys::Parse("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", "fuzz");
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  runtime::JsonParseOptions options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  if (const runtime::JsonParseResult parsed = runtime::ParseJson(text, options)) {
    const runtime::JsonValue& settings = *parsed.value;
    app_shell::ReleaseAnswer answer;
    answer.aid = "1234";
    if (const std::string* version = settings.FindString("version")) answer.version = *version;
    if (const std::string* md5 = settings.FindString("md5")) answer.md5 = *md5;
    answer.fields = app_shell::ReadReleaseFields(settings);
    Check(FuzzKeys().size() == 1);
    Check(app_shell::CheckRelease(answer, "1.0", FuzzKeys(), 0) != app_shell::ReleaseVerdict::kOk);
    Check(app_shell::CheckRelease(answer, "1.0", app_shell::TrustedKeys(), 0) ==
          app_shell::ReleaseVerdict::kOk);
  }

  const app_shell::TrustedKeys keys = app_shell::TrustedKeys::Parse(text, "fuzz");
  size_t entries = 1;
  for (const char c : text) entries += c == ',' ? 1 : 0;
  Check(keys.size() <= entries);

  if (const std::optional<std::string> bytes = app_shell::DecodeBase64(text)) {
    Check(app_shell::EncodeBase64(*bytes) == text);
  }

  const size_t split = text.find('\0');
  const std::string_view a = text.substr(0, split);
  const std::string_view b = split == std::string_view::npos ? "" : text.substr(split + 1);
  Check(app_shell::CompareVersions(a, b) == -app_shell::CompareVersions(b, a));
  Check(app_shell::CompareVersions(a, a) == 0);
  return 0;
}
