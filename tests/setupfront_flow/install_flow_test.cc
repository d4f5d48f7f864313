// The install flow's state machine against a scripted bridge and a recording view: progress
// mapping, the built-in fallback, errors and Retry, the close and quit confirmations, and the
// end of the flow. Bridge callbacks come from another thread, as the library delivers them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DownloadPageViewController.h"
#include "FlowProgress.h"
#include "HeadlessFlowView.h"
#include "InstallFlowBridge.h"
#include "InstallFlowController.h"
#include "InstallFlowView.h"
#include "UxNoScrollBanner.h"
#include "gui_test_support.h"

namespace {

using setupfront_test::WaitUntil;
using State = InstallFlowController::State;
using TerminateReply = InstallFlowController::TerminateReply;

// Indexes the table by the action's numeric value, so the words must stay in the same order as the
// enumerators; the word becomes the middle of each recorded "popup" line.
const char* PopupText(PopuCancelWindowpAction action) {
  static const char* const kTexts[] = {
      "show",  "start_download",  "cancel",       "continue_download", "cancel_download",
      "close", "finish_download", "switch_banner"};
  return kTexts[action];
}

// Records what the flow asks of the bridge, one line per call; answers from its fields.
class ScriptedBridge : public InstallFlowBridge {
 public:
  // Each call the flow makes is appended to calls as its method name, so a test can check both
  // that a call happened and the order of all calls.
  void SetAppDelegate(DownloaderAppDelegate*) override { Add("SetAppDelegate"); }
  void CheckForDownloads() override { Add("CheckForDownloads"); }
  void Download() override { Add("Download"); }
  void Install() override { Add("Install"); }
  // Clearing downloading makes IsDownloading report the cancel on every later query.
  void CancelDownload() override {
    Add("CancelDownload");
    downloading = false;
  }
  // Answers from the field that StartDownload sets and CancelDownload clears.
  bool IsDownloading() override { return downloading; }
  // Always reports a successful launch, so the flow goes on to its end after this call.
  bool LaunchInstalledApp() override {
    Add("LaunchInstalledApp");
    return true;
  }
  void CleanUpCache() override { Add("CleanUpCache"); }
  void SetLocalDownloadConfig() override { Add("SetLocalDownloadConfig"); }
  // A fixed version, so any check against the built-in settings sees the same value in every test.
  QString GetLocalSettingVersion() override { return QStringLiteral("1.0.1"); }
  // A test sets showMultiLangBox to false to turn the language box off from the bridge's side; the
  // view's languageBox turns it off from the other side.
  bool GetShowMultiLangBox() override { return showMultiLangBox; }

  // Records "popup <action> <progress>", for example "popup continue_download 38"; the time is
  // kept apart in times, so a test can check it with times.back().
  void ReportPopCancelWindow(PopuCancelWindowpAction action, int time, int progress) override {
    Add(std::string("popup ") + PopupText(action) + " " + std::to_string(progress));
    times.push_back(time);
  }
  // Records "status <kind> <code> <reason>", for example "status fail 2 config download"; an empty
  // reason leaves the trailing space, as in "status cancel 0 ".
  void ReportInstallsStatus(DownloaderStatus status, int time, int error_code,
                            const QString& reason) override {
    static const char* const kTexts[] = {"success", "fail", "cancel"};
    Add(std::string("status ") + kTexts[status] + " " + std::to_string(error_code) + " " +
        reason.toStdString());
    times.push_back(time);
  }
  // Recorded, but no test here looks for an "install_time" line.
  void ReportInstallTime(int seconds) override { Add("install_time " + std::to_string(seconds)); }
  // Records "language <action> <language> <rank>"; an empty language gives two spaces, as in
  // "language show  0". The bool argument is not recorded.
  void ReporLanguageSettingsPopupAction(MultiLangBoxAction action, const QString& language, bool,
                                        long rank) override {
    static const char* const kTexts[] = {"show", "save", "cancel"};
    Add(std::string("language ") + kTexts[action] + " " + language.toStdString() + " " +
        std::to_string(rank));
  }
  void ReportClickLanguageSpecific(const QString& language, long rank) override {
    Add("click " + language.toStdString() + " " + std::to_string(rank));
  }

  // An exact match on a whole recorded line, anywhere in calls.
  bool Called(const std::string& line) const {
    for (const std::string& call : calls) {
      if (call == line) return true;
    }
    return false;
  }

  // Tests clear calls part way through and then compare the whole vector, so they can check that a
  // call came alone.
  std::vector<std::string> calls;
  // The time arguments of popup and status reports, in the order they arrived.
  std::vector<int> times;
  bool downloading = false;
  bool showMultiLangBox = true;

