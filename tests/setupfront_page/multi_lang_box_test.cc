// The language box: the language number rule, the preselection from the user's preferred
// languages, the reports, and the keychain entry written through the stand-in security tool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BorderlessWindow.h"
#include "LocalizedStrings.h"
#include "MainWindowViewDelegateForMultiLangBox.h"
#include "MultiLangBoxController.h"
#include "MultiLangItemView.h"
#include "MultiLangKeychainStore.h"
#include "MultiLangViewController.h"
#include "UxButton.h"
#include "UxOverlayScrollView.h"
#include "UxSheet.h"
#include "gui_test_support.h"
#include "platform/paths.h"
#include "platform/subprocess.h"
#include "support/scoped_temp_dir.h"

namespace {

using setupfront_test::LogCapture;
using setupfront_test::SaveScreenshot;
using setupfront_test::TypeKey;
using setupfront_test::WaitUntil;

// One delegate call as plain data. Fields a call does not use stay empty, false or 0, so the
// defaulted operator== can compare whole recorded sequences; a cancel, for example, is {"cancel",
// empty, false, 0}.
struct Report {
  QString kind;  // "select", "save" or "cancel"
  QString language;
  bool isDefault = false;
  long rank = 0;

  bool operator==(const Report&) const = default;
};

// Lets gtest failure messages print reports as kind(language, isDefault, rank) instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << r.kind.toStdString() << "(" << r.language.toStdString() << ", " << r.isDefault
             << ", " << r.rank << ")";
}

// Keeps every delegate call in the order it was made.
class RecordingBoxDelegate : public MainWindowViewDelegateForMultiLangBox {
 public:
  void reportItemSelect(const QString& language, long rank) override {
    reports.push_back({QStringLiteral("select"), language, false, rank});
  }
  void reportSave(const QString& language, bool is_default, long rank) override {
    reports.push_back({QStringLiteral("save"), language, is_default, rank});
  }
  void reportCancel() override { reports.push_back({QStringLiteral("cancel"), {}, false, 0}); }

  std::vector<Report> reports;
};

// Builders that match what RecordingBoxDelegate pushes; a select always has isDefault false.
Report Select(const char* language, long rank) { return {"select", language, false, rank}; }
Report Save(const char* language, bool isDefault, long rank) {
  return {"save", language, isDefault, rank};
}
Report Cancel() { return {"cancel", {}, false, 0}; }

// Runs the stand-in keychain tool the way a reader of the entry would.
platform::ProcessResult Security(std::vector<std::string> arguments) {
  // The tool path from platform::ResolveTool goes first, as the program to run. The vector is
  // taken by value, so the caller's list is left unchanged. Output is captured so that
  // StoredLanguage can read the value printed by -w.
  arguments.insert(arguments.begin(), platform::ResolveTool("/usr/bin/security"));
  platform::ProcessOptions options;
  options.capture_output = true;
  return platform::RunProcess(arguments, options);
}

// Looks up service QuorlenInstaller and account installer_cur_lan; -w prints just the stored
// value. A failed run, such as no entry, gives nullopt. Trailing newlines are stripped, so a
// printed "8\n" compares equal to "8".
std::optional<std::string> StoredLanguage() {
  const platform::ProcessResult found = Security(
      {"find-generic-password", "-s", "QuorlenInstaller", "-a", "installer_cur_lan", "-w"});
  if (!found.succeeded()) return std::nullopt;
  std::string value = found.output;
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// Each test gets its own keychain store and locale environment, and gives the old ones back.
class MultiLangBoxTest : public ::testing::Test {
 protected:
  // saved_ is indexed in parallel with this array, so their orders must match.
  static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG",
                                               "FETCHKIT_KEYCHAIN_FILE"};

  // Saves all five variables and then unsets them, so only SetUserLanguage decides the user's
  // language. The keychain file lives in this test's temp dir, so every test starts with no entry.
  void SetUp() override {
    for (const char* name : kVariables) saved_.push_back(qgetenv(name));
    for (const char* name : kVariables) qunsetenv(name);
    qputenv("FETCHKIT_KEYCHAIN_FILE", QByteArray::fromStdString(dir_.Join("keychain")));
    LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")});
  }
  // A null saved value is treated as a variable that was unset before, so it is unset again rather
  // than set to empty.
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i].isNull()) {
        qunsetenv(kVariables[i]);
      } else {
        qputenv(kVariables[i], saved_[i]);
      }
    }
    LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")});
  }

  // Only LANGUAGE is set; SetUp has already cleared the other locale variables.
  static void SetUserLanguage(const char* locale) { qputenv("LANGUAGE", locale); }

  // The parent window for the sheets. It uses EXPECT because a function that returns a value
  // cannot use ASSERT.
  std::unique_ptr<QWidget> MainWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(800, 500);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  testing_support::ScopedTempDir dir_;
  RecordingBoxDelegate delegate_;

 private:
  std::vector<QByteArray> saved_;
};

