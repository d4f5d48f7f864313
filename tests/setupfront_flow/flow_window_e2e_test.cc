// The whole installer with its window, in-process on the offscreen platform, against loopback
// servers: the update check, the download, the install, the language box, the launch of the
// installed application and the quit, plus the fallback, error, Retry and close paths. Each
// test runs in a fresh process of its own (the loaded library keeps process-wide state).
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <vector>

#include "AppDelegate.h"
#include "BorderlessWindow.h"
#include "DownloadPageViewController.h"
#include "LocalizedStrings.h"
#include "MainWindow.h"
#include "MainWindowController.h"
#include "MainWindowViewController.h"
#include "MultiLangBoxController.h"
#include "MultiLangViewController.h"
#include "UxButton.h"
#include "UxFakeNSAlertController.h"
#include "UxFakeNSAlertViewController.h"
#include "UxNoScrollBanner.h"
#include "UxProgressBar.h"
#include "flow_e2e_support.h"
#include "gui_test_support.h"

namespace flow_test {
namespace {

using setupfront_test::SaveScreenshot;
using setupfront_test::TypeKey;
using setupfront_test::WaitForActive;
using setupfront_test::WaitUntil;
using State = InstallFlowController::State;

constexpr int kLongWaitMs = 120000;

// The main window as the user sees it, with the sheet that is up over it.
QImage Grab(QWidget* window, QWidget* sheet = nullptr) {
  QImage image = window->grab().toImage();
  if (sheet && sheet->isVisible()) {
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));  // The parent dims under a sheet.
    painter.drawPixmap(sheet->geometry().topLeft() - window->geometry().topLeft(), sheet->grab());
  }
  return image;
}

// The installer started as the program starts it, with the test watching the flow.
class RunningInstaller {
 public:
  RunningInstaller() {
    QObject::connect(&app_, &AppDelegate::applicationWillTerminate, [this] { ended_ = true; });
    app_.applicationDidFinishLaunching();
    QObject::connect(flow(), &InstallFlowController::stateChanged,
                     [this](State state) { states_.push_back(state); });
    QObject::connect(flow(), &InstallFlowController::progressChanged,
                     [this](double percent) { bar_.push_back(percent); });
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
  }

  MainWindow* window() const { return app_.mainWindow()->window(); }
  MainWindowViewController* view() const { return app_.mainWindow()->mainViewController(); }
  InstallFlowController* flow() const { return view()->flow(); }
  DownloadPageViewController* page() const { return view()->downloadPageViewController(); }
  QWidget* confirmation() const { return view()->fakeNSAlertController()->window(); }
  QWidget* languageBox() const { return view()->multiLangBoxController()->window(); }
  AppDelegate& app() { return app_; }

  bool WaitForState(State state) {
    return WaitUntil([&] { return flow()->state() == state; }, kLongWaitMs);
  }
  bool WaitForEnd() {
    return WaitUntil([&] { return ended_; }, kLongWaitMs);
  }
  bool ended() const { return ended_; }
  bool Passed(State state) const {
    for (State seen : states_) {
      if (seen == state) return true;
    }
    return false;
  }
  const std::vector<double>& bar() const { return bar_; }

 private:
  // Quit and close delays short enough for a test; the program's are 3 s and 0.5 s.
  AppDelegate app_{InstallFlowTimings{200, 200, 0}};
  bool ended_ = false;
  std::vector<State> states_;
  std::vector<double> bar_;
};

void Click(QWidget* root, const char* name) {
  auto* button = root->findChild<UxButton*>(QString::fromLatin1(name));
  ASSERT_NE(button, nullptr) << name;
  QTest::mouseClick(button, Qt::LeftButton);
}

class FlowWindowTest : public ::testing::Test {
 protected:
  // The window's language: its strings and the language box's preselection follow it.
  void UseLanguage(const char* language) {
    qputenv("LANGUAGE", language);
    qputenv("LANG", "C.UTF-8");
    LocalizedStrings::SetPreferredLanguages(LocalizedStrings::PreferredLanguagesFromEnvironment());
  }