 private:
  void Add(std::string line) { calls.push_back(std::move(line)); }
};

// Records what the flow shows; every call must come on the GUI thread.
class RecordingView : public InstallFlowView {
 public:
  // Keeps every value, repeats included, so a test can compare the exact sequence the bar showed.
  void updateProgressBar(double percent) override {
    CheckThread();
    bar.push_back(percent);
  }
  // A stage goes into stages only when it differs from the one before it, so repeated updates
  // within a stage count once; last keeps the whole latest status for its byte and attempt fields.
  void updateStatus(const FlowStatus& status) override {
    CheckThread();
    if (stages.empty() || stages.back() != status.stage) stages.push_back(status.stage);
    last = status;
  }
  // Truncates the last bar value to an int and gives 0 before the first update.
  int getCurrentProgress() const override { return bar.empty() ? 0 : static_cast<int>(bar.back()); }
  // Keeps only the code; error stays empty until the flow reports one, so tests can tell "no
  // error" apart from any code.
  void setErrorStatus(int code, const QString&) override {
    CheckThread();
    error = code;
  }
  void initUxBanner(const UxBannerResList& banners) override {
    CheckThread();
    bannerCount = static_cast<int>(banners.size());
  }
  // Stores the percent and the callback without answering, which leaves the question open and the
  // flow in kConfirming until the test calls Answer.
  void confirmCancel(int percent, std::function<void(int)> done) override {
    CheckThread();
    confirmPercent = percent;
    answer = std::move(done);
  }
  bool canChooseLanguage() const override { return languageBox; }
  // Keeps the callback instead of calling it, so the flow waits until the test calls languageDone
  // or the flow dismisses the box.
  void chooseLanguage(const QString& appPath, std::function<void()> done) override {
    CheckThread();
    languagePath = appPath;
    languageDone = std::move(done);
  }
  // std::exchange empties languageDone before the call, so a second dismissal calls nothing, and
  // languageDone reads false afterwards.
  void dismissLanguageChoice() override {
    ++dismissed;
    if (auto done = std::exchange(languageDone, nullptr)) done();
  }
  // Only the path is recorded; the bool argument is not.
  void applicationLaunched(const QString& path, bool) override { launchedPath = path; }
  void closeWindow() override { ++closed; }
  void terminateApplication() override { ++terminated; }

  // Gives the pending confirmation its answer.
  void Answer(int result) {
    // The callback is moved out and answer is cleared before the call, so a callback that opens a
    // new question keeps its new answer. Answer is meant only for an open question: an empty
    // std::function throws std::bad_function_call.
    auto done = std::move(answer);
    answer = nullptr;
    done(result);
  }

  std::vector<double> bar;
  // Each stage once per entry, in order; the last status told.
  std::vector<FlowStage> stages;
  FlowStatus last;
  // Empty until setErrorStatus; NoUpdate expects -1 here.
  std::optional<int> error;
  int bannerCount = 0;
  // Set by confirmCancel, so has_value tells whether a question was asked at all.
  std::optional<int> confirmPercent;
  std::function<void(int)> answer;
  bool languageBox = true;
  QString languagePath;
  std::function<void()> languageDone;
  int dismissed = 0;
  QString launchedPath;
  int closed = 0;
  int terminated = 0;
  // Sticky: once any checked call comes from another thread it stays true, and tests assert it
  // false after the whole run.
  bool offThread = false;

 private:
  // Compares the calling thread with the application object's thread, so a QCoreApplication must
  // exist before any view call.
  void CheckThread() {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
  }
};

class InstallFlowTest : public ::testing::Test {
 protected:
  // The variable is set before flow_.start(), so the installed-application check that start may
  // run already sees the empty folder.
  void SetUp() override {
    // No application with the target's identifier in an empty folder.
    qputenv("FETCHKIT_APPLICATIONS_DIR", QByteArrayLiteral("/nonexistent-applications"));
    flow_.start();
  }

  // Delivers a bridge callback from a thread of its own, as the library does, and waits
  // until the flow took it in.
  void Deliver(const std::function<void(DownloaderAppDelegate&)>& callback) {
    // join returns only after the callback ran, which keeps the by-reference capture valid; the
    // two processEvents passes then run what the callback posted to the GUI thread, and anything a
    // first handler posted in turn.
    std::thread([&] { callback(flow_); }).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }

  // From the first update offer to the started download.
  void StartDownload() {
    // The offer is the only input; the wait covers any queued step between the offer and the
    // Download call.
    Deliver([](DownloaderAppDelegate& d) { d.OnUpdateAvailable(QStringLiteral("2.0.0")); });
    ASSERT_TRUE(WaitUntil([&] { return flow_.state() == State::kDownloading; }));
    // Set only after the flow reached kDownloading, so close and quit requests from here on see a
    // running download.
    bridge_.downloading = true;
  }

