/*
 * Loads the window's texts from JSON tables compiled into the Qt resources and keeps one
 * process-wide instance of them. The constructor turns each preferred locale name into a table
 * name, takes the first one whose resource exists, and loads English once so that text() can fall
 * back to it key by key. Shared() builds that instance on first use from the environment;
 * SetPreferredLanguages() replaces it, and every later UxLocalized() call reads the replacement.
 */
#include "LocalizedStrings.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <memory>
#include <string>

#include "platform/preferred_languages.h"

namespace {

const QString kEnglish = QStringLiteral("en");

QString TablePath(const QString& table) { return QStringLiteral(":/strings/%1.json").arg(table); }

QJsonObject LoadTable(const QString& table) {
  QFile file(TablePath(table));
  // A resource that cannot be opened gives an empty object, and so does a file that is not a JSON
  // object. Each key then comes from English, or shows as the key itself.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// "pt_BR.UTF-8@euro" -> ["pt", "br"]
QStringList Subtags(const QString& tag) {
  // The codeset after '.' and the modifier after '@' are cut off before splitting. Because of
  // SkipEmptyParts, a tag such as "" or "-" gives an empty list, which both callers treat as no
  // language.
  QString bare = tag.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  return bare.toLower().split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
}

// The tables know Filipino as "fil"; glibc also names it by the Tagalog code ("tl_PH").
QString CanonicalLanguage(const QString& code) {
  return code == QLatin1String("tl") ? QStringLiteral("fil") : code;
}

// The function-local static is the one slot that Shared() and SetPreferredLanguages() both use.
// Replacing it destroys the old object, so a reference from Shared() only lasts until the next
// SetPreferredLanguages().
std::unique_ptr<LocalizedStrings>& SharedSlot() {
  static std::unique_ptr<LocalizedStrings> shared;
  return shared;
}

}  // namespace

// languageCode_ follows the first preferred language even when no table serves it. For example,
// ["nb_NO", "de_DE"] gives the code "nb" and, if a "de" table exists, the table "de".
LocalizedStrings::LocalizedStrings(const QStringList& preferredLanguages)
    : table_(kEnglish), languageCode_(kEnglish), english_(LoadTable(kEnglish)) {
  if (!preferredLanguages.isEmpty()) {
    const QString code = LanguageCodeOf(preferredLanguages.first());
    if (!code.isEmpty()) languageCode_ = code;
  }
  for (const QString& language : preferredLanguages) {
    const QString table = TableForLanguage(language);
    // Existence is checked before loading, so a language without a resource moves the loop on to
    // the next preferred one instead of ending up with an empty table.
    if (table.isEmpty() || !QFile::exists(TablePath(table))) continue;
    table_ = table;
    // The English object is already loaded, so it is reused rather than read a second time.
    strings_ = table == kEnglish ? english_ : LoadTable(table);
    return;
  }
  // This is reached with an empty list or when no preferred language has a table.
  strings_ = english_;
}

const LocalizedStrings& LocalizedStrings::Shared() {
  auto& shared = SharedSlot();
  if (!shared) shared = std::make_unique<LocalizedStrings>(PreferredLanguagesFromEnvironment());
  return *shared;
}

void LocalizedStrings::SetPreferredLanguages(const QStringList& preferredLanguages) {
  SharedSlot() = std::make_unique<LocalizedStrings>(preferredLanguages);
}

QString LocalizedStrings::text(const QString& key) const {
  // A value that is not a string, such as a number or an object, counts as missing and falls
  // through to English.
  if (auto it = strings_.constFind(key); it != strings_.constEnd() && it->isString()) {
    return it->toString();
  }
  if (auto it = english_.constFind(key); it != english_.constEnd() && it->isString()) {
    return it->toString();
  }
  return key;
}

QStringList LocalizedStrings::PreferredLanguagesFromEnvironment() {
  QStringList languages;
  for (const std::string& name : platform::PreferredLocaleNames()) {
    languages << QString::fromStdString(name);
  }
  return languages;
}

QString LocalizedStrings::TableForLanguage(const QString& tag) {
  const QStringList parts = Subtags(tag);
  if (parts.isEmpty()) return {};
  if (parts.first() != QLatin1String("zh")) return CanonicalLanguage(parts.first());
  static const QStringList kTraditional = {QStringLiteral("hant"), QStringLiteral("tw"),
                                           QStringLiteral("hk"), QStringLiteral("mo")};
  // Any later subtag marks the language as Traditional. "zh-Hant-HK" splits into zh, hant, hk and
  // gives "zh-Hant"; "zh_SG" and a bare "zh" give "zh-Hans".
  for (const QString& part : parts.mid(1)) {
    if (kTraditional.contains(part)) return QStringLiteral("zh-Hant");
  }
  return QStringLiteral("zh-Hans");
}

QString LocalizedStrings::LanguageCodeOf(const QString& tag) {
  const QStringList parts = Subtags(tag);
  return parts.isEmpty() ? QString() : CanonicalLanguage(parts.first());
}

QString UxLocalized(const QString& key) { return LocalizedStrings::Shared().text(key); }
