// The confirmation sheet and the already-installed box: results of their buttons, sheets,
// texts and per-language fonts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>

#include <memory>
#include <optional>

#include "BorderlessWindow.h"
#include "LocalizedStrings.h"
#include "MsgBoxController.h"
#include "MsgBoxViewController.h"
#include "UxButton.h"
#include "UxDialogViewController.h"
#include "UxFakeNSAlertController.h"
#include "UxFakeNSAlertViewController.h"
#include "UxSheet.h"
#include "gui_test_support.h"

namespace {

using setupfront_test::LogCapture;
using setupfront_test::SaveScreenshot;
using setupfront_test::TypeKey;
using setupfront_test::WaitUntil;

// Every test starts from English and leaves it so.
class DialogTest : public ::testing::Test {
 protected:
  // Resetting in TearDown as well means a test that switches language cannot leak it into the next
  // test, even when an ASSERT ended it early.
  void SetUp() override { LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")}); }
  void TearDown() override { LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")}); }

  // The parent for sheets, shown and exposed before any sheet is begun on it.
  static std::unique_ptr<QWidget> MainWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(720, 480);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }
};

// Which dialog to make, the button's object name, the result code that button must end the sheet
// with, and the log line it must write.
struct ButtonCase {
  const char* dialog;
  const char* field;
  int result;
  const char* logLine;
};

// "alert" gives UxFakeNSAlertController; any other text gives MsgBoxController.
std::unique_ptr<UxDialogController> MakeDialog(const QString& kind) {
  if (kind == QLatin1String("alert")) return std::make_unique<UxFakeNSAlertController>();
  return std::make_unique<MsgBoxController>();
}

// Searches the window's descendants by object name; returns null when no child has that name.
UxButton* ButtonOf(UxDialogController& dialog, const QString& field) {
  return dialog.window()->findChild<UxButton*>(field);
}

TEST_F(DialogTest, EachSheetButtonEndsTheSheetWithItsResult) {
  // Alert results are continue 1 and cancel 2. Message-box results are install 1, open 2 and
  // cancel 3.
  const ButtonCase cases[] = {
      {"alert", "btnContinue", 1, "[downloader] nsalrt install."},
      {"alert", "btnCancel", 2, "[downloader] nsalrt cancel."},
      {"msgbox", "btnInstall", 1, "[downloader] msgbox install."},
      {"msgbox", "btnOpen", 2, "[downloader] msgbox launch."},
      {"msgbox", "btnCancel", 3, "[downloader] msgbox cancel."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + c.field);
    auto main = MainWindow();
    auto dialog = MakeDialog(QString::fromLatin1(c.dialog));
    std::optional<int> result;
    // Begin reports whether the sheet attached. The callback receives the result code when the
    // sheet ends.
    ASSERT_TRUE(UxSheet::Begin(main.get(), dialog->window(), [&](int code) { result = code; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    EXPECT_EQ(UxSheet::ParentOf(dialog->window()), main.get());
    EXPECT_EQ(dialog->window()->windowModality(), Qt::WindowModal);

    // Started after Begin, so the lines checked come from the click.
    LogCapture log;
    UxButton* button = ButtonOf(*dialog, QString::fromLatin1(c.field));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);

    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(log.contains(QString::fromLatin1(c.logLine)));
    // Ending the sheet both hides the dialog and detaches it from its parent.
    EXPECT_FALSE(dialog->window()->isVisible());
    EXPECT_EQ(UxSheet::ParentOf(dialog->window()), nullptr);
  }
}

// The first UxDialogViewController found under the dialog window.
UxDialogViewController* PanelOf(UxDialogController& dialog) {
  return dialog.window()->findChild<UxDialogViewController*>();
}

struct KeyCase {
  const char* dialog;
  int tabs;  // Tab presses before the key
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  const char* pressed;  // the button the key ends up pressing
  int result;
};

// Each case presses Tab a number of times from the default button, then presses one key. It checks
// the result and, through the log lines, which button was pressed.
TEST_F(DialogTest, ReturnPressesTheDefaultEscapeTheCancelAndSpaceTheFocusedButton) {
  // Tab goes through the row as it reads, left to right, from the default at its right end.
  const KeyCase cases[] = {
      {"alert", 0, Qt::Key_Return, Qt::NoModifier, "btnContinue", 1},
      {"alert", 0, Qt::Key_Enter, Qt::KeypadModifier, "btnContinue", 1},
      // Escape keeps the download, wherever the ring is: only a deliberate press cancels it.
      {"alert", 0, Qt::Key_Escape, Qt::NoModifier, "btnContinue", 1},
      {"alert", 0, Qt::Key_Space, Qt::NoModifier, "btnContinue", 1},
      {"alert", 1, Qt::Key_Space, Qt::NoModifier, "btnCancel", 2},
      {"alert", 1, Qt::Key_Return, Qt::NoModifier, "btnCancel", 2},
      {"alert", 1, Qt::Key_Escape, Qt::NoModifier, "btnContinue", 1},
      {"msgbox", 0, Qt::Key_Return, Qt::NoModifier, "btnInstall", 1},
      {"msgbox", 0, Qt::Key_Escape, Qt::NoModifier, "btnCancel", 3},
      // Return presses the button the ring is on, as Space does.
      {"msgbox", 2, Qt::Key_Return, Qt::NoModifier, "btnOpen", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialog) + " " + std::to_string(c.tabs) + " tabs, key " +
                 std::to_string(c.key));
    auto main = MainWindow();
    auto dialog = MakeDialog(QString::fromLatin1(c.dialog));
    std::optional<int> result;
    ASSERT_TRUE(UxSheet::Begin(main.get(), dialog->window(), [&](int code) { result = code; }));
    // Active, not just exposed, so the keys and the application's focus widget belong to the
    // sheet.
    ASSERT_TRUE(setupfront_test::WaitForActive(dialog->window()));
    // The default button has the focus, without a ring: nobody used the keyboard yet.
    UxButton* focused = qobject_cast<UxButton*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, PanelOf(*dialog)->buttonWithRole(UxDialogViewController::Role::kDefault));
    EXPECT_FALSE(focused->focusRingVisible());

    // Sent to the dialog window, so Tab follows the window's own focus chain.
    for (int i = 0; i < c.tabs; ++i) TypeKey(dialog->window(), Qt::Key_Tab);
    // Only keyboard navigation turns the ring on, so it is checked only after at least one Tab.
    if (c.tabs > 0) {
      focused = qobject_cast<UxButton*>(QApplication::focusWidget());
      ASSERT_NE(focused, nullptr);
      EXPECT_TRUE(focused->focusRingVisible());
    }
    // Started after the Tabs, so only lines from the final key count.
    LogCapture log;
    TypeKey(dialog->window(), c.key, c.modifiers);
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(dialog->window()->isVisible());
    // Pressed once, and the right one: its own log line and no other button's.
    for (const auto& info : PanelOf(*dialog)->buttonInfos()) {
      // One line for the pressed button and none for every other, which catches both a double
      // press and a wrong button.
      EXPECT_EQ(log.lines().count(info.logLine), info.field == QLatin1String(c.pressed) ? 1 : 0)
          << info.field.toStdString();
    }
  }
}

// A window shown without UxSheet::Begin still logs its button's line, but stays visible.
TEST_F(DialogTest, ButtonOfADialogNotShownAsASheetOnlyLogs) {
  UxFakeNSAlertController dialog;
  dialog.window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.window()));