  ScriptedBridge bridge_;
  RecordingView view_;
  // bridge_ and view_ are declared before flow_, so both exist when flow_ is built from them. The
  // language-box timeout test differs only in the third timing, 20 instead of 0.
  InstallFlowController flow_{bridge_, view_, InstallFlowTimings{50, 50, 0}};
};

// Download percent is scaled by 0.95 (40 gives 38, 100 gives 95); install percent maps to 90 plus
// a tenth (60 gives 96, 80 gives 98).
TEST_F(InstallFlowTest, BarFollowsDownloadAndInstallWithoutMovingBack) {
  StartDownload();
  for (int percent : {0, 40, 100}) {
    Deliver([percent](DownloaderAppDelegate& d) { d.updateDownloadProgress(percent, 100, 1); });
  }
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  for (int percent : {0, 20, 60, 80, 100}) {
    Deliver([percent](DownloaderAppDelegate& d) { d.OnInstallProgress(percent); });
  }
  // Install shares 0 and 20 map to 90 and 92: the bar holds 95 until the install passes it.
  EXPECT_EQ(view_.bar, (std::vector<double>{0, 38, 95, 95, 96, 98, 100}));
  // OnUpdateDownloaded is what makes the flow call Install on the bridge.
  EXPECT_TRUE(bridge_.Called("Install"));
  EXPECT_FALSE(view_.offThread);
}

TEST_F(InstallFlowTest, ConfigurationFailureFallsBackToTheBuiltInConfiguration) {
  // Error 2 before any offer is a failed settings download: the flow reports it, switches to the
  // local configuration and downloads without showing an error.
  Deliver([](DownloaderAppDelegate& d) { d.OnError(2, QStringLiteral("config download")); });
  ASSERT_TRUE(WaitUntil([&] { return flow_.state() == State::kDownloading; }));
  EXPECT_TRUE(bridge_.Called("SetLocalDownloadConfig"));
  EXPECT_TRUE(bridge_.Called("Download"));
  EXPECT_TRUE(bridge_.Called("status fail 2 config download"));
  EXPECT_FALSE(view_.error.has_value());
  // After the fallback the flow still reports that a download and install are pending.
  EXPECT_TRUE(flow_.needDownloadAndInstall());
}

TEST_F(InstallFlowTest, ErrorShowsRetryWhichChecksAgainAndDownloadsDirectly) {
  StartDownload();
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(50, 100, 50); });
  Deliver([](DownloaderAppDelegate& d) { d.OnError(7, QStringLiteral("download failed")); });
  // An error during the download is shown with its own code, and the flow stops needing a download
  // until Retry.
  EXPECT_EQ(view_.error, 7);
  EXPECT_EQ(flow_.state(), State::kError);
  EXPECT_FALSE(flow_.needDownloadAndInstall());
  EXPECT_TRUE(bridge_.Called("status fail 7 download failed"));

  bridge_.calls.clear();
  // Retry only asks for downloads again; it does not repeat the fallback or the launch of a
  // download.
  flow_.retryDownload();
  EXPECT_EQ(bridge_.calls, (std::vector<std::string>{"CheckForDownloads"}));
  EXPECT_EQ(view_.bar.back(), 0);  // Retry starts the bar over.
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateAvailable(QStringLiteral("2.0.0")); });
  // The installed check ran once; the second offer downloads at once, without a second
  // "start_download".
  EXPECT_EQ(bridge_.calls, (std::vector<std::string>{"CheckForDownloads", "Download"}));
}

TEST_F(InstallFlowTest, NoUpdateIsShownAndReportedAsAFailure) {
  // "No update" is shown as error -1 and reported with the same code and message.
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateNotAvailable(); });
  EXPECT_EQ(view_.error, -1);
  EXPECT_TRUE(bridge_.Called("status fail -1 [downloader] not available."));
}

TEST_F(InstallFlowTest, CloseWhileIdleClosesAtOnceAndReportsZeroTime) {
  // With nothing running, the window may close at once; the report carries progress 0 and time 0.
  EXPECT_TRUE(flow_.windowShouldClose());
  EXPECT_TRUE(bridge_.Called("popup close 0"));
  EXPECT_EQ(bridge_.times.back(), 0);
  EXPECT_FALSE(view_.confirmPercent.has_value());
}

