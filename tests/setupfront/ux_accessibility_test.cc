// Accessibility of the window's parts, read through Qt's accessibility interface as an
// assistive tool reads it: roles, names, states and the progress value.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "BorderlessWindow.h"
#include "DownloadPageViewController.h"
#include "LocalizedStrings.h"
#include "MainWindow.h"
#include "MsgBoxController.h"
#include "MultiLangBoxController.h"
#include "MultiLangItemView.h"
#include "MultiLangViewController.h"
#include "PageIndicatorController.h"
#include "PageIndicatorView.h"
#include "UxBannerItemView.h"
#include "UxButton.h"
#include "UxFakeNSAlertController.h"
#include "UxFakeNSAlertViewController.h"
#include "UxNoScrollBanner.h"
#include "UxProgressBar.h"
#include "UxSheet.h"
#include "gui_test_support.h"

namespace {

using setupfront_test::WaitUntil;

QAccessibleInterface* Accessible(QWidget* widget) {
  return QAccessible::queryAccessibleInterface(widget);
}

struct RoleCase {
  const char* what;
  QWidget* widget;
  QAccessible::Role role;
  QString name;
};

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English names are preferred, so the names expected below are the English strings.
    LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")});
    qputenv("LANGUAGE", "de_DE");  // The language box preselects Deutsch.
  }
  // LANGUAGE is removed, not restored to any earlier value.
  void TearDown() override { qunsetenv("LANGUAGE"); }
};

TEST_F(AccessibilityTest, EachControlHasItsRoleAndName) {
  MainWindow window;
  window.resize(800, 540);
  auto* page = new DownloadPageViewController(&window);
  page->move(0, MainWindow::kTitleBarHeight);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Error code 6 selects the hint whose key ends in "Code6"; the wait lets the page finish
  // switching to its error state.
  page->setErrorStatus(6, QStringLiteral("not enough disk space: 120 MB free, 480 MB needed"));
  ASSERT_TRUE(WaitUntil([&] { return page->isErrorStatus(); }));

  UxFakeNSAlertController alert;
  alert.setContentStr(QStringLiteral("Tarnwick Pro is 40% downloaded."));
  ASSERT_TRUE(UxSheet::Begin(&window, alert.window(), [](int) {}));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.window()));

  MultiLangBoxController box(nullptr);
  MultiLangViewController* list = box.multiLangViewController();

  // view() is called before the dot views are read, as in the dot test below.
  PageIndicatorController dots(3);
  dots.view();
  dots.setCurSelected(1);
  UxBannerItemView banner;

  const RoleCase cases[] = {
      {"main window", &window, QAccessible::Window, QString()},
      {"close button", window.closeButton(), QAccessible::PushButton, QStringLiteral("Close")},
      {"minimise button", window.miniaturizeButton(), QAccessible::PushButton,
       QStringLiteral("Minimize")},
      {"retry", page->retryBtn(), QAccessible::PushButton, QStringLiteral("Retry")},
      {"progress bar", page->progressBar(), QAccessible::ProgressBar,
       QStringLiteral("Download progress")},
      {"error hint", page->errorMsg(), QAccessible::StaticText,
       UxLocalized(QStringLiteral("DownloadErrorHintText_Code6"))},
      {"details line", page->statusLine(), QAccessible::StaticText, page->statusLine()->text()},
      {"default banner", page->defaultImage(), QAccessible::Graphic, QStringLiteral("Banner")},
      {"confirmation sheet", alert.window(), QAccessible::Dialog,
       QStringLiteral("Cancel the download?")},
      {"confirmation default button", alert.fakeNSAlertViewController()->btnContinue(),
       QAccessible::PushButton, QStringLiteral("Continue")},
      {"language box save", list->btnSave(), QAccessible::PushButton, QStringLiteral("Save")},
      {"language row", list->itemView(8), QAccessible::RadioButton, QStringLiteral("Deutsch")},
      {"banner", &banner, QAccessible::Graphic, QStringLiteral("Banner")},
      {"banner page dot", dots.pageIndicatorViews().at(1), QAccessible::PageTab,
       QStringLiteral("Banner 2 of 3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QAccessibleInterface* accessible = Accessible(c.widget);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), c.role);
    // A null name means the widget is checked by role only, as for the main window.
    if (!c.name.isNull()) {
      EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
    }
  }
  // The details line is compared with its own text, so its text must not be empty for that check
  // to mean anything.
  EXPECT_FALSE(page->statusLine()->text().isEmpty());
  // The sheet reads its question along with its title.
  EXPECT_EQ(Accessible(alert.window())->text(QAccessible::Description),
            QStringLiteral("Tarnwick Pro is 40% downloaded."));
  // Not shown as a sheet, a borderless window is a plain window.
  UxSheet::End(alert.window(), 1);
  EXPECT_EQ(Accessible(alert.window())->role(), QAccessible::Window);
}

TEST_F(AccessibilityTest, ProgressBarGivesItsValue) {
  UxProgressBar bar;
  bar.setDoubleValue(42.5);
  QAccessibleInterface* accessible = Accessible(&bar);
  ASSERT_NE(accessible, nullptr);
  QAccessibleValueInterface* value = accessible->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 42.5);
  EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
  EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 100);
  // The value of 42.5 is read as "42%" in the value text, while the numeric interface keeps the
  // fraction.
  EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("42%"));
  // Read-only: only the download moves it.
  value->setCurrentValue(90);
  EXPECT_DOUBLE_EQ(bar.doubleValue(), 42.5);
}

TEST_F(AccessibilityTest, LanguageRowsAreCheckedWhileSelectedAndPressable) {
  // Row 8 is Deutsch, preselected through LANGUAGE in SetUp, and row 2 is a different row.
  MultiLangViewController list(nullptr, QString());
  QAccessibleInterface* german = Accessible(list.itemView(8));
  QAccessibleInterface* czech = Accessible(list.itemView(2));
  ASSERT_TRUE(german && czech);
  EXPECT_TRUE(german->state().checkable);
  EXPECT_TRUE(german->state().checked);
  EXPECT_FALSE(czech->state().checked);

  QAccessibleActionInterface* action = czech->actionInterface();
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
  // Pressing row 2 selects it; the interfaces fetched earlier then report the new checked states,
  // with Deutsch unchecked.
  action->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(list.selectedRow(), 2);
  EXPECT_TRUE(czech->state().checked);
  EXPECT_FALSE(german->state().checked);
}

TEST_F(AccessibilityTest, BannerDotsAreSelectedWithTheirItem) {
  PageIndicatorController dots(3);
  dots.view();
  dots.setCurSelected(2);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    QAccessibleInterface* dot = Accessible(dots.pageIndicatorViews().at(i));
    ASSERT_NE(dot, nullptr);
    EXPECT_TRUE(dot->state().selectable);
    // Only the dot at the selected index reports selected, while every dot is selectable.
    EXPECT_EQ(dot->state().selected, i == 2);
  }
}

}  // namespace