  // A package body that trickles in and then stops halfway until released, so the download is
  // seen running.
  testing_support::FileFaults HeldHalfway() const {
    const size_t size = world_.PackageBytes().size();
    return {.bytes_per_second = size / 2, .hold_after_bytes = size / 2};
  }

  InstallerWorld world_;
};

TEST_F(FlowWindowTest, FreshInstallRunsFromCheckToLaunchThroughTheLanguageBox) {
  if (RerunInFreshProcess()) return;
  UseLanguage("zh_CN");
  ASSERT_TRUE(world_.Start());
  world_.ServeBanner();
  world_.OfferDemoPackage(world_.ExtensionWithBanner(), HeldHalfway());
  world_.Apply();

  RunningInstaller installer;
  SaveScreenshot(Grab(installer.window()), QStringLiteral("flow-main-window-0-percent"));

  // Downloading, with the banner in place of the default image.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return installer.page()->banner() != nullptr &&
               installer.page()->getCurrentProgress() >= 30;
      },
      kLongWaitMs));
  EXPECT_EQ(installer.flow()->state(), State::kDownloading);
  QTest::qWait(300);  // Lets the carousel paint its first frame.
  SaveScreenshot(Grab(installer.window()), QStringLiteral("flow-main-window-downloading"));
  world_.server().ReleaseHeld();

  // Installed: the language box comes up over the window.
  ASSERT_TRUE(installer.WaitForState(State::kChoosingLanguage));
  ASSERT_TRUE(WaitUntil([&] { return installer.languageBox()->isVisible(); }));
  EXPECT_EQ(installer.page()->getCurrentProgress(), 100);
  QTest::qWait(100);
  SaveScreenshot(Grab(installer.window(), installer.languageBox()),
                 QStringLiteral("flow-language-box"));

  // The bar rose without ever moving back, to 95 once downloaded and verified, then to 100.
  const std::vector<double>& bar = installer.bar();
  ASSERT_FALSE(bar.empty());
  for (size_t i = 1; i < bar.size(); ++i) EXPECT_GE(bar[i], bar[i - 1]) << "step " << i;
  EXPECT_NE(std::find(bar.begin(), bar.end(), 95.0), bar.end());
  EXPECT_EQ(bar.back(), 100);
  EXPECT_TRUE(installer.Passed(State::kInstalling));
  EXPECT_FALSE(installer.flow()->isInstalled());

  Click(installer.languageBox(), "btnSave");
  // Simplified Chinese, preselected from the user's language, is language number 1.
  EXPECT_EQ(world_.StoredLanguage(), "1");
  ASSERT_TRUE(installer.WaitForEnd());
  EXPECT_EQ(installer.flow()->state(), State::kLaunching);
  EXPECT_TRUE(WaitUntil([&] { return world_.TargetLaunched(); }, kLongWaitMs));
}

TEST_F(FlowWindowTest, AlreadyInstalledTargetIsLaunchedWithoutTheLanguageBox) {
  if (RerunInFreshProcess()) return;
  UseLanguage("en_US");
  ASSERT_TRUE(world_.Start());
  ASSERT_TRUE(world_.PreinstallTarget());
  world_.OfferDemoPackage(R"({"downloader_config":{"show_multi_lang_box":1}})");
  world_.Apply();

  RunningInstaller installer;
  ASSERT_TRUE(installer.WaitForEnd());
  EXPECT_TRUE(installer.flow()->isInstalled());
  EXPECT_FALSE(installer.Passed(State::kChoosingLanguage));
  EXPECT_EQ(installer.page()->getCurrentProgress(), 100);
  EXPECT_EQ(world_.StoredLanguage(), "");
  EXPECT_TRUE(WaitUntil([&] { return world_.TargetLaunched(); }, kLongWaitMs));
}

