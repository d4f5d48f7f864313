// The strings tables: which table serves a language, fallbacks, and complete translations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QRegularExpression>
#include <QSet>

#include <string>

#include "LocalizedStrings.h"
#include "MultiLangItemInfo.h"
#include "UxTheme.h"

namespace {

TEST(LocalizedStringsTest, LanguageTagsPickTheirTable) {
  // Encoding suffixes (".UTF-8") and modifiers ("@euro") are ignored. Chinese chooses a script by
  // region or by explicit script, so TW and HK map to Hant and SG to Hans. "tl" shares the "fil"
  // table, and an empty tag yields an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh-Hans"}, {"zh-Hans", "zh-Hans"},
      {"zh_SG", "zh-Hans"},       {"zh_TW", "zh-Hant"},
      {"zh-Hant-HK", "zh-Hant"},  {"zh_HK.UTF-8", "zh-Hant"},
      {"pt_BR.UTF-8", "pt"},      {"en_GB", "en"},
      {"de_DE@euro", "de"},       {"", ""},
      {"zh-Hant-TW", "zh-Hant"},  {"th_TH.UTF-8", "th"},
      {"fil_PH", "fil"},          {"tl_PH.UTF-8", "fil"},
      {"nb_NO.UTF-8", "nb"},
  };
  for (const auto& [tag, table] : cases) {
    EXPECT_EQ(LocalizedStrings::TableForLanguage(QString::fromLatin1(tag)),
              QString::fromLatin1(table))
        << tag;
  }
}

// Each case gives the preferred languages, the table expected, and the language code expected; the
// code follows the first preference even when that preference has no table.
TEST(LocalizedStringsTest, FirstPreferredLanguageWithATableWinsElseEnglish) {
  const struct {
    QStringList preferred;
    const char* table;
    const char* code;
  } cases[] = {
      {{"uk_UA", "de_DE"}, "de", "uk"}, {{"pt_BR"}, "pt", "pt"}, {{"nb_NO"}, "en", "nb"},
      {{"tl_PH"}, "fil", "fil"},        {{}, "en", "en"},        {{"zh_TW.UTF-8"}, "zh-Hant", "zh"},
  };
  for (const auto& c : cases) {
    const LocalizedStrings strings(c.preferred);
    EXPECT_EQ(strings.tableName(), QString::fromLatin1(c.table))
        << c.preferred.join(',').toStdString();
    EXPECT_EQ(strings.languageCode(), QString::fromLatin1(c.code));
  }
  const LocalizedStrings norwegian({QStringLiteral("nb_NO")});
  // With the English table, Norwegian text is English, and an unknown key comes back as the key
  // itself.
  EXPECT_EQ(norwegian.text(QStringLiteral("BtnText_Retry")), QStringLiteral("Retry"));
  EXPECT_EQ(norwegian.text(QStringLiteral("NoSuchKey")), QStringLiteral("NoSuchKey"));
}

TEST(LocalizedStringsTest, EnvironmentOrderSkipsTheCLocale) {
  const QByteArray saved[] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"),
                              qgetenv("LANG")};
  // LANGUAGE is a colon-separated list. LC_ALL "C" is skipped, and the unset LC_MESSAGES adds
  // nothing, so LANG's value comes last.
  qputenv("LANGUAGE", QByteArrayLiteral("fr_CA:de"));
  qputenv("LC_ALL", QByteArrayLiteral("C"));
  qunsetenv("LC_MESSAGES");
  qputenv("LANG", QByteArrayLiteral("ja_JP.UTF-8"));
  EXPECT_EQ(LocalizedStrings::PreferredLanguagesFromEnvironment(),
            QStringList({"fr_CA", "de", "ja_JP.UTF-8"}));
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 4; ++i) {
    // isNull tells an unset variable apart from an empty one, so each variable is unset or
    // restored to what it was before the test.
    if (saved[i].isNull()) {
      qunsetenv(names[i]);
    } else {
      qputenv(names[i], saved[i]);
    }
  }
}

// Returns an empty object when the resource is missing, which callers treat as the table being
// absent.
QJsonObject TableObject(const QString& table) {
  QFile file(QStringLiteral(":/strings/%1.json").arg(table));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QJsonParseError error;
  QJsonObject object = QJsonDocument::fromJson(file.readAll(), &error).object();
  EXPECT_EQ(error.error, QJsonParseError::NoError) << table.toStdString();
  return object;
}