TEST_F(InstallFlowTest, CloseDuringDownloadAsksAndContinueKeepsDownloading) {
  StartDownload();
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(40, 100, 40); });
  // A close during a download is refused for now and asks instead; the question carries the bar's
  // 38, not the download's 40.
  EXPECT_FALSE(flow_.windowShouldClose());
  ASSERT_EQ(view_.confirmPercent, 38);
  EXPECT_EQ(flow_.state(), State::kConfirming);

  // Continue returns to kDownloading and reports it with the same percent, with no cancel and no
  // close.
  view_.Answer(InstallFlowView::kContinueResult);
  EXPECT_EQ(flow_.state(), State::kDownloading);
  EXPECT_TRUE(bridge_.Called("popup continue_download 38"));
  EXPECT_FALSE(bridge_.Called("CancelDownload"));
  EXPECT_EQ(view_.closed, 0);
}

TEST_F(InstallFlowTest, QuitDuringDownloadCancelledStopsCleansUpAndTerminatesLater) {
  StartDownload();
  std::optional<bool> terminate;
  // The callback is kept until the question is answered, hence kTerminateLater.
  EXPECT_EQ(flow_.appShouldTerminate([&](bool yes) { terminate = yes; }),
            TerminateReply::kTerminateLater);
  // A second quit while the question is up does not stack a second sheet.
  EXPECT_EQ(flow_.appShouldTerminate([](bool) {}), TerminateReply::kTerminateCancel);

  // Cancel stops the download, reports the cancel with code 0 and an empty reason, and clears the
  // cache before the delayed callback.
  view_.Answer(InstallFlowView::kCancelResult);
  EXPECT_TRUE(bridge_.Called("CancelDownload"));
  EXPECT_TRUE(bridge_.Called("status cancel 0 "));
  EXPECT_TRUE(bridge_.Called("CleanUpCache"));
  EXPECT_FALSE(terminate.has_value());  // Not at once: after the close delay.
  ASSERT_TRUE(WaitUntil([&] { return terminate.has_value(); }));
  // The callback is told yes: the application may terminate.
  EXPECT_TRUE(*terminate);

  // A download that finishes after the cancel is not installed.
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  // The late OnUpdateDownloaded is ignored after a cancel, so Install never appears in calls.
  EXPECT_FALSE(bridge_.Called("Install"));
}

TEST_F(InstallFlowTest, StopAsksEvenWhenNothingRunsAndCancelClosesTheWindow) {
  // Asks even with nothing running; the argument is a progress of 0.
  flow_.stopDownload(0);
  ASSERT_TRUE(view_.confirmPercent.has_value());
  view_.Answer(InstallFlowView::kCancelResult);
  // Cancel closes the window after the delay; it closes, without terminating the application.
  ASSERT_TRUE(WaitUntil([&] { return view_.closed == 1; }));
  EXPECT_EQ(view_.terminated, 0);
}

TEST_F(InstallFlowTest, FreshInstallAsksForTheLanguageThenLaunchesAndQuits) {
  StartDownload();
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  // OnInstallFinish brings the path that the language box and the launch both get.
  Deliver([](DownloaderAppDelegate& d) { d.OnInstallFinish(QStringLiteral("/Apps/QE.app")); });
  ASSERT_TRUE(WaitUntil([&] { return bool(view_.languageDone); }));
  EXPECT_EQ(view_.languagePath, QStringLiteral("/Apps/QE.app"));
  EXPECT_TRUE(bridge_.Called("language show  0"));
  EXPECT_TRUE(bridge_.Called("status success 0 "));
  EXPECT_TRUE(bridge_.Called("popup finish_download 100"));
  // With the language box up, the launch waits for its answer, and the bridge never launches.
  EXPECT_FALSE(bridge_.Called("LaunchInstalledApp"));

  // Calling the stored callback directly stands for the user's choice; the state changes before
  // the call returns.
  view_.languageDone();
  EXPECT_EQ(flow_.state(), State::kLaunching);
  EXPECT_EQ(view_.launchedPath, QStringLiteral("/Apps/QE.app"));
  ASSERT_TRUE(WaitUntil([&] { return view_.terminated == 1; }));
}

// Nobody watching (the demo under a virtual display): the box closes itself with the default.
TEST_F(InstallFlowTest, LanguageBoxWithATimeoutClosesItselfThenLaunches) {
  // A flow of its own because the timings differ; its callbacks are called on the test's thread,
  // which is the GUI thread, instead of through Deliver.
  ScriptedBridge bridge;
  RecordingView view;
  InstallFlowController flow(bridge, view, InstallFlowTimings{50, 50, 20});
  flow.start();
  flow.OnUpdateAvailable(QStringLiteral("2.0.0"));
  ASSERT_TRUE(WaitUntil([&] { return flow.state() == State::kDownloading; }));
  flow.OnUpdateDownloaded();
  flow.OnInstallFinish(QStringLiteral("/Apps/QE.app"));
  ASSERT_TRUE(WaitUntil([&] { return view.terminated == 1; }));
  // The timeout dismisses the box once, and the dismissal goes on to the launch through the same
  // callback as a choice.
  EXPECT_EQ(view.dismissed, 1);
  EXPECT_EQ(view.languagePath, QStringLiteral("/Apps/QE.app"));
  EXPECT_EQ(view.launchedPath, QStringLiteral("/Apps/QE.app"));
}