// Maps a preferred-language tag to its number. "fr-CA" gives 8, "zh-Hant-HK" shares 2 with
// "zh-Hant-TW", "de_AT" with an underscore still gives 4, and "uk" and the empty string give 0.
TEST(MultiLangRuleTest, LanguageNumberFromAPreferredLanguage) {
  const struct {
    const char* language;
    long type;
  } cases[] = {
      {"fr-CA", 8},
      {"pt-BR", 19},
      {"zh-Hant-HK", 2},
      {"uk", 0},
      {"en-GB", 0},
      {"zh-Hans-CN", 1},
      {"zh-Hant-TW", 2},
      {"fil-PH", 6},
      {"fi-FI", 12},
      {"de_AT", 4},
      {"es-419", 3},
      {"ko-KR", 17},
      {"", 0},
      // Regions are written in capitals, so they never match a language.
      {"sv-FI", 28},
      {"ca-ES", 0},
      {"sr-Latn-RO", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiLangViewController::getLanguageType(QString::fromLatin1(c.language)), c.type)
        << c.language;
  }
}

// A round trip over all 25 rows: each row's typeStr must map back to its own type. Row numbers and
// types differ, as row 17 having type 19 shows.
TEST(MultiLangRuleTest, EveryListedLanguageMapsBackToItsOwnRow) {
  const QList<MultiLangItemInfo>& items = MultiLangItemInfo::AllLanguages();
  ASSERT_EQ(items.size(), 25);
  for (const MultiLangItemInfo& item : items) {
    EXPECT_EQ(MultiLangViewController::getLanguageType(item.typeStr()), item.type())
        << item.typeStr().toStdString();
  }
  EXPECT_EQ(items.at(0).languageStr(), QStringLiteral("简体中文"));
  EXPECT_EQ(items.at(7).typeStr(), QStringLiteral("fr"));
  EXPECT_EQ(items.at(17).type(), 19);
  EXPECT_EQ(items.at(24).typeStr(), QStringLiteral("vi"));
}

