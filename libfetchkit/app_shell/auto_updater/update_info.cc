/*
 * Parses the settings server's answer into an UpdateInfo. The text is read with lenient JSON
 * options, then the path root, "data", "settings", settings_key is walked, and each step must be a
 * dictionary; the first step that fails sets the failure text and the status. Once the section is
 * found, ReadText and ReadInt copy each member into its field, logging and keeping the default
 * when a value is missing or of another kind. The release-signing members and the optional "delta"
 * object are read last. A bad field never changes the status, so a kOk result can still hold
 * defaults.
 */
#include "app_shell/auto_updater/update_info.h"

#include <limits>
#include <utility>

#include "app_shell/auto_updater/release_signature.h"
#include "runtime/json_reader.h"
#include "runtime/json_value.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

using runtime::JsonValue;

runtime::JsonParseOptions SettingsParseOptions() {
  runtime::JsonParseOptions options;
  options.allow_comments = true;
  options.allow_control_chars = true;
  options.allow_vertical_tab = true;
  options.allow_x_escapes = true;
  options.allow_trailing_commas = true;
  return options;
}

// Only a JSON string is taken. A number or boolean under the key logs the same line as an absent
// key, and the field keeps its current value.
void ReadText(const JsonValue& dict, const char* key, std::string* field) {
  if (const std::string* value = dict.FindString(key)) {
    *field = *value;
  } else {
    LOG(ERROR) << "[shell_config] cant find key=" << key;
  }
}

// For example, "enable": 3000000000 is above 2147483647, so enable stays 0 and the key is logged.
void ReadInt(const JsonValue& dict, const char* key, int32_t* field) {
  const JsonValue* value = dict.FindKey(key);
  const std::optional<int64_t> number = value != nullptr ? value->GetInt() : std::nullopt;
  // A number beyond 32 bits would wrap into a different, possibly negative, setting.
  if (!number || *number < std::numeric_limits<int32_t>::min() ||
      *number > std::numeric_limits<int32_t>::max()) {
    LOG(ERROR) << "[shell_config] cant find key=" << key;
    return;
  }
  *field = static_cast<int32_t>(*number);
}

// The optional members that sign a release, read once for the signature check and the
// download alike. Absent is not worth a log line; present but unusable is (ReadReleaseFields
// logs a value of another kind).
void ReadReleaseMembers(const JsonValue& dict, UpdateInfo* info) {
  ReleaseFields fields = ReadReleaseFields(dict);
  // A negative size is treated as absent, so info->size ends up -1 instead of a negative length.
  if (fields.size && *fields.size < 0) {
    LOG(ERROR) << "[shell_config] not a length: key=size";
    fields.size.reset();
  }
  info->size = fields.size.value_or(-1);
  info->sha256 = std::move(fields.sha256);
  info->expires = fields.expires;
  info->signature = std::move(fields.signature);
}

// The "delta" object, whole or not at all: a patch of which a member is missing could not be
// verified, and the full package always works.
std::optional<DeltaEntry> ReadDelta(const JsonValue& dict) {
  // An absent "delta" returns nothing without a log line; only a present but unusable one is
  // logged.
  const JsonValue* value = dict.FindKey("delta");
  if (value == nullptr) return std::nullopt;
  // Holds only the first failing member, so the warning names one key even when several are bad,
  // and any problem discards the whole delta.
  const char* problem = nullptr;
  DeltaEntry delta;
  if (value->GetDict() == nullptr) {
    problem = "delta itself (not an object)";
  } else {
    // An empty string counts as missing, just as an absent key or a non-string does.
    const auto text = [value, &problem](const char* key, std::string* field) {
      if (const std::string* found = value->FindString(key); found != nullptr && !found->empty()) {
        *field = *found;
      } else if (problem == nullptr) {
        problem = key;
      }
    };
    text("from_version", &delta.from_version);
    text("url", &delta.url);
    text("md5", &delta.md5);
    text("sha256", &delta.sha256);
    const JsonValue* size = value->FindKey("size");
    const std::optional<int64_t> length = size != nullptr ? size->GetInt() : std::nullopt;
    // The size must be a positive integer; 0, a negative number or a non-integer rejects the
    // delta.
    if (!length || *length <= 0) {
      if (problem == nullptr) problem = "size";
    } else {
      delta.size = *length;
    }
    // The signature is optional. One of another kind is dropped silently and does not reject the
    // delta.
    if (const JsonValue* signature = value->FindKey("signature"); signature != nullptr) {
      if (const std::string* base64 = signature->GetString()) delta.signature = *base64;
    }
  }
  if (problem != nullptr) {
    LOG(WARNING) << "[shell_config] delta ignored, bad or missing member: " << problem;
    return std::nullopt;
  }
  return delta;
}

}  // namespace

UpdateInfoParseResult ParseUpdateInfo(std::string_view text, std::string_view settings_key,
                                      std::string_view default_custom_tag) {
  UpdateInfoParseResult result;
  runtime::JsonParseResult parsed = runtime::ParseJson(text, SettingsParseOptions());
  if (!parsed) {
    LOG(ERROR) << "[auto_update] failed to parse \"" << text << "\": " << parsed.error;
    result.status = UpdateInfoParseResult::Status::kNotJson;
    result.failure = "parse json";
    return result;
  }

  // Set only after the text proved to be JSON, so a non-JSON answer leaves custom_tag empty, while
  // a missing section still returns the default.
  result.info.custom_tag = std::string(default_custom_tag);
  const JsonValue& root = *parsed.value;
  const char* failure = nullptr;
  const JsonValue* config = nullptr;
  // Each branch runs only when the previous step succeeded. config is assigned inside the last
  // condition, so it is non-null once failure stays null.
  if (root.GetDict() == nullptr) {
    LOG(ERROR) << "[shell_config] config json not dict";
    failure = "not json object";
  } else if (const JsonValue* data = root.FindDict("data"); data == nullptr) {
    failure = "no data";
  } else if (const JsonValue* settings = data->FindDict("settings"); settings == nullptr) {
    failure = "no settings";
  } else if (config = settings->FindDict(settings_key); config == nullptr) {
    failure = "no update config";
  }
  if (failure != nullptr) {
    LOG(ERROR) << "[shell_config] config parse error:" << text;
    result.status = UpdateInfoParseResult::Status::kMissingSection;
    result.failure = failure;
    return result;
  }

  // A reference into result, so every read below fills the returned value directly.
  UpdateInfo& info = result.info;
  ReadText(*config, "version", &info.version);
  ReadText(*config, "title", &info.title);
  ReadText(*config, "note", &info.note);
  ReadText(*config, "strategy", &info.strategy);
  ReadText(*config, "url", &info.url);
  ReadText(*config, "md5", &info.md5);
  ReadText(*config, "type", &info.type);
  ReadInt(*config, "enable", &info.enable);
  ReadInt(*config, "quiet", &info.quiet);
  ReadInt(*config, "force_run", &info.force_run);
  ReadInt(*config, "update_install_id", &info.update_install_id);
  ReadText(*config, "prompt_type", &info.prompt_type);
  ReadText(*config, "extension", &info.extension);
  ReadText(*config, "install_dir", &info.install_dir);
  ReadInt(*config, "enable_resume", &info.enable_resume);
  ReadInt(*config, "delay_download_ms", &info.delay_download_ms);
  ReadInt(*config, "elevated", &info.elevated);
  // Replaces the default set above only when the answer holds a string under "custom_tag".
  ReadText(*config, "custom_tag", &info.custom_tag);
  ReadReleaseMembers(*config, &info);
  info.delta = ReadDelta(*config);
  return result;
}

}  // namespace app_shell
