// The download page: progress and its text, the error look with its hints and Retry, the
// banner area, and screenshots of each look.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "DownloadPageViewController.h"
#include "LocalizedStrings.h"
#include "MainWindowViewDelegate.h"
#include "PageIndicatorController.h"
#include "PageIndicatorView.h"
#include "UxButton.h"
#include "UxNoScrollBanner.h"
#include "UxProgressBar.h"
#include "UxTheme.h"
#include "gui_test_support.h"
#include "support/scoped_temp_dir.h"

namespace {

using setupfront_test::MakeBannerImage;
using setupfront_test::SaveScreenshot;
using setupfront_test::TypeKey;
using setupfront_test::WaitUntil;

// Test delegate that counts each retry, stop and banner-switch call so a test can check which
// calls the page made and how many; the progress passed to stopDownload is ignored.
class RecordingPageDelegate : public MainWindowViewDelegate {
 public:
  void retryDownload() override { ++retries; }
  void stopDownload(int /*progress*/) override { ++stops; }
  void ReportBannerSwitch() override { ++bannerSwitches; }

  int retries = 0;
  int stops = 0;
  int bannerSwitches = 0;
};

class DownloadPageTest : public ::testing::Test {
 protected:
  // English is set before the page builds its texts, and the delegate is installed before showing.
  // Waiting for exposure lets visibility checks and grabs see a laid-out window, and the ASSERT
  // stops the test if it never appears.
  void SetUp() override {
    LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")});
    page_.seMainWindowViewDelegate(&delegate_);
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  }
  // A test that switched to Chinese must not leave that language behind for the next test.
  void TearDown() override { LocalizedStrings::SetPreferredLanguages({QStringLiteral("en_US")}); }

  // Queued work of the page has run once this returns true.
  bool showsProgressText(const QString& text) {
    // The text must match exactly. A false result means WaitUntil gave up, so callers wrap this in
    // ASSERT_TRUE and stop instead of checking a stale page.
    return WaitUntil([&] { return page_.progressText()->text() == text; });
  }
  // Used both ways: it waits for true after setErrorStatus and for false after setNormalStatus.
  bool showsErrorLook(bool error) {
    return WaitUntil([&] { return page_.isErrorStatus() == error; });
  }

  // expectErrorLook checks the exact opposite of each line, so the two together prove the looks
  // never mix, for example a visible Retry next to a visible bar.
  void expectNormalLook() {
    EXPECT_FALSE(page_.isErrorStatus());
    EXPECT_TRUE(page_.progressBar()->isVisible());
    EXPECT_TRUE(page_.progressText()->isVisible());
    EXPECT_FALSE(page_.errorMsg()->isVisible());
    EXPECT_FALSE(page_.retryBtn()->isVisible());
  }

  void expectErrorLook() {
    EXPECT_TRUE(page_.isErrorStatus());
    EXPECT_FALSE(page_.progressBar()->isVisible());
    EXPECT_FALSE(page_.progressText()->isVisible());
    EXPECT_TRUE(page_.errorMsg()->isVisible());
    EXPECT_TRUE(page_.retryBtn()->isVisible());
  }