// A fresh view with no preset language reports exactly one select at construction. Its rank is the
// row plus one: pt_BR preselects row 17 and reports 18. uk_UA and the empty locale both fall to
// row 4, "en".
TEST_F(MultiLangBoxTest, PreselectsTheUsersLanguageAndReportsThatOneSelection) {
  const struct {
    const char* locale;
    long row;
    Report report;
  } cases[] = {
      {"fr_CA.UTF-8", 7, Select("fr", 8)},
      {"pt_BR", 17, Select("pt", 18)},
      {"zh_HK", 1, Select("zh-Hant-TW", 2)},
      {"uk_UA", 4, Select("en", 5)},
      {"", 4, Select("en", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    SetUserLanguage(c.locale);
    RecordingBoxDelegate delegate;
    MultiLangViewController view(&delegate, QString());
    EXPECT_EQ(view.selectedRow(), c.row);
    EXPECT_EQ(delegate.reports, std::vector<Report>{c.report});
    for (long row = 0; row < view.numberOfRows(); ++row) {
      EXPECT_EQ(view.itemView(row)->isSelected(), row == c.row) << row;
      // isVisibleTo is used because this view is never shown, so isVisible would be false for
      // every row.
      EXPECT_EQ(view.itemView(row)->icon()->isVisibleTo(view.itemView(row)), row == c.row);
    }
  }
}

// The second click on the same row adds no report, so only the preselection (18) and German (row
// 8, rank 9) are recorded.
TEST_F(MultiLangBoxTest, ChoosingARowMovesTheMarkAndReportsOnlyRealChanges) {
  SetUserLanguage("pt_BR");
  MultiLangViewController view(&delegate_, QString());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QTest::mouseClick(view.itemView(8), Qt::LeftButton);
  QTest::mouseClick(view.itemView(8), Qt::LeftButton);
  EXPECT_EQ(view.selectedRow(), 8);
  EXPECT_FALSE(view.itemView(17)->isSelected());
  EXPECT_TRUE(view.itemView(8)->isSelected());
  EXPECT_EQ(delegate_.reports, (std::vector<Report>{Select("pt", 18), Select("de", 9)}));
}

// The stored value is the language type, not the row or the rank: French stores 8, and German on
// row 8 with rank 9 stores 4. isDefault is true only when the saved choice is the preselected row.
TEST_F(MultiLangBoxTest, SaveStoresTheChoiceReportsItAndEndsTheSheetWithOne) {
  const struct {
    const char* locale;
    long chooseRow;  // -1 keeps the preselection
    const char* stored;
    std::vector<Report> reports;
  } cases[] = {
      {"fr_CA.UTF-8", -1, "8", {Select("fr", 8), Save("fr", true, 8)}},
      {"pt_BR", 8, "4", {Select("pt", 18), Select("de", 9), Save("de", false, 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    SetUserLanguage(c.locale);
    // Each case gets a fresh window, delegate and box, so its report list starts empty.
    auto main = MainWindow();
    RecordingBoxDelegate delegate;
    MultiLangBoxController box(&delegate);
    box.setAppPath(QString::fromStdString(dir_.Join("Quorlen.app")));
    std::optional<int> result;
    // The optional stays empty unless the sheet's end callback runs.
    ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [&](int code) { result = code; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.window()));
    MultiLangViewController* view = box.multiLangViewController();
    if (c.chooseRow >= 0) QTest::mouseClick(view->itemView(c.chooseRow), Qt::LeftButton);

    // Created just before the click, so only the save path's log lines are seen.
    LogCapture log;
    QTest::mouseClick(view->btnSave(), Qt::LeftButton);
    EXPECT_EQ(result, std::optional<int>(MultiLangBoxController::kSaveResult));
    EXPECT_EQ(delegate.reports, c.reports);
    EXPECT_EQ(StoredLanguage(), std::optional<std::string>(c.stored));
    EXPECT_TRUE(log.contains(QStringLiteral("[downloader] multi language box save btn.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Added password item successfully.")));
    EXPECT_FALSE(box.window()->isVisible());
  }
}

// Although Japanese (rank 14) was chosen, cancel stores 8, the preselected French type. It adds a
// cancel report and no save.
TEST_F(MultiLangBoxTest, CancelStoresTheDefaultAndReportsOnlyTheCancel) {
  SetUserLanguage("fr_CA.UTF-8");
  auto main = MainWindow();
  MultiLangBoxController box(&delegate_);
  std::optional<int> result;
  ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [&](int code) { result = code; }));
  MultiLangViewController* view = box.multiLangViewController();
  QTest::mouseClick(view->itemView(13), Qt::LeftButton);  // 日本語

  LogCapture log;
  QTest::mouseClick(view->btnCancel(), Qt::LeftButton);
  EXPECT_EQ(result, std::optional<int>(MultiLangBoxController::kCancelResult));
  EXPECT_EQ(delegate_.reports, (std::vector<Report>{Select("fr", 8), Select("ja", 14), Cancel()}));
  EXPECT_EQ(StoredLanguage(), std::optional<std::string>("8"));
  EXPECT_TRUE(log.contains(QStringLiteral("[downloader] multi language box cancel btn.")));
}

TEST_F(MultiLangBoxTest, AnExistingEntryIsReplacedAndAnOddAppPathStaysOneArgument) {
  // Seeds an entry of 99, so Store must find it, delete it and write 22.
  ASSERT_TRUE(Security({"add-generic-password", "-a", "installer_cur_lan", "-s", "QuorlenInstaller",
                        "-w", "99"})
                  .succeeded());
  {
    LogCapture log;
    // Quotes, spaces and a semicolon would break a command line; as an argument they are text.
    const QString oddPath = QString::fromStdString(dir_.Join("My \"Apps\"; touch pwned/Q.app"));
    // Besides replacing the entry, the call must leave no pwned entry in dir_, which the path's
    // text after the semicolon would otherwise name.
    EXPECT_TRUE(MultiLangKeychainStore::Store(22, oddPath));
    EXPECT_TRUE(log.contains(QStringLiteral("find keychain exist, need delete.")));
    EXPECT_FALSE(log.contains(QStringLiteral("No keychain exist.")));
    EXPECT_EQ(StoredLanguage(), std::optional<std::string>("22"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Join("pwned")));
  }
  // With the entry removed, the second Store takes the path for no existing entry, and an empty
  // app path is accepted.
  ASSERT_TRUE(
      Security({"delete-generic-password", "-s", "QuorlenInstaller", "-a", "installer_cur_lan"})
          .succeeded());
  LogCapture log;
  EXPECT_TRUE(MultiLangKeychainStore::Store(3, QString()));
  EXPECT_TRUE(log.contains(QStringLiteral("No keychain exist.")));
  EXPECT_TRUE(log.contains(QStringLiteral("Added password item successfully.")));
  EXPECT_EQ(StoredLanguage(), std::optional<std::string>("3"));
}

TEST_F(MultiLangBoxTest, AFailingToolIsLoggedAndTheSheetStillEnds) {
  // A store file that cannot be created: its folder is a plain file.
  ASSERT_TRUE(Security({"add-generic-password", "-a", "x", "-s", "y", "-w", "1"}).succeeded());
  qputenv("FETCHKIT_KEYCHAIN_FILE", QByteArray::fromStdString(dir_.Join("keychain/inner")));
  SetUserLanguage("de_DE.UTF-8");
  auto main = MainWindow();
  MultiLangBoxController box(&delegate_);
  std::optional<int> result;
  ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [&](int code) { result = code; }));
  LogCapture log;
  QTest::mouseClick(box.multiLangViewController()->btnSave(), Qt::LeftButton);
  EXPECT_TRUE(log.contains(QStringLiteral("Error adding password item.")));
  EXPECT_EQ(result, std::optional<int>(MultiLangBoxController::kSaveResult));
  // Even with the tool failing, the reports and the save result are the same as on success.
  EXPECT_EQ(delegate_.reports, (std::vector<Report>{Select("de", 9), Save("de", true, 9)}));
}

