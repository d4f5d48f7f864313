// The strings tables: which table serves a language, fallbacks, and complete translations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>

#include "LocalizedStrings.h"
#include "UxTheme.h"

namespace {

TEST(LocalizedStringsTest, LanguageTagsPickTheirTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"zh_CN.UTF-8", "zh-Hans"}, {"zh-Hans", "zh-Hans"},
      {"zh_SG", "zh-Hans"},       {"zh_TW", "zh-Hant"},
      {"zh-Hant-HK", "zh-Hant"},  {"zh_HK.UTF-8", "zh-Hant"},
      {"pt_BR.UTF-8", "pt"},      {"en_GB", "en"},
      {"de_DE@euro", "de"},       {"", ""},
  };
  for (const auto& [tag, table] : cases) {
    EXPECT_EQ(LocalizedStrings::TableForLanguage(QString::fromLatin1(tag)),
              QString::fromLatin1(table))
        << tag;
  }
}

TEST(LocalizedStringsTest, FirstPreferredLanguageWithATableWinsElseEnglish) {
  const struct {
    QStringList preferred;
    const char* table;
    const char* code;
  } cases[] = {
      {{"uk_UA", "de_DE"}, "de", "uk"},
      {{"pt_BR"}, "en", "pt"},
      {{}, "en", "en"},
      {{"zh_TW.UTF-8"}, "zh-Hant", "zh"},
  };
  for (const auto& c : cases) {
    const LocalizedStrings strings(c.preferred);
    EXPECT_EQ(strings.tableName(), QString::fromLatin1(c.table))
        << c.preferred.join(',').toStdString();
    EXPECT_EQ(strings.languageCode(), QString::fromLatin1(c.code));
  }
  const LocalizedStrings portuguese({QStringLiteral("pt_BR")});
  EXPECT_EQ(portuguese.text(QStringLiteral("BtnText_Retry")), QStringLiteral("Retry"));
  EXPECT_EQ(portuguese.text(QStringLiteral("NoSuchKey")), QStringLiteral("NoSuchKey"));
}

TEST(LocalizedStringsTest, EnvironmentOrderSkipsTheCLocale) {
  const QByteArray saved[] = {qgetenv("LANGUAGE"), qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"),
                              qgetenv("LANG")};
  qputenv("LANGUAGE", QByteArrayLiteral("fr_CA:de"));
  qputenv("LC_ALL", QByteArrayLiteral("C"));
  qunsetenv("LC_MESSAGES");
  qputenv("LANG", QByteArrayLiteral("ja_JP.UTF-8"));
  EXPECT_EQ(LocalizedStrings::PreferredLanguagesFromEnvironment(),
            QStringList({"fr_CA", "de", "ja_JP.UTF-8"}));
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 4; ++i) {
    if (saved[i].isNull()) {
      qunsetenv(names[i]);
    } else {
      qputenv(names[i], saved[i]);
    }
  }
}

TEST(LocalizedStringsTest, EveryTableTranslatesEveryEnglishKeyAndKeepsThePercentPlaceholder) {
  const LocalizedStrings english({QStringLiteral("en")});
  QFile file(QStringLiteral(":/strings/en.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QStringList keys = QJsonDocument::fromJson(file.readAll()).object().keys();
  ASSERT_FALSE(keys.isEmpty());
  const QStringList tables = QDir(QStringLiteral(":/strings")).entryList();
  ASSERT_GE(tables.size(), 2);
  for (const QString& table : tables) {
    QFile tableFile(QStringLiteral(":/strings/") + table);
    ASSERT_TRUE(tableFile.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(tableFile.readAll(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << table.toStdString();
    for (const QString& key : keys) {
      EXPECT_TRUE(object.value(key).isString()) << table.toStdString() << " " << key.toStdString();
    }
    // One integer placeholder, as the confirmation's caller formats it with the percentage.
    const QString hint = object.value(QStringLiteral("CancelDownloadMsgHintText")).toString();
    EXPECT_EQ(hint.count(QStringLiteral("%d")), 1) << table.toStdString();
    EXPECT_EQ(hint.count(QLatin1Char('%')), 3) << table.toStdString();
  }
}

TEST(UxThemeTest, NamedColoursOfThePageExist) {
  for (const char* name : {"ThemeColor", "ThemeColorPressed", "ThemeColorDisabled"}) {
    EXPECT_TRUE(UxTheme::NamedColor(QString::fromLatin1(name)).isValid()) << name;
  }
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
    EXPECT_EQ(sharp.size(), c.size * 2) << c.name;
  }
}

}  // namespace
