// The user's preferred languages from the locale environment.
#include "platform/preferred_languages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each case maps a locale name to a tag. The encoding after "." and the modifier after "@" are
// dropped, "_" becomes "-", and Chinese names gain Hans or Hant. For example
// "en_GB.ISO-8859-1@euro" gives "en-GB" and "zh" gives "zh-Hans". "sr_RS@latin" turns its modifier
// into "Latn", and a name that is already a tag passes unchanged. "C", "POSIX", the empty name and
// digits yield "".
TEST(PreferredLanguagesTest, LocaleNamesBecomeLanguageTags) {
  const struct {
    const char* name;
    const char* tag;
  } cases[] = {
      {"fr_CA.UTF-8", "fr-CA"},
      {"pt_BR", "pt-BR"},
      {"de", "de"},
      {"en_GB.ISO-8859-1@euro", "en-GB"},
      {"zh_CN.UTF-8", "zh-Hans-CN"},
      {"zh_TW", "zh-Hant-TW"},
      {"zh_HK.Big5-HKSCS", "zh-Hant-HK"},
      {"zh_MO", "zh-Hant-MO"},
      {"zh_SG", "zh-Hans-SG"},
      {"zh", "zh-Hans"},
      {"zh-Hant-HK", "zh-Hant-HK"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"es_419", "es-419"},
      {"fil_PH", "fil-PH"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"1234", ""},
  };
  for (const auto& c : cases) {
    // Streaming the name labels which case failed.
    EXPECT_EQ(platform::LanguageTagFromLocaleName(c.name), c.tag) << c.name;
  }
}

class PreferredLanguagesEnvTest : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  // Each of the four variables is saved and then unset, so a test sees only what it sets itself;
  // TearDown restores the saved values by index, or unsets the ones that were absent.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

// LANGUAGE splits on ":" and skips the empty entry, giving fr_CA, de and fr_CA.UTF-8; LC_ALL's "C"
// is dropped and LANG adds ja_JP.UTF-8. The two fr_CA names stay distinct as names but both become
// "fr-CA", so the tag list keeps only the first.
TEST_F(PreferredLanguagesEnvTest, ListFollowsTheEnvironmentOrderWithoutCAndDuplicates) {
  ::setenv("LANGUAGE", "fr_CA:de::fr_CA.UTF-8", 1);
  ::setenv("LC_ALL", "C", 1);
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(platform::PreferredLocaleNames(),
            (std::vector<std::string>{"fr_CA", "de", "fr_CA.UTF-8", "ja_JP.UTF-8"}));
  EXPECT_EQ(platform::PreferredLanguages(), (std::vector<std::string>{"fr-CA", "de", "ja-JP"}));
}

// With every variable unset the list is empty; "C.UTF-8" and "POSIX" are filtered out already at
// the name level, not only when they become tags.
TEST_F(PreferredLanguagesEnvTest, NothingSetOrOnlyThePortableLocaleNamesNoLanguage) {
  EXPECT_TRUE(platform::PreferredLanguages().empty());
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("LC_MESSAGES", "POSIX", 1);
  EXPECT_TRUE(platform::PreferredLocaleNames().empty());
  EXPECT_TRUE(platform::PreferredLanguages().empty());
}

}  // namespace