// The row is on screen from top to bottom.
bool FullyInSight(MultiLangItemView* row) {
  // A row cut off at the top or bottom of the scroll view has a smaller visible height.
  return row->visibleRegion().boundingRect().height() == MultiLangItemView::kHeight;
}

TEST_F(MultiLangBoxTest, ListKeysMoveTheSelectionAndKeepItInSight) {
  const struct {
    const char* name;
    std::vector<Qt::Key> keys;
    long row;
  } cases[] = {
      {"down", {Qt::Key_Down}, 18},
      {"up twice", {Qt::Key_Up, Qt::Key_Up}, 15},
      {"home", {Qt::Key_Home}, 0},
      {"end", {Qt::Key_End}, 24},
      {"page up", {Qt::Key_PageUp}, 8},
      {"page down stops at the last row", {Qt::Key_PageDown}, 24},
      {"up at the top stays", {Qt::Key_Home, Qt::Key_Up}, 0},
      {"down at the bottom stays", {Qt::Key_End, Qt::Key_Down}, 24},
      // From a button the vertical keys still mean the list.
      {"down from the cancel button", {Qt::Key_Tab, Qt::Key_Down}, 18},
  };
  // Starting from row 17: Down gives 18, Up twice gives 15, and Page Up gives 8, a page of 9 rows.
  // Page Down would reach 26 and stops at 24, the last of the 25 rows.
  SetUserLanguage("pt_BR");  // row 17
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh box per case, so each one starts at row 17 with the focus on the list.
    auto main = MainWindow();
    MultiLangBoxController box(&delegate_);
    ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [](int) {}));
    ASSERT_TRUE(setupfront_test::WaitForActive(box.window()));
    MultiLangViewController* view = box.multiLangViewController();
    ASSERT_TRUE(view->scrollView()->hasFocus());
    for (Qt::Key key : c.keys) TypeKey(box.window(), key);
    EXPECT_EQ(view->selectedRow(), c.row);
    EXPECT_TRUE(view->itemView(c.row)->isSelected());
    // Waited on because scrolling the row into sight is applied later.
    EXPECT_TRUE(WaitUntil([&] { return FullyInSight(view->itemView(c.row)); }));
    UxSheet::End(box.window(), 0);
  }
}

