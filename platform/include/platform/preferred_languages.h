// The user's preferred languages, most preferred first.
//
// On macOS this is the "AppleLanguages" list of the user's defaults, whose entries are
// BCP 47 tags with the script spelled out for Chinese ("fr-CA", "zh-Hans-CN", "zh-Hant-TW").
// Here the list comes from the locale environment: LANGUAGE (a colon-separated list), then
// LC_ALL, LC_MESSAGES and LANG, in that order. The "C" and "POSIX" locales name no language
// and are left out.
//
// Free functions; they read the environment on every call and are safe from any thread as
// long as nobody changes the environment at the same time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The locale names as the environment gives them ("fr_CA.UTF-8", "de", "ja_JP.UTF-8"), in
// order, without empty entries and without "C" and "POSIX" (with or without a codeset).
std::vector<std::string> PreferredLocaleNames();

// The same list as language tags, duplicates removed, first occurrence kept:
// "fr_CA.UTF-8" gives "fr-CA", "pt_BR" gives "pt-BR", "de" gives "de".
// Chinese always carries its script, as macOS writes it: "zh_CN" gives "zh-Hans-CN",
// "zh_TW" "zh-Hant-TW", "zh_HK" "zh-Hant-HK", "zh_MO" "zh-Hant-MO", "zh_SG" "zh-Hans-SG",
// a bare "zh" "zh-Hans". An empty list means the user named no language.
std::vector<std::string> PreferredLanguages();

// One locale name as a language tag, by the rules above; empty for "C", "POSIX" and for names
// that do not start with a 2- or 3-letter language code. The "@latin" and "@cyrillic"
// modifiers become the scripts "Latn" and "Cyrl"; other modifiers and the codeset are dropped.
std::string LanguageTagFromLocaleName(std::string_view locale_name);

}  // namespace platform