TEST_F(InstallFlowTest, WithoutTheLanguageBoxTheBridgeLaunchesTheApplication) {
  struct Case {
    bool boxEnabled;
    bool viewCanAsk;
  };
  // Either side can turn the language box off: the bridge through showMultiLangBox or the view
  // through canChooseLanguage; each case must end with the bridge's launch.
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << c.boxEnabled << c.viewCanAsk);
    ScriptedBridge bridge;
    bridge.showMultiLangBox = c.boxEnabled;
    RecordingView view;
    view.languageBox = c.viewCanAsk;
    InstallFlowController flow(bridge, view, InstallFlowTimings{50, 50, 0});
    flow.start();
    flow.OnUpdateAvailable(QStringLiteral("2.0.0"));
    ASSERT_TRUE(WaitUntil([&] { return flow.state() == State::kDownloading; }));
    flow.OnUpdateDownloaded();
    flow.OnInstallFinish(QStringLiteral("/Apps/QE.app"));
    ASSERT_TRUE(WaitUntil([&] { return view.terminated == 1; }));
    EXPECT_TRUE(bridge.Called("LaunchInstalledApp"));
    EXPECT_FALSE(bool(view.languageDone));
  }
}

TEST_F(InstallFlowTest, BannerSwitchReportsZeroUntilADownloadWasRequested) {
  // Before any download was requested the report carries progress 0 and time 0.
  flow_.ReportBannerSwitch();
  EXPECT_TRUE(bridge_.Called("popup switch_banner 0"));
  EXPECT_EQ(bridge_.times.back(), 0);
  Deliver([](DownloaderAppDelegate& d) {
    // One banner entry reaches the view as a count of 1.
    d.OnBannerResReady({{QStringLiteral("/tmp/a.png"), QStringLiteral("http://x/a.png"), 0}});
  });
  EXPECT_EQ(view_.bannerCount, 1);
}

using InstallFlowDeathTest = InstallFlowTest;

TEST_F(InstallFlowDeathTest, AUserRequestOffTheGuiThreadEndsTheProcessNamingTheLine) {
#if defined(FETCHKIT_DCHECK_IS_ON)
  // The child runs this test afresh instead of forking a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message must name the source file with a line number and the method called off the GUI
  // thread.
  EXPECT_DEATH(std::thread([&] { flow_.retryDownload(); }).join(),
               "InstallFlowController\\.cc:[0-9]+: retryDownload called off the GUI thread");
#else
  // Without the check, the off-thread call would not end the process, so the test is skipped.
  GTEST_SKIP() << "the GUI-thread check is compiled out without FETCHKIT_DCHECKS";
#endif
}

}  // namespace

TEST_F(InstallFlowTest, StatusNamesEachStageAndTheBytesWhileDownloading) {
  StartDownload();
  // While downloading, the status carries the bytes and the percent as the callback gave them.
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(50, 1000, 500); });
  EXPECT_EQ(view_.last.stage, FlowStage::kDownloading);
  EXPECT_EQ(view_.last.doneBytes, 500);
  EXPECT_EQ(view_.last.totalBytes, 1000);
  EXPECT_EQ(view_.last.percent, 50);
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(100, 1000, 1000); });
  // A download at 100% moves the stage to kVerifying, and the status then has no byte counts.
  EXPECT_EQ(view_.last.stage, FlowStage::kVerifying);
  EXPECT_FALSE(view_.last.hasBytes());
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  // With the box off, the install's end goes straight to launching, so kLaunching closes the stage
  // list.
  view_.languageBox = false;
  Deliver([](DownloaderAppDelegate& d) { d.OnInstallFinish(QStringLiteral("/Applications/T")); });
  EXPECT_EQ(view_.stages, (std::vector<FlowStage>{FlowStage::kChecking, FlowStage::kDownloading,
                                                  FlowStage::kVerifying, FlowStage::kInstalling,
                                                  FlowStage::kLaunching}));
  EXPECT_FALSE(view_.offThread);
}

