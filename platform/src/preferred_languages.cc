/*
 * Derives an ordered list of language tags from the POSIX locale environment variables.
 * PreferredLocaleNames collects locale names, first the colon-separated entries of LANGUAGE and
 * then LC_ALL, LC_MESSAGES and LANG, skipping C, POSIX and empty names. PreferredLanguages turns
 * each name into a tag through LanguageTagFromLocaleName, which parses
 * language_REGION.codeset@modifier into language-Script-REGION, and it drops empty and repeated
 * tags while keeping the order they were first seen in.
 */
#include "platform/preferred_languages.h"

#include <algorithm>
#include <cctype>

#include "platform/paths.h"

namespace platform {
namespace {

bool IsAlpha(std::string_view text) {
  // Empty text fails both checks, so a missing subtag never counts as letters or digits.
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isalpha(c) != 0; });
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "latn" -> "Latn"
std::string TitleCase(std::string_view text) {
  std::string out = Lower(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Splits at '-' and '_', skipping empty pieces.
std::vector<std::string_view> Subtags(std::string_view text) {
  // Repeated or trailing separators give no empty pieces: "en__US-" splits into {"en", "US"}.
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const size_t end = text.find_first_of("-_");
    const std::string_view part = text.substr(0, end);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

bool IsNoLanguage(std::string_view locale_name) {
  // The codeset and modifier are cut off first, so "C.UTF-8" and "POSIX@euro" both mean no
  // language, as does an empty name.
  const std::string bare = Lower(locale_name.substr(0, locale_name.find_first_of(".@")));
  return bare.empty() || bare == "c" || bare == "posix";
}

}  // namespace

std::vector<std::string> PreferredLocaleNames() {
  std::vector<std::string> names;
  if (auto language = GetEnv("LANGUAGE")) {
    std::string_view list = *language;
    // "de_DE:C:fr" keeps "de_DE" and "fr"; an empty entry from "::" is dropped because its bare
    // name is empty.
    while (true) {
      const size_t colon = list.find(':');
      const std::string_view entry = list.substr(0, colon);
      if (!IsNoLanguage(entry)) names.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  // Every set variable is kept, even when it repeats an earlier entry; repeats are removed after
  // conversion.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = GetEnv(variable); value && !IsNoLanguage(*value)) names.push_back(*value);
  }
  return names;
}

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> tags;
  for (const std::string& name : PreferredLocaleNames()) {
    std::string tag = LanguageTagFromLocaleName(name);
    // Removing duplicates after conversion merges "de_DE" and "de_DE.UTF-8" into one "de-DE".
    if (tag.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) continue;
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::string LanguageTagFromLocaleName(std::string_view locale_name) {
  if (IsNoLanguage(locale_name)) return {};
  std::string_view modifier;
  // The modifier is split off before the codeset because it comes after it, as in
  // "sr_RS.UTF-8@latin".
  if (const size_t at = locale_name.find('@'); at != std::string_view::npos) {
    modifier = locale_name.substr(at + 1);
    locale_name = locale_name.substr(0, at);
  }
  locale_name = locale_name.substr(0, locale_name.find('.'));

  const std::vector<std::string_view> parts = Subtags(locale_name);
  // The language subtag must be 2 or 3 letters, so "english" or "1x" give an empty tag.
  if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 3 || !IsAlpha(parts[0])) {
    return {};
  }
  const std::string language = Lower(parts[0]);
  std::string script;
  std::string region;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // A script is taken only once and only before any region; a second four-letter subtag is
    // ignored.
    if (part.size() == 4 && IsAlpha(part) && script.empty() && region.empty()) {
      script = TitleCase(part);
    } else if (((part.size() == 2 && IsAlpha(part)) || (part.size() == 3 && IsDigits(part))) &&
               region.empty()) {
      region = Upper(part);
    }
    // Variants and extensions say nothing the callers use; they are dropped.
  }
  // A modifier applies only when no script subtag was found: "sr_RS@latin" gives "sr-Latn-RS".
  if (script.empty()) {
    const std::string mod = Lower(modifier);
    if (mod == "latin") script = "Latn";
    if (mod == "cyrillic") script = "Cyrl";
  }
  // Chinese always gets a script: "zh_TW" gives "zh-Hant-TW", "zh_CN" gives "zh-Hans-CN", bare
  // "zh" gives "zh-Hans".
  if (language == "zh" && script.empty()) {
    const bool traditional = region == "TW" || region == "HK" || region == "MO";
    script = traditional ? "Hant" : "Hans";
  }

  // "en_us.UTF-8" traces to language "en", region "US", tag "en-US".
  std::string tag = language;
  if (!script.empty()) tag += "-" + script;
  if (!region.empty()) tag += "-" + region;
  return tag;
}

}  // namespace platform