TEST_F(FlowWindowTest, FailedDownloadShowsTheErrorAndRetrySucceedsOnceTheServerIsBack) {
  if (RerunInFreshProcess()) return;
  UseLanguage("en_US");
  ASSERT_TRUE(world_.Start());
  // The package server is down: nothing listens where the package is offered.
  testing_support::LoopbackServer packages;
  ASSERT_TRUE(packages.Start());
  const std::string downUrl = packages.Url(kPackagePath);
  packages.Stop();
  const std::string noLanguageBox = R"({"downloader_config":{"show_multi_lang_box":0}})";
  world_.OfferDemoPackage(noLanguageBox, {}, downUrl);
  world_.Apply();

  RunningInstaller installer;
  ASSERT_TRUE(installer.WaitForState(State::kError));
  ASSERT_TRUE(WaitUntil([&] { return installer.page()->retryBtn()->isVisible(); }));
  EXPECT_FALSE(installer.page()->progressBar()->isVisible());
  // Under the hint, the cause the library named.
  EXPECT_TRUE(installer.page()->statusLine()->text().startsWith(QStringLiteral("Details: ")))
      << installer.page()->statusLine()->text().toStdString();
  SaveScreenshot(Grab(installer.window()), QStringLiteral("flow-error-page"));
  // Tab brings the focus, and its ring, to Retry.
  ASSERT_TRUE(WaitForActive(installer.window()));
  TypeKey(installer.window(), Qt::Key_Tab);
  EXPECT_TRUE(installer.page()->retryBtn()->focusRingVisible());
  SaveScreenshot(Grab(installer.window()), QStringLiteral("flow-error-retry-focused"));

  // The package is back (Retry asks the settings server again, which now offers it).
  world_.OfferDemoPackage(noLanguageBox);
  QTest::mouseClick(installer.page()->retryBtn(), Qt::LeftButton);
  ASSERT_TRUE(installer.WaitForEnd());
  EXPECT_EQ(installer.flow()->state(), State::kLaunching);
  EXPECT_FALSE(installer.page()->isErrorStatus());
  EXPECT_TRUE(WaitUntil([&] { return world_.TargetLaunched(); }, kLongWaitMs));
}

TEST_F(FlowWindowTest, CloseOrQuitDuringTheDownloadAsksFirst) {
  if (RerunInFreshProcess()) return;
  UseLanguage("en_US");
  ASSERT_TRUE(world_.Start());
  world_.OfferDemoPackage(R"({"downloader_config":{"show_multi_lang_box":0}})", HeldHalfway());
  world_.Apply();

  RunningInstaller installer;
  ASSERT_TRUE(WaitUntil([&] { return installer.page()->getCurrentProgress() >= 30; }, kLongWaitMs));

  // Close, then Continue: the window stays and the download goes on.
  EXPECT_FALSE(installer.window()->close());
  ASSERT_TRUE(WaitUntil([&] { return installer.confirmation()->isVisible(); }));
  // The question's percentage keeps up with the download, which goes on under it.
  QLabel* question =
      installer.view()->fakeNSAlertController()->fakeNSAlertViewController()->contentStr();
  ASSERT_TRUE(WaitUntil([&] { return installer.page()->getCurrentProgress() >= 45; }, kLongWaitMs));
  EXPECT_TRUE(WaitUntil([&] {
    return question->text() ==
           MainWindowViewController::CancelHintText(installer.page()->getCurrentProgress());
  }));
  EXPECT_TRUE(installer.page()->statusLine()->text().startsWith(QStringLiteral("Downloading: ")))
      << installer.page()->statusLine()->text().toStdString();
  QTest::qWait(100);
  SaveScreenshot(Grab(installer.window(), installer.confirmation()),
                 QStringLiteral("flow-confirmation-sheet"));
  Click(installer.confirmation(), "btnContinue");
  EXPECT_FALSE(installer.confirmation()->isVisible());
  EXPECT_TRUE(installer.window()->isVisible());
  EXPECT_EQ(installer.flow()->state(), State::kDownloading);

  // Quit, then Continue: still running.
  installer.app().terminate();
  ASSERT_TRUE(WaitUntil([&] { return installer.confirmation()->isVisible(); }));
  Click(installer.confirmation(), "btnContinue");
  EXPECT_FALSE(installer.ended());
  EXPECT_EQ(installer.flow()->state(), State::kDownloading);

  // Close, then Cancel: the download stops and the installer ends.
  EXPECT_FALSE(installer.window()->close());
  ASSERT_TRUE(WaitUntil([&] { return installer.confirmation()->isVisible(); }));
  Click(installer.confirmation(), "btnCancel");
  ASSERT_TRUE(installer.WaitForEnd());
  EXPECT_FALSE(installer.window()->isVisible());
  EXPECT_FALSE(installer.flow()->needDownloadAndInstall());
  EXPECT_FALSE(world_.TargetLaunched());
}