// The cancel question leaves the download running; what follows it waits for the answer.
TEST_F(InstallFlowTest, SettingsAttemptsShowWhileCheckingOnly) {
  // While checking, an attempt report sets the attempt fields of the checking status.
  Deliver([](DownloaderAppDelegate& d) { d.OnSettingsAttempt(3, 31); });
  EXPECT_EQ(view_.last.stage, FlowStage::kChecking);
  EXPECT_EQ(view_.last.attempt, 3);
  EXPECT_EQ(view_.last.maxAttempts, 31);
  StartDownload();
  // A retry still running after the flow moved on changes nothing.
  Deliver([](DownloaderAppDelegate& d) { d.OnSettingsAttempt(4, 31); });
  // After the flow moved on, a late attempt leaves the stage at downloading and attempt at 0.
  EXPECT_EQ(view_.last.stage, FlowStage::kDownloading);
  EXPECT_EQ(view_.last.attempt, 0);
}

TEST_F(InstallFlowTest, OpenCancelQuestionHoldsInstallAndLaunchUntilContinue) {
  StartDownload();
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(20, 1000, 200); });
  EXPECT_FALSE(flow_.windowShouldClose());
  // The bar at 20% is 19 (20 times 0.95), and the question carries that value.
  ASSERT_EQ(view_.confirmPercent, 19);
  Deliver([](DownloaderAppDelegate& d) { d.updateDownloadProgress(40, 1000, 400); });
  // The bar keeps moving while the question is open: 40 gives 38.
  EXPECT_EQ(view_.bar.back(), 38);
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  // The finished download does not start the install while the question is open; Continue releases
  // it.
  EXPECT_FALSE(bridge_.Called("Install"));
  view_.Answer(InstallFlowView::kContinueResult);
  EXPECT_TRUE(bridge_.Called("Install"));
  EXPECT_EQ(flow_.state(), State::kInstalling);

  // An install already running when the question opens: its end waits too.
  EXPECT_FALSE(flow_.windowShouldClose());
  view_.languageBox = false;
  Deliver([](DownloaderAppDelegate& d) { d.OnInstallFinish(QStringLiteral("/Applications/T")); });
  // The finished install does not launch while the second question is open; Continue releases it
  // too.
  EXPECT_FALSE(bridge_.Called("LaunchInstalledApp"));
  view_.Answer(InstallFlowView::kContinueResult);
  EXPECT_TRUE(bridge_.Called("LaunchInstalledApp"));
}

TEST_F(InstallFlowTest, OpenCancelQuestionAnsweredCancelNeverInstalls) {
  StartDownload();
  EXPECT_FALSE(flow_.windowShouldClose());
  Deliver([](DownloaderAppDelegate& d) { d.OnUpdateDownloaded(); });
  // The download had finished while the question was open; Cancel still cancels it and closes the
  // window, and never installs.
  view_.Answer(InstallFlowView::kCancelResult);
  ASSERT_TRUE(WaitUntil([&] { return view_.closed == 1; }));
  EXPECT_FALSE(bridge_.Called("Install"));
  EXPECT_TRUE(bridge_.Called("CancelDownload"));
}

struct TransferCase {
  FlowStatus status;
  const char* line;    // headless
  const char* window;  // the window's status line, English
};

