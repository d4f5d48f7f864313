// The update configuration the settings server hands out, and its parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_shell {

// A patch that turns one installed version into the offered one, as the answer's "delta"
// object describes it. The file is downloaded instead of the package when the installed
// version is `from_version`; anything amiss falls back to the package.
struct DeltaEntry {
  std::string from_version;
  std::string url;
  int64_t size = 0;  // The delta file's length in bytes.
  std::string md5;
  std::string sha256;
  std::optional<std::string> signature;  // Base64 Ed25519; needed under trusted keys.

  friend bool operator==(const DeltaEntry&, const DeltaEntry&) = default;
};

// One update configuration. Every field is named after its JSON key. A plain value; the
// engine keeps its current one behind a lock and hands out copies.
struct UpdateInfo {
  int32_t enable = 0;  // Non-zero: an update is offered.
  std::string version;
  std::string title;
  std::string note;
  std::string strategy;  // "silence_download" / "silence_install" act without the host.
  std::string url;       // The package.
  std::string md5;       // The package's expected digest, hexadecimal.
  std::string type;
  int32_t quiet = 0;
  int32_t force_run = 0;
  int32_t update_install_id = 0;
  int32_t delay_download_ms = 10000;  // Delay of a silent download.
  std::string prompt_type;
  std::string extension;      // Free JSON text for the host.
  std::string install_dir;    // Name of the application folder of a zip package.
  int32_t enable_resume = 0;  // Non-zero: a package already present is resumed, not verified.
  int32_t elevated = 1;
  std::string custom_tag;  // Suffix of the package file name.
  // The package's length in bytes; -1 when the answer does not say (optional, not logged).
  int64_t size = -1;
  // The members that sign a release (release_signature.h), each empty when the answer has
  // none or one of another kind. A text keeps whatever it holds: an ill-formed "sha256"
  // fails the comparison instead of passing for an absent one.
  std::optional<std::string> sha256;     // 64 lower-case hex digits of the package.
  std::optional<int64_t> expires;        // Unix seconds after which the answer is void.
  std::optional<std::string> signature;  // Base64 of the 64-byte Ed25519 signature.
  // Empty when the answer has none or an ill-formed one (then only the package is used).
  std::optional<DeltaEntry> delta;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The outcome of reading a settings answer.
struct UpdateInfoParseResult {
  enum class Status {
    kOk,
    kNotJson,         // The text is not JSON at all.
    kMissingSection,  // Root, "data", "settings" or the settings key missing or not a dictionary.
  };

  UpdateInfo info;
  Status status = Status::kOk;
  // Which step failed, for the stage report: "parse json", "not json object", "no data",
  // "no settings" or "no update config". Empty on success.
  std::string failure;
};

// Reads the answer of the settings server: root -> "data" -> "settings" -> `settings_key`,
// each a dictionary, whose members fill an UpdateInfo. The JSON may carry comments, control
// characters, "\v" and "\x" escapes and trailing commas.
//
// A field that is missing or of the wrong kind keeps its default and is logged; so does a
// "delta" object lacking one of its members (or holding one of another kind); an integer
// field also keeps its default when the number does not fit 32 bits. `custom_tag` defaults to
// `default_custom_tag`, except when the text is not JSON at all: then every field keeps its
// plain default and `custom_tag` is empty. Thread-safe (logs only).
UpdateInfoParseResult ParseUpdateInfo(std::string_view text, std::string_view settings_key,
                                      std::string_view default_custom_tag);

}  // namespace app_shell