// "%1", "%2", "%d" and its "%%" escape, in any order: a translation may move them around.
std::string PlaceholdersOf(const QString& text) {
  // Matches sort so that order does not count; "%2 of %1" and "%1 / %2" both give "%1 %2". "%%" is
  // matched as one token.
  static const QRegularExpression kPlaceholder(QStringLiteral("%[%d0-9]"));
  QStringList found;
  for (auto it = kPlaceholder.globalMatch(text); it.hasNext();) found << it.next().captured();
  found.sort();
  return found.join(QLatin1Char(' ')).toStdString();
}

// Four words or more: too long to read the same in another language by chance.
bool IsSentence(const QString& text) {
  // Counts runs of two or more letters, so "Retry" is one word and not a sentence.
  static const QRegularExpression kWord(QStringLiteral("\\p{L}{2,}"));
  int words = 0;
  for (auto it = kWord.globalMatch(text); it.hasNext(); it.next()) ++words;
  return words >= 4;
}

TEST(LocalizedStringsTest, EveryLanguageOfTheBoxHasACompleteTranslatedTable) {
  const QJsonObject english = TableObject(QStringLiteral("en"));
  // The minimum size guards against an empty or unreadable English table making every check below
  // vacuous.
  ASSERT_GE(english.size(), 20);
  QSet<QString> used;
  for (const MultiLangItemInfo& language : MultiLangItemInfo::AllLanguages()) {
    const QString code = language.typeStr();
    SCOPED_TRACE(code.toStdString());
    const QString table = LocalizedStrings::TableForLanguage(code);
    EXPECT_EQ(LocalizedStrings({code}).tableName(), table);
    const QJsonObject object = TableObject(table);
    ASSERT_FALSE(object.isEmpty()) << "no table " << table.toStdString();
    used.insert(table);
    for (auto it = english.constBegin(); it != english.constEnd(); ++it) {
      SCOPED_TRACE(it.key().toStdString());
      const QString source = it->toString();
      const QString text = object.value(it.key()).toString();
      EXPECT_FALSE(text.trimmed().isEmpty());
      EXPECT_EQ(PlaceholdersOf(text), PlaceholdersOf(source)) << text.toStdString();
      // The raw count also catches a lone '%' that the placeholder pattern does not match.
      EXPECT_EQ(text.count(QLatin1Char('%')), source.count(QLatin1Char('%'))) << text.toStdString();
      // Only sentences of four or more words are compared, since short labels can read the same in
      // another language.
      if (table != QLatin1String("en") && IsSentence(source)) {
        EXPECT_NE(text.toStdString(), source.toStdString()) << "left in English";
      }
    }
  }
  // Every table in the resources is one the box can reach.
  QSet<QString> shipped;
  for (const QString& file : QDir(QStringLiteral(":/strings")).entryList()) {
    // chopped(5) strips ".json", so file names compare against the table names the loop collected.
    shipped.insert(file.chopped(5));
  }
  EXPECT_EQ(shipped, used);
}

TEST(UxThemeTest, NamedColoursOfThePageExist) {
  for (const char* name : {"ThemeColor", "ThemeColorPressed", "ThemeColorDisabled"}) {
    EXPECT_TRUE(UxTheme::NamedColor(QString::fromLatin1(name)).isValid()) << name;
  }
  // Besides existing, the main theme colour must have this exact value.
  EXPECT_EQ(UxTheme::NamedColor(QStringLiteral("ThemeColor")), QColor(0, 193, 205));
  EXPECT_FALSE(UxTheme::NamedColor(QStringLiteral("NoSuchColour")).isValid());
}

TEST(UxResourcesTest, ImagesLoadWithTheirSharpVariants) {
  const struct {
    const char* name;
    QSize size;
  } cases[] = {{"default_banner", QSize(640, 360)}, {"lang_selected_icon", QSize(28, 28)}};
  for (const auto& c : cases) {
    const QString base = QStringLiteral(":/images/") + QString::fromLatin1(c.name);
    const QPixmap normal(base + QStringLiteral(".png"));
    const QPixmap sharp(base + QStringLiteral("@2x.png"));
    EXPECT_EQ(normal.size(), c.size) << c.name;
    // Each "@2x" image must be exactly twice the size of its normal one.
    EXPECT_EQ(sharp.size(), c.size * 2) << c.name;
  }
}

}  // namespace
