#pragma once

#include <QString>

// What the language box tells the main view controller. Called on the GUI thread; the
// implementation outlives the box's use of it.
//
// `language` is the entry's language code ("fr", "zh-Hant-TW", ...); `rank` is the entry's
// 1-based position in the list.
class MainWindowViewDelegateForMultiLangBox {
 public:
  virtual ~MainWindowViewDelegateForMultiLangBox() = default;

  // A row became the selected one (also the preselected row when the box opens).
  virtual void reportItemSelect(const QString& language, long rank) = 0;
  // Save was pressed; `is_default` tells whether the saved language is the one preselected
  // from the user's preferred languages. Sent before the choice is stored.
  virtual void reportSave(const QString& language, bool is_default, long rank) = 0;
  // Cancel was pressed. Sent before the default language is stored.
  virtual void reportCancel() = 0;
};