// A 4 MB download that runs at about 0.6 MB/s and stops at 41 % until released: the status line
// shows the size, rate and time left of a real download. Escape on the cancel question keeps
// it going; Tab to Cancel and Return then stop it and the installer ends. Saves the window as
// `statusScreenshot`, and with the question up and the focus on its Cancel as `focusScreenshot`.
void ShowALargeDownloadThenCancelByKeyboard(InstallerWorld& world, const QString& statusScreenshot,
                                            const QString& focusScreenshot, qreal scale) {
  constexpr size_t kBytes = 4'000'000;
  world.OfferFillerPackage(kBytes, R"({"downloader_config":{"show_multi_lang_box":0}})",
                           {.bytes_per_second = 640'000, .hold_after_bytes = kBytes * 41 / 100});
  world.Apply();

  RunningInstaller installer;
  EXPECT_EQ(installer.window()->devicePixelRatio(), scale);
  QLabel* status = installer.page()->statusLine();
  ASSERT_TRUE(WaitUntil(
      [&] {
        return installer.page()->getCurrentProgress() >= 30 &&
               status->text().contains(QStringLiteral("of 4.0 MB")) &&
               status->text().contains(QStringLiteral("MB/s")) &&
               status->text().contains(QStringLiteral("left"));
      },
      kLongWaitMs))
      << status->text().toStdString();
  const QImage image = Grab(installer.window());
  // Every point of the window is `scale` pixels wide.
  EXPECT_EQ(image.size(), installer.window()->size() * scale);
  SaveScreenshot(image, statusScreenshot);

  // The cancel question, answered from the keyboard. Escape backs out of it...
  EXPECT_FALSE(installer.window()->close());
  ASSERT_TRUE(WaitUntil([&] { return installer.confirmation()->isVisible(); }));
  ASSERT_TRUE(WaitForActive(installer.confirmation()));
  TypeKey(installer.confirmation(), Qt::Key_Escape);
  ASSERT_TRUE(WaitUntil([&] { return !installer.confirmation()->isVisible(); }));
  EXPECT_TRUE(installer.flow()->needDownloadAndInstall());
  // ...while Tab moves the focus ring from the default Continue to Cancel, and Return presses it.
  EXPECT_FALSE(installer.window()->close());
  ASSERT_TRUE(WaitUntil([&] { return installer.confirmation()->isVisible(); }));
  ASSERT_TRUE(WaitForActive(installer.confirmation()));
  TypeKey(installer.confirmation(), Qt::Key_Tab);
  auto* cancel = installer.confirmation()->findChild<UxButton*>(QStringLiteral("btnCancel"));
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->focusRingVisible());
  SaveScreenshot(Grab(installer.window(), installer.confirmation()), focusScreenshot);
  TypeKey(installer.confirmation(), Qt::Key_Return);
  ASSERT_TRUE(installer.WaitForEnd());
  EXPECT_FALSE(installer.flow()->needDownloadAndInstall());
}

TEST_F(FlowWindowTest, StatusLineShowsSizeRateAndTimeLeftAndTheKeyboardCancels) {
  if (RerunInFreshProcess()) return;
  UseLanguage("en_US");
  ASSERT_TRUE(world_.Start());
  ShowALargeDownloadThenCancelByKeyboard(world_, QStringLiteral("flow-status-downloading"),
                                         QStringLiteral("flow-keyboard-focus"), 1);
}

TEST_F(FlowWindowTest, WindowOnADoubleScaleDisplay) {
  if (RerunInFreshProcess({QStringLiteral("QT_SCALE_FACTOR=2")})) return;
  UseLanguage("en_US");
  ASSERT_TRUE(world_.Start());
  ShowALargeDownloadThenCancelByKeyboard(world_, QStringLiteral("flow-main-window-2x"),
                                         QStringLiteral("flow-keyboard-focus-2x"), 2);
}

}  // namespace
}  // namespace flow_test
