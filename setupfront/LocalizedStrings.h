#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The window's texts by key, in the user's language.
//
// Each language has a strings table in the resources (":/strings/<table>.json", one JSON object
// of key to text). The first preferred language that has a table is used; a key missing from it
// falls back to the English table, and a key missing there too shows as the key itself, so a
// forgotten translation is visible but never blank.
//
// Created and used on the GUI thread.
class LocalizedStrings {
 public:
  explicit LocalizedStrings(const QStringList& preferredLanguages);

  // The table for the process, made from the environment on first use.
  static const LocalizedStrings& Shared();
  // Replaces the process's table, e.g. when the user's language is known from elsewhere.
  static void SetPreferredLanguages(const QStringList& preferredLanguages);

  QString text(const QString& key) const;
  // Name of the table in use ("en", "zh-Hans", ...).
  const QString& tableName() const { return table_; }
  // Language code of the current locale ("en", "ru", "zh", ...), for per-language layout tweaks.
  const QString& languageCode() const { return languageCode_; }

  // LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES and LANG, in that order, without the
  // "C" and "POSIX" locales.
  static QStringList PreferredLanguagesFromEnvironment();
  // The table that serves a language tag: "zh_CN.UTF-8" and "zh-Hans" give "zh-Hans",
  // "zh_TW" and "zh-Hant-HK" give "zh-Hant", "pt_BR.UTF-8" gives "pt", "fil_PH" and "tl_PH"
  // give "fil". A language without a table still gets its name ("nb_NO" gives "nb"); the
  // constructor then moves on to the next preferred language.
  static QString TableForLanguage(const QString& tag);
  // The primary language subtag of a tag in lower case: "pt_BR.UTF-8" gives "pt", "tl_PH"
  // gives "fil".
  static QString LanguageCodeOf(const QString& tag);

 private:
  QString table_;
  QString languageCode_;
  QJsonObject strings_;
  QJsonObject english_;
};

// The text for `key` from the process's table.
QString UxLocalized(const QString& key);
