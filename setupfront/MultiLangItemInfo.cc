/*
 * Holds the fixed language list the box shows: each entry pairs the name written in its own
 * language with the number stored in the keychain and the code reported to the delegate.
 * AllLanguages builds the list once and returns the same object afterwards; the box adds one row
 * per entry in this order, so list position is screen position and rank 1 is the first entry.
 */
#include "MultiLangItemInfo.h"

#include <utility>

// The strings are taken by value and moved in, so callers passing temporaries avoid a second copy.
MultiLangItemInfo::MultiLangItemInfo(QString languageStr, long type, QString typeStr)
    : languageStr_(std::move(languageStr)), type_(type), typeStr_(std::move(typeStr)) {}

// Each number here must also come out of MultiLangViewController::getLanguageType, or that
// language can never be preselected; the two tables hold the same 25 numbers. The function-local
// static is initialized once, even with concurrent first calls, and the reference stays valid
// until exit.
const QList<MultiLangItemInfo>& MultiLangItemInfo::AllLanguages() {
  // The numbers are what the target application reads back; they are not positions.
  static const QList<MultiLangItemInfo> kLanguages = {
      {QStringLiteral("简体中文"), 1, QStringLiteral("zh-Hans")},
      {QStringLiteral("繁體中文"), 2, QStringLiteral("zh-Hant-TW")},
      {QStringLiteral("Čeština"), 11, QStringLiteral("cs")},
      {QStringLiteral("Nederlands"), 25, QStringLiteral("nl")},
      {QStringLiteral("English"), 0, QStringLiteral("en")},
      {QStringLiteral("Filipino"), 6, QStringLiteral("fil")},
      {QStringLiteral("Suomi"), 12, QStringLiteral("fi")},
      {QStringLiteral("Français"), 8, QStringLiteral("fr")},
      {QStringLiteral("Deutsch"), 4, QStringLiteral("de")},
      {QStringLiteral("Ελληνικά"), 5, QStringLiteral("el")},
      {QStringLiteral("Magyar"), 14, QStringLiteral("hu")},
      {QStringLiteral("Bahasa Indonesia"), 9, QStringLiteral("id")},
      {QStringLiteral("Italiano"), 7, QStringLiteral("it")},
      {QStringLiteral("日本語"), 15, QStringLiteral("ja")},
      {QStringLiteral("한국어"), 17, QStringLiteral("ko")},
      {QStringLiteral("Melayu"), 21, QStringLiteral("ms")},
      // Polish by its own name; the list shows every language that way.
      {QStringLiteral("Polski"), 26, QStringLiteral("pl")},
      {QStringLiteral("Português"), 19, QStringLiteral("pt")},
      {QStringLiteral("Română"), 27, QStringLiteral("ro")},
      {QStringLiteral("Русский"), 22, QStringLiteral("ru")},
      {QStringLiteral("Español"), 3, QStringLiteral("es")},
      {QStringLiteral("Svenska"), 28, QStringLiteral("sv")},
      {QStringLiteral("ไทย"), 18, QStringLiteral("th")},
      {QStringLiteral("Türkçe"), 23, QStringLiteral("tr")},
      {QStringLiteral("Tiếng Việt"), 20, QStringLiteral("vi")},
  };
  return kLanguages;
}