TEST(FlowProgressText, HeadlessAndWindowLinesForTheDownload) {
  // A value of -1 stands for "not known yet" for the bytes, the rate and the seconds left.
  const auto downloading = [](qint64 done, qint64 total, double rate, int left, int percent) {
    FlowStatus status;
    status.stage = FlowStage::kDownloading;
    status.doneBytes = done;
    status.totalBytes = total;
    status.bytesPerSecond = rate;
    status.secondsLeft = left;
    status.percent = percent;
    return status;
  };
  // Sizes are in units of 1,000,000 bytes with one decimal, so 65,600,000 is 65.6 MB; 125 s reads
  // "2 min 5 s", 3840 s reads "1 h 4 min" without seconds, and 40,000 B/s reads "0.0 MB/s".
  const TransferCase cases[] = {
      {downloading(65'600'000, 160'000'000, 12'300'000, 8, 41),
       "41%  65.6 of 160.0 MB  12.3 MB/s  8 s left",
       "Downloading: 65.6 MB of 160.0 MB  \u00b7  12.3 MB/s  \u00b7  8 s left"},
      // Before the rate is known.
      {downloading(1'000'000, 160'000'000, -1, -1, 0), "0%  1.0 of 160.0 MB",
       "Downloading: 1.0 MB of 160.0 MB"},
      {downloading(0, 160'000'000, 1'000'000, 125, 0),
       "0%  0.0 of 160.0 MB  1.0 MB/s  2 min 5 s left",
       "Downloading: 0.0 MB of 160.0 MB  \u00b7  1.0 MB/s  \u00b7  2 min 5 s left"},
      {downloading(0, 160'000'000, 40'000, 3840, 0),
       "0%  0.0 of 160.0 MB  0.0 MB/s  1 h 4 min left",
       "Downloading: 0.0 MB of 160.0 MB  \u00b7  0.0 MB/s  \u00b7  1 h 4 min left"},
      // No size from the server yet.
      {downloading(-1, -1, -1, -1, 0), "0%", "Downloading..."},
  };
  for (const TransferCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(TransferLine(c.status), QString::fromUtf8(c.line));
    EXPECT_EQ(DownloadPageViewController::StatusText(c.status), QString::fromUtf8(c.window));
  }
  // A default FlowStatus is a checking status, so it gives the checking text.
  FlowStatus checking;
  EXPECT_EQ(DownloadPageViewController::StatusText(checking),
            QStringLiteral("Contacting the update server..."));
}

TEST(FlowProgressText, RateIsAMovingAverageOverTheLastSeconds) {
  struct Case {
    std::vector<std::pair<qint64, qint64>> samples;  // ms, bytes
    double rate;
    int secondsLeftOf10MB;
  };
  // Each sample is (ms, bytes). A single sample gives -1 for both. 1,000,000 bytes in 1 s gives 1
  // MB/s, so 9 MB left of 10 MB take 9 s. In the third case only 5000 to 10000 ms count: 10 MB
  // over 5 s is 2 MB/s, and 15 MB already passes 10 MB, so 0 s. In the fourth the drop to 0
  // restarts: 500,000 bytes in 1 s, and 9.5 MB left take 19 s.
  const Case cases[] = {
      {{{0, 0}}, -1, -1},
      {{{0, 0}, {1000, 1'000'000}}, 1'000'000, 9},
      // 1 MB/s for 5 s, then 2 MB/s for 5 s: only the last window counts.
      {{{0, 0}, {5000, 5'000'000}, {6000, 7'000'000}, {8000, 11'000'000}, {10000, 15'000'000}},
       2'000'000,
       0},
      // A restarted transfer starts the average over.
      {{{0, 0}, {1000, 4'000'000}, {2000, 0}, {3000, 500'000}}, 500'000, 19},
  };
  for (const Case& c : cases) {
    TransferRateMeter meter;
    for (const auto& [ms, bytes] : c.samples) meter.addSample(ms, bytes);
    EXPECT_DOUBLE_EQ(meter.bytesPerSecond(), c.rate);
    EXPECT_EQ(meter.secondsLeft(c.samples.back().second, 10'000'000), c.secondsLeftOf10MB);
  }
}

TEST(FlowProgressText, ErrorDetailsNameTheCauseAndHintsFollowTheCode) {
  // In these cases the details are the text in parentheses when there is one, otherwise what
  // follows the first ": "; a message with neither gives an empty string.
  const std::pair<const char*, const char*> causes[] = {
      {"download full failed: 60 (TLS: certificate has expired)",
       "Details: TLS: certificate has expired"},
      {"download full failed: 22 (HTTP 404 Not Found)", "Details: HTTP 404 Not Found"},
      {"app updater has no enough disk space: need 300 MB, 12 MB free",
       "Details: need 300 MB, 12 MB free"},
      {"app updater download update config error: https://updates.test: HTTP 500 Internal",
       "Details: https://updates.test: HTTP 500 Internal"},
      {"[downloader] not available.", ""},
  };
  for (const auto& [message, details] : causes) {
    EXPECT_EQ(DownloadPageViewController::ErrorDetailsText(QString::fromUtf8(message)),
              QString::fromUtf8(details));
  }
  // A run that keeps a log names it under the cause.
  EXPECT_EQ(DownloadPageViewController::ErrorDetailsText(
                QStringLiteral("download full failed: 22 (HTTP 404 Not Found)"),
                QStringLiteral("/logs/setupfront.log")),
            QStringLiteral("Details: HTTP 404 Not Found\nLog: /logs/setupfront.log"));
  // Code 5 gets the general hint; 6 and 40 get others, and 25 shares 40's.
  const QString general = DownloadPageViewController::ErrorHintText(5);
  EXPECT_NE(DownloadPageViewController::ErrorHintText(6), general);
  EXPECT_NE(DownloadPageViewController::ErrorHintText(40), general);
  EXPECT_EQ(DownloadPageViewController::ErrorHintText(25),
            DownloadPageViewController::ErrorHintText(40));
}

// While the update check retries, the window, the headless lines and the JSON stage objects
// name the attempt; the first attempt is plain checking.
TEST(FlowProgressText, SettingsRetriesNameTheirAttempt) {
  FlowStatus first;
  first.attempt = 1;
  first.maxAttempts = 31;
  // Copies the first status, so the two differ only in the attempt number.
  FlowStatus third = first;
  third.attempt = 3;
  EXPECT_EQ(DownloadPageViewController::StatusText(first),
            QStringLiteral("Contacting the update server..."));
  EXPECT_EQ(DownloadPageViewController::StatusText(third),
            QStringLiteral("Contacting the update server... (attempt 3 of 31)"));

  // The view lives in an inner scope, so its destructor runs before the file is rewound and read;
  // the read stops one byte short of the zero-filled buffer.
  const auto written = [&](HeadlessFlowView::Output output) {
    FILE* file = std::tmpfile();
    {
      HeadlessFlowView view(file, output);
      // Default and first attempt both write plain "Checking" once, and the repeated third attempt
      // is written once.
      for (const FlowStatus& status : {FlowStatus{}, first, third, third})
        view.updateStatus(status);
    }
    std::rewind(file);
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    return QString::fromUtf8(buffer, static_cast<qsizetype>(n));
  };
  EXPECT_EQ(written(HeadlessFlowView::Output::kLines),
            QStringLiteral("Checking\nChecking (attempt 3 of 31)\n"));
  // A terminal counts on one line drawn in place.
  EXPECT_EQ(written(HeadlessFlowView::Output::kTerminal),
            QStringLiteral("Checking\n\rChecking (attempt 3 of 31)"));
  const QStringList json =
      written(HeadlessFlowView::Output::kJson).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // Two objects: the checking stage and the retry that names its attempt.
  ASSERT_EQ(json.size(), 2);
  const QJsonObject retry = QJsonDocument::fromJson(json[1].toUtf8()).object();
  EXPECT_EQ(retry.value(QStringLiteral("stage")).toString(), QStringLiteral("checking"));
  EXPECT_EQ(retry.value(QStringLiteral("attempt")).toInt(), 3);
  EXPECT_EQ(retry.value(QStringLiteral("of")).toInt(), 31);
}

// What the headless view writes for one download: its text on a terminal and its JSON lines.
TEST(HeadlessFlowViewOutput, TerminalRedrawsOneLineAndJsonLinesParse) {
  FlowStatus downloading;
  downloading.stage = FlowStage::kDownloading;
  downloading.doneBytes = 65'600'000;
  downloading.totalBytes = 160'000'000;
  downloading.bytesPerSecond = 12'300'000;
  downloading.secondsLeft = 8;
  downloading.percent = 41;
  FlowStatus installing;
  installing.stage = FlowStage::kInstalling;

  // The reading loop runs until fread returns 0, so output longer than the buffer is still read
  // whole.
  const auto written = [&](HeadlessFlowView::Output output) {
    FILE* file = std::tmpfile();
    {
      HeadlessFlowView view(file, output);
      view.updateStatus(FlowStatus{});
      view.updateStatus(downloading);
      view.updateStatus(installing);
      view.applicationLaunched(QStringLiteral("/Applications/T.app"), true);
    }
    std::rewind(file);
    QByteArray text;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);
    return QString::fromUtf8(text);
  };

  // The download line is drawn in place and closed before the next stage's word.
  EXPECT_EQ(written(HeadlessFlowView::Output::kTerminal),
            QStringLiteral("Checking\nDownloading\n\r41%  65.6 of 160.0 MB  12.3 MB/s  8 s left\n"
                           "Installing\ninstalled: /Applications/T.app\n"));
  // Line output leaves out the progress line; only the stage words and the result are written.
  EXPECT_EQ(written(HeadlessFlowView::Output::kLines),
            QStringLiteral("Checking\nDownloading\nInstalling\ninstalled: /Applications/T.app\n"));

  std::vector<QJsonObject> objects;
  for (const QString& line :
       written(HeadlessFlowView::Output::kJson).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    ASSERT_TRUE(document.isObject()) << line.toStdString();
    objects.push_back(document.object());
  }
  // Five objects: the checking and downloading stages, the progress event, the installing stage
  // and the result.
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_EQ(objects[1].value(QStringLiteral("stage")).toString(), QStringLiteral("downloading"));
  EXPECT_EQ(objects[2].value(QStringLiteral("event")).toString(), QStringLiteral("progress"));
  EXPECT_EQ(objects[2].value(QStringLiteral("done_bytes")).toInteger(), 65'600'000);
  EXPECT_EQ(objects[2].value(QStringLiteral("total_bytes")).toInteger(), 160'000'000);
  EXPECT_EQ(objects[2].value(QStringLiteral("bytes_per_second")).toInteger(), 12'300'000);
  EXPECT_EQ(objects[4].value(QStringLiteral("event")).toString(), QStringLiteral("result"));
  // The launch ends the run with a result object whose code is 0.
  EXPECT_EQ(objects[4].value(QStringLiteral("code")).toInt(), 0);
}