  LogCapture log;
  QTest::mouseClick(ButtonOf(dialog, QStringLiteral("btnCancel")), Qt::LeftButton);
  EXPECT_TRUE(log.contains(QStringLiteral("[downloader] nsalrt cancel.")));
  EXPECT_TRUE(dialog.window()->isVisible());
  // End refuses a window that has no sheet running.
  EXPECT_FALSE(UxSheet::End(dialog.window(), 2));
}

// One controller reused for two rounds, at 12% and then at 57%.
TEST_F(DialogTest, SheetCanBeShownAgainWithNewTextAfterItEnded) {
  auto main = MainWindow();
  UxFakeNSAlertController dialog;
  QList<int> results;
  for (int percent : {12, 57}) {
    // The localized hint is a printf-style format that takes the percent. In the check, arg fills
    // %1 and leaves the trailing % alone, so it looks for "12%" and then "57%".
    dialog.setContentStr(QString::asprintf(
        UxLocalized(QStringLiteral("CancelDownloadMsgHintText")).toUtf8(), percent));
    EXPECT_TRUE(dialog.fakeNSAlertViewController()->contentStr()->text().contains(
        QStringLiteral("%1%").arg(percent)));
    ASSERT_TRUE(UxSheet::Begin(main.get(), dialog.window(), [&](int code) { results << code; }));
    // A second attachment of the same window is refused while the first lasts.
    EXPECT_FALSE(UxSheet::Begin(main.get(), dialog.window(), [&](int code) { results << -code; }));
    // Ends the sheet through the continue button with result 1, so the next round can Begin again.
    dialog.fakeNSAlertViewController()->confirmBtn();
  }
  // One result per round and none negative: the refused Begin never registered its callback.
  EXPECT_EQ(results, QList<int>({1, 1}));
}

struct FontCase {
  const char* language;
  int titleSize;     // 0: the layout's
  int continueSize;  // 0: the layout's
  int installSize;   // 0: the layout's
};