TEST_F(MultiLangBoxTest, ReturnSavesTheChoiceAndEscapeKeepsTheDefault) {
  const struct {
    Qt::Key key;
    int result;
    const char* stored;
  } cases[] = {
      {Qt::Key_Return, MultiLangBoxController::kSaveResult, "4"},
      {Qt::Key_Enter, MultiLangBoxController::kSaveResult, "4"},
      {Qt::Key_Escape, MultiLangBoxController::kCancelResult, "19"},
  };
  SetUserLanguage("pt_BR");  // row 17, Portuguese, 19
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto main = MainWindow();
    MultiLangBoxController box(&delegate_);
    std::optional<int> result;
    ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [&](int code) { result = code; }));
    ASSERT_TRUE(setupfront_test::WaitForActive(box.window()));
    // Moves to German without a click. Return and Enter save its type 4, while Escape acts as
    // cancel and stores the preselected Portuguese type 19.
    box.multiLangViewController()->selectRow(8);  // Deutsch, 4
    TypeKey(box.window(), c.key);
    EXPECT_EQ(result, std::optional<int>(c.result));
    EXPECT_EQ(StoredLanguage(), std::optional<std::string>(c.stored));
    EXPECT_FALSE(box.window()->isVisible());
  }
}

TEST_F(MultiLangBoxTest, TabShowsTheRingOnTheListAndTheButtonsInTurn) {
  auto main = MainWindow();
  MultiLangBoxController box(&delegate_);
  ASSERT_TRUE(UxSheet::Begin(main.get(), box.window(), [](int) {}));
  ASSERT_TRUE(setupfront_test::WaitForActive(box.window()));
  MultiLangViewController* view = box.multiLangViewController();
  // Focused for the arrow keys, but with no ring until the keyboard moves the focus.
  EXPECT_TRUE(view->scrollView()->hasFocus());
  EXPECT_FALSE(view->listFocusRingVisible());
  // The Tab order runs list, Cancel, Save, then back to the list, and only the current target
  // shows a ring.
  TypeKey(box.window(), Qt::Key_Tab);
  EXPECT_TRUE(view->btnCancel()->focusRingVisible());
  TypeKey(box.window(), Qt::Key_Tab);
  EXPECT_TRUE(view->btnSave()->focusRingVisible());
  EXPECT_FALSE(view->btnCancel()->focusRingVisible());
  TypeKey(box.window(), Qt::Key_Tab);
  EXPECT_TRUE(view->listFocusRingVisible());
  SaveScreenshot(box.window()->grab().toImage(), QStringLiteral("language_box_focus_ring"));
  // A click on a row puts the focus on the list the mouse's way: no ring.
  TypeKey(box.window(), Qt::Key_Tab);
  QTest::mouseClick(view->itemView(3), Qt::LeftButton);
  EXPECT_TRUE(view->scrollView()->hasFocus());
  EXPECT_FALSE(view->listFocusRingVisible());
  UxSheet::End(box.window(), 0);
}

TEST_F(MultiLangBoxTest, ScreenshotsInEnglishAndChinese) {
  const struct {
    const char* uiLanguage;
    const char* userLanguage;
    const char* name;
  } cases[] = {
      {"en_US", "en_US.UTF-8", "language_box_en"},
      {"zh_CN.UTF-8", "zh_CN.UTF-8", "language_box_zh-Hans"},
      {"en_US", "vi_VN", "language_box_scrolled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalizedStrings::SetPreferredLanguages({QString::fromLatin1(c.uiLanguage)});
    SetUserLanguage(c.userLanguage);
    MultiLangBoxController box(&delegate_);
    box.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.window()));
    MultiLangViewController* view = box.multiLangViewController();
    MultiLangItemView* selected = view->itemView(view->selectedRow());
    // The preselected row is scrolled into sight once the box is on screen.
    ASSERT_TRUE(setupfront_test::WaitUntil([&] {
      return !selected->visibleRegion().isEmpty() &&
             selected->visibleRegion().boundingRect().height() == MultiLangItemView::kHeight;
    }));
    // Compared through UxLocalized, so the check holds in both interface languages.
    EXPECT_EQ(view->btnSave()->text(), UxLocalized(QStringLiteral("BtnText_Save")));
    SaveScreenshot(box.window()->grab().toImage(), QString::fromLatin1(c.name));
  }
}

}  // namespace
