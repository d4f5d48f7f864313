#pragma once

#include <QList>
#include <QString>

// One entry of the language box: the name shown in the list (in its own language), the
// number stored in the keychain for the target application, and the language code reported
// for analytics.
//
// A plain value; any thread.
class MultiLangItemInfo {
 public:
  MultiLangItemInfo(QString languageStr, long type, QString typeStr);

  const QString& languageStr() const { return languageStr_; }
  long type() const { return type_; }
  const QString& typeStr() const { return typeStr_; }

  // The 25 languages the target application offers, in the order the box lists them.
  static const QList<MultiLangItemInfo>& AllLanguages();

 private:
  QString languageStr_;
  long type_;
  QString typeStr_;
};