// Language tags with or without an encoding suffix are both matched. For example, ru_RU overrides
// all three sizes, el_GR only the install button and fil only the title.
TEST_F(DialogTest, FontSizesFollowTheLanguage) {
  const FontCase cases[] = {
      {"ru_RU.UTF-8", 12, 11, 11}, {"en_US.UTF-8", 0, 0, 0}, {"el_GR", 0, 0, 10},
      {"ja_JP", 11, 0, 11},        {"fil", 9, 0, 0},         {"es_ES", 10, 0, 0},
  };
  // Built under English in SetUp, so their sizes are the layout's own that a 0 entry stands for.
  UxFakeNSAlertViewController plainAlert;
  MsgBoxViewController plainBox;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    LocalizedStrings::SetPreferredLanguages({QString::fromLatin1(c.language)});
    // Made after the language change, since the reference controllers show that fonts are fixed
    // when a controller is built.
    UxFakeNSAlertViewController alert;
    MsgBoxViewController box;
    auto expected = [](int size, const QWidget* plain) {
      // 0 means no override, so the expected size falls back to the English reference.
      return size ? size : plain->font().pixelSize();
    };
    EXPECT_EQ(alert.msgTitle()->font().pixelSize(), expected(c.titleSize, plainAlert.msgTitle()));
    EXPECT_EQ(alert.btnContinue()->font().pixelSize(),
              expected(c.continueSize, plainAlert.btnContinue()));
    // Cancel shares Continue's expected size.
    EXPECT_EQ(alert.btnCancel()->font().pixelSize(),
              expected(c.continueSize, plainAlert.btnCancel()));
    EXPECT_EQ(box.btnInstall()->font().pixelSize(), expected(c.installSize, plainBox.btnInstall()));
    // Open has no per-language size in any of these cases.
    EXPECT_EQ(box.btnOpen()->font().pixelSize(), plainBox.btnOpen()->font().pixelSize());
  }
}

TEST_F(DialogTest, TitlesAndButtonsComeFromTheLanguagesTable) {
  LocalizedStrings::SetPreferredLanguages({QStringLiteral("zh_CN.UTF-8")});
  UxFakeNSAlertViewController alert;
  EXPECT_EQ(alert.msgTitle()->text(), QStringLiteral("要取消下载吗？"));
  EXPECT_EQ(alert.btnContinue()->text(), QStringLiteral("继续"));
  EXPECT_EQ(alert.btnCancel()->text(), QStringLiteral("取消"));

  // en_GB resolves to the same English texts as en_US.
  LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_GB")});
  MsgBoxViewController box;
  EXPECT_EQ(box.btnInstall()->text(), QStringLiteral("Install"));
  EXPECT_EQ(box.btnOpen()->text(), QStringLiteral("Open"));
  EXPECT_EQ(box.btnCancel()->text(), QStringLiteral("Cancel"));
}

// The dialog as the user sees it: over the dimmed installer window.
QImage OverWindow(QWidget* sheet) {
  const QImage panel = sheet->grab().toImage();
  // The scene is 120 wider and 100 taller than the dialog, with the dialog centred: 60 points at
  // each side and 50 above and below.
  QImage scene(panel.width() + 120, panel.height() + 100, QImage::Format_ARGB32_Premultiplied);
  scene.fill(QColor(41, 41, 45));
  QPainter painter(&scene);
  painter.drawImage((scene.width() - panel.width()) / 2, (scene.height() - panel.height()) / 2,
                    panel);
  return scene;
}

// The screenshot name, the dialog kind, the language, and the message-box body (null for alerts).
struct ShotCase {
  const char* name;
  const char* dialog;
  const char* language;
  const char* body;
};

TEST_F(DialogTest, Screenshots) {
  const ShotCase cases[] = {
      {"confirmation_en", "alert", "en_US", nullptr},
      {"confirmation_zh-Hans", "alert", "zh_CN.UTF-8", nullptr},
      {"confirmation_ru", "alert", "ru_RU.UTF-8", nullptr},
      {"msgbox_en", "msgbox", "en_US",
       "Tarnwick Pro is already on this computer. Install this version over it, or open the one "
       "you have."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalizedStrings::SetPreferredLanguages({QString::fromLatin1(c.language)});
    auto main = MainWindow();
    if (QString::fromLatin1(c.dialog) == QLatin1String("alert")) {
      UxFakeNSAlertController dialog;
      dialog.setContentStr(
          QString::asprintf(UxLocalized(QStringLiteral("CancelDownloadMsgHintText")).toUtf8(), 64));
      ASSERT_TRUE(UxSheet::Begin(main.get(), dialog.window(), [](int) {}));
      // Waits until the sheet is shown before grabbing it.
      ASSERT_TRUE(WaitUntil([&] { return dialog.window()->isVisible(); }));
      SaveScreenshot(OverWindow(dialog.window()), QString::fromLatin1(c.name));
    } else {
      MsgBoxController dialog;
      // The message box gets its body text from the case.
      dialog.setTextContent(QString::fromUtf8(c.body));
      ASSERT_TRUE(UxSheet::Begin(main.get(), dialog.window(), [](int) {}));
      ASSERT_TRUE(WaitUntil([&] { return dialog.window()->isVisible(); }));
      SaveScreenshot(OverWindow(dialog.window()), QString::fromLatin1(c.name));
    }
  }
}

}  // namespace