  // Declared before page_, so it is built first and destroyed after the page that points to it.
  RecordingPageDelegate delegate_;
  DownloadPageViewController page_;
};

// With no banner set yet, the default image must be shown with a loaded pixmap. The screenshot is
// the baseline look at 0%.
TEST_F(DownloadPageTest, StartsInTheNormalLookAtZeroWithItsTexts) {
  expectNormalLook();
  EXPECT_EQ(page_.progressText()->text(), QStringLiteral("0%"));
  EXPECT_EQ(page_.getCurrentProgress(), 0);
  EXPECT_EQ(page_.retryBtn()->text(), QStringLiteral("Retry"));
  EXPECT_EQ(page_.retryBtn()->currentBackgroundColor(),
            UxTheme::NamedColor(QStringLiteral("ThemeColor")));
  EXPECT_TRUE(page_.defaultImage()->isVisible());
  EXPECT_FALSE(page_.defaultImage()->pixmap().isNull());
  SaveScreenshot(page_.grab().toImage(), QStringLiteral("download_page_0"));
}

// Each row gives the value sent, the value expected on the bar and the text. The text truncates
// rather than rounds: 99.999 shows 99% and 0.5 shows 0%. getCurrentProgress is the int of the bar
// value.
TEST_F(DownloadPageTest, ProgressShowsTheValueOnTheBarAndItsTruncatedPercent) {
  const struct {
    double value;
    double bar;
    const char* text;
  } cases[] = {
      {94.05, 94.05, "94%"},
      {99.999, 99.999, "99%"},
      {100, 100, "100%"},
      {0.5, 0.5, "0%"},
      // Values out of range never show as such: the bar holds them in 0 to 100.
      {250, 100, "100%"},
      {-3, 0, "0%"},
  };
  // Each case is followed by 42 so that the next wait needs a real change. Without it, 100
  // followed by 250 would both show 100%, and the wait could pass before 250 was applied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    page_.updateProgressBar(c.value);
    ASSERT_TRUE(showsProgressText(QString::fromLatin1(c.text)));
    EXPECT_DOUBLE_EQ(page_.progressBar()->doubleValue(), c.bar);
    EXPECT_EQ(page_.getCurrentProgress(), static_cast<int>(c.bar));
    page_.updateProgressBar(42);
    ASSERT_TRUE(showsProgressText(QStringLiteral("42%")));
  }
  // The value just before is 42, so seeing 0% proves the NaN update was applied and held at zero,
  // not dropped.
  page_.updateProgressBar(std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(showsProgressText(QStringLiteral("0%")));
}

// The four calls come from a plain std::thread that is joined before any check. Only the final
// state may show. If the error and normal calls were applied out of order, the error look would
// remain.
TEST_F(DownloadPageTest, UpdatesFromOtherThreadsReachTheWindowInOrder) {
  std::thread worker([this] {
    page_.updateProgressBar(12.5);
    page_.setErrorStatus(3, QStringLiteral("from a worker"));
    page_.setNormalStatus();
    page_.updateProgressBar(61.9);
  });
  worker.join();
  ASSERT_TRUE(showsProgressText(QStringLiteral("61%")));
  expectNormalLook();
  EXPECT_DOUBLE_EQ(page_.progressBar()->doubleValue(), 61.9);
}

// Codes 25 and 40 share the permission hint, and the unlisted codes -1, 3 and 27 fall back to the
// generic hint. The message argument never reaches the screen: every QLabel is searched for it.
TEST_F(DownloadPageTest, ErrorLookShowsTheHintForTheCodeAndNoMessageWithoutACause) {
  const struct {
    int code;
    const char* hintKey;
  } cases[] = {
      {6, "DownloadErrorHintText_Code6"},
      {-1, "DownloadErrorHintText"},
      {3, "DownloadErrorHintText"},
      {27, "DownloadErrorHintText"},
      {25, "DownloadErrorHintText_Permission"},
      {40, "DownloadErrorHintText_Permission"},
      {41, "DownloadErrorHintText_AppRunning"},
  };
  // Progress is set before the errors so the end of the test can check that 47 survives every look
  // change.
  page_.updateProgressBar(47.5);
  ASSERT_TRUE(showsProgressText(QStringLiteral("47%")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const QString message = QStringLiteral("[downloader] internal detail %1").arg(c.code);
    page_.setErrorStatus(c.code, message);
    ASSERT_TRUE(showsErrorLook(true));
    expectErrorLook();
    EXPECT_EQ(page_.errorMsg()->text(), UxLocalized(QString::fromLatin1(c.hintKey)));
    for (const QLabel* label : page_.findChildren<QLabel*>()) {
      EXPECT_FALSE(label->text().contains(QStringLiteral("internal detail")));
    }
    // Only the disk-space case is captured.
    if (c.code == 6) {
      SaveScreenshot(page_.grab().toImage(), QStringLiteral("download_page_error_disk_space"));
    }
    page_.setNormalStatus();
    ASSERT_TRUE(showsErrorLook(false));
    expectNormalLook();
  }
  // The look changes never touch the progress.
  EXPECT_EQ(page_.getCurrentProgress(), 47);
  // This leaves the page in the error look with the generic hint for the last screenshot.
  page_.setErrorStatus(-1, QStringLiteral("[downloader] not available."));
  ASSERT_TRUE(showsErrorLook(true));
  SaveScreenshot(page_.grab().toImage(), QStringLiteral("download_page_error"));
}

TEST_F(DownloadPageTest, RetrySendsOnlyFromTheErrorLookAndSwitchesBackFirst) {
  // In the normal look the button is hidden, and even a direct press does nothing.
  page_.retryDownloadBtn();
  EXPECT_EQ(delegate_.retries, 0);
  expectNormalLook();

  page_.setErrorStatus(2, QStringLiteral("config"));
  ASSERT_TRUE(showsErrorLook(true));
  bool normalWhenSent = false;
  // Records, at the moment retryDownload runs, whether the page is already back in the normal
  // look. This proves the switch happens before the delegate is told, not merely by the end. It
  // still counts through the base class.
  struct CheckingDelegate : RecordingPageDelegate {
    DownloadPageViewController* page = nullptr;
    bool* normal = nullptr;
    void retryDownload() override {
      RecordingPageDelegate::retryDownload();
      *normal = !page->isErrorStatus() && page->progressBar()->isVisible();
    }
  } checking;
  checking.page = &page_;
  checking.normal = &normalWhenSent;
  // From here on, calls go to checking, so the counts are read there and not from delegate_.
  page_.seMainWindowViewDelegate(&checking);
  QTest::mouseClick(page_.retryBtn(), Qt::LeftButton);
  EXPECT_EQ(checking.retries, 1);
  EXPECT_TRUE(normalWhenSent);
  expectNormalLook();

  // A second press finds the normal look and sends nothing more.
  page_.retryDownloadBtn();
  EXPECT_EQ(checking.retries, 1);
  EXPECT_EQ(checking.stops, 0);
}

// Retry can be fired with Return or keypad Enter without moving the focus, or with Return or Space
// after Tab has put the focus on the button.
TEST_F(DownloadPageTest, RetryIsTheDefaultButtonOfTheErrorLook) {
  const struct {
    const char* name;
    bool tabFirst;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {"return", false, Qt::Key_Return, Qt::NoModifier},
      {"keypad enter", false, Qt::Key_Enter, Qt::KeypadModifier},
      {"return on the focused button", true, Qt::Key_Return, Qt::NoModifier},
      {"space on the focused button", true, Qt::Key_Space, Qt::NoModifier},
  };
  // Key events reach only the active window, so activation is awaited before typing.
  page_.activateWindow();
  ASSERT_TRUE(setupfront_test::WaitForActive(&page_));
  // In the normal look Return does nothing.
  TypeKey(&page_, Qt::Key_Return);
  EXPECT_EQ(delegate_.retries, 0);
  int retries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is empty because the hint comes from the code alone.
    page_.setErrorStatus(3, QString());
    ASSERT_TRUE(showsErrorLook(true));
    if (c.tabFirst) {
      TypeKey(&page_, Qt::Key_Tab);
      ASSERT_TRUE(page_.retryBtn()->hasFocus());
      EXPECT_TRUE(page_.retryBtn()->focusRingVisible());
    }
    TypeKey(&page_, c.key, c.modifiers);
    // A running count: each case adds exactly one retry and ends in the normal look. That is why
    // every case must set the error look again.
    EXPECT_EQ(delegate_.retries, ++retries);
    expectNormalLook();
  }
}

TEST_F(DownloadPageTest, BannerReplacesTheDefaultImageAndReportsUserSwitches) {
  testing_support::ScopedTempDir dir;
  ASSERT_TRUE(std::filesystem::is_directory(dir.path()));
  UxBannerResList list;
  const QColor accents[] = {QColor(0, 193, 205), QColor(220, 90, 160)};
  // Builds two 1280x720 PNGs in the temp dir. Each list entry carries the file path, a URL string
  // and the index.
  for (int i = 0; i < 2; ++i) {
    const QString file = QString::fromStdString(dir.Join("banner" + std::to_string(i) + ".png"));
    ASSERT_TRUE(MakeBannerImage(QSize(1280, 720), accents[i],
                                i == 0 ? QStringLiteral("Edit faster than ever")
                                       : QStringLiteral("Captions in one click"),
                                QStringLiteral("Smart cut, auto captions and 4K export."))
                    .save(file, "PNG"));
    list.append({file, QStringLiteral("https://cdn.test/banner%1.png").arg(i), i});
  }
  EXPECT_TRUE(page_.defaultImage()->isVisible());
  // There is no banner object until initUxBanner is called.
  EXPECT_EQ(page_.banner(), nullptr);

  page_.initUxBanner(list);
  ASSERT_NE(page_.banner(), nullptr);
  EXPECT_FALSE(page_.defaultImage()->isVisible());
  QWidget* view = page_.banner()->view();
  EXPECT_EQ(view->parentWidget(), page_.bannerContainer());
  // Waited on because the layout that sizes the view to its container is applied later.
  ASSERT_TRUE(WaitUntil([&] { return view->geometry() == page_.bannerContainer()->rect(); }));
  EXPECT_TRUE(view->isVisible());

  // The page is resized with the window; the banner follows its container.
  page_.resize(DownloadPageViewController::kPageWidth + 100,
               DownloadPageViewController::kPageHeight + 60);
  ASSERT_TRUE(WaitUntil([&] { return view->geometry() == page_.bannerContainer()->rect(); }));
  page_.resize(DownloadPageViewController::kPageWidth, DownloadPageViewController::kPageHeight);

  page_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page_));
  // Hovering the second indicator dot (index 1) must lead to exactly one ReportBannerSwitch, and
  // the default image must stay hidden.
  PageIndicatorView* dot = page_.banner()->pageIndicator()->pageIndicatorViews().at(1);
  QTest::mouseMove(dot, dot->rect().center());
  ASSERT_TRUE(WaitUntil([&] { return delegate_.bannerSwitches == 1; }));
  EXPECT_FALSE(page_.defaultImage()->isVisible());

  // Captures progress with the banner showing.
  page_.updateProgressBar(47.5);
  ASSERT_TRUE(showsProgressText(QStringLiteral("47%")));
  SaveScreenshot(page_.grab().toImage(), QStringLiteral("download_page_progress"));
}

TEST_F(DownloadPageTest, ChineseTextsRender) {
  LocalizedStrings::SetPreferredLanguages({QStringLiteral("zh_CN.UTF-8")});
  // A page of its own, built after the switch to Chinese so it picks up those texts. It has no
  // delegate. The hint is compared through UxLocalized, so it checks that the key for code 6 was
  // chosen in that language.
  DownloadPageViewController page;
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.setErrorStatus(6, QString());
  ASSERT_TRUE(WaitUntil([&] { return page.isErrorStatus(); }));
  EXPECT_EQ(page.retryBtn()->text(), QStringLiteral("重试"));
  EXPECT_EQ(page.errorMsg()->text(), UxLocalized(QStringLiteral("DownloadErrorHintText_Code6")));
  SaveScreenshot(page.grab().toImage(), QStringLiteral("download_page_error_zh-Hans"));
}

}  // namespace
