/*
 * Drives the installer from the update check through download, install and launch, turning bridge
 * callbacks into view updates and analytics reports. Bridge callbacks are posted to tasks_ rather
 * than handled at once, so every handle step runs on the GUI thread in the order it was reported.
 * Two records run side by side: state_ for the flow's phase and status_ for what the view shows,
 * reset per stage by setStage. A stop, close or quit opens one confirmation at a time; an install
 * or launch falling due meanwhile is held and replayed only if the user continues.
 */
#include "InstallFlowController.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "InstallFlowBridge.h"
#include "InstallFlowView.h"
#include "UxLog.h"
#include "platform/bundles.h"
#include "platform/paths.h"
#include "platform/subprocess.h"

namespace {

// The library's code for "the update configuration could not be downloaded".
constexpr int kConfigDownloadFailed = 2;
// How the flow shows and reports "no update offered".
constexpr int kNotAvailableCode = -1;
// Shown by the view and sent with the failure report.
const char kNotAvailableMessage[] = "[downloader] not available.";

double NowSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

int DelayFromEnvironment(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  // Unset, non-numeric or negative values fall back: "250" gives 250, "-5" or "abc" give the
  // fallback, and "0" gives 0, which turns the language box timeout off.
  return ok && value >= 0 ? value : fallback;
}

}  // namespace

const char InstallFlowController::kTargetBundleIdentifier[] = "com.varnel.qeoverseas";

// Starts from the defaults and lets each of three environment variables override its own delay.
InstallFlowTimings InstallFlowTimings::FromEnvironment() {
  InstallFlowTimings timings;
  timings.quitDelayMs = DelayFromEnvironment("SETUPFRONT_QUIT_DELAY_MS", timings.quitDelayMs);
  timings.closeDelayMs = DelayFromEnvironment("SETUPFRONT_CLOSE_DELAY_MS", timings.closeDelayMs);
  timings.languageBoxTimeoutMs =
      DelayFromEnvironment("SETUPFRONT_LANGUAGE_BOX_TIMEOUT_MS", timings.languageBoxTimeoutMs);
  return timings;
}

InstallFlowController::InstallFlowController(InstallFlowBridge& bridge, InstallFlowView& view,
                                             InstallFlowTimings timings, QObject* parent)
    : QObject(parent), bridge_(bridge), view_(view), timings_(timings) {
  // rate_ takes clock_.elapsed() as its sample times, counted from here.
  clock_.start();
}

InstallFlowController::~InstallFlowController() = default;

void InstallFlowController::start() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The delegate is registered before CheckForDownloads starts the check that reports back to it;
  // the first updateStatus shows the default Checking stage before any result.
  bridge_.SetAppDelegate(this);
  view_.updateStatus(status_);
  bridge_.CheckForDownloads();
  bridge_.ReportPopCancelWindow(kPopCancelShow, 0, 0);
}

// Bridge callbacks: hop onto the GUI thread first.

void InstallFlowController::OnError(int code, const QString& message) {
  // Each callback only captures its arguments by value and posts; the work runs later on the GUI
  // thread.
  tasks_.post([this, code, message] { handleError(code, message); });
}

void InstallFlowController::updateDownloadProgress(int percent, qint64 total_bytes,
                                                   qint64 done_bytes) {
  tasks_.post([this, percent, total_bytes, done_bytes] {
    handleDownloadProgress(percent, total_bytes, done_bytes);
  });
}

void InstallFlowController::OnUpdateAvailable(const QString& version) {
  tasks_.post([this, version] { handleUpdateAvailable(version); });
}

void InstallFlowController::OnUpdateNotAvailable() {
  tasks_.post([this] { handleUpdateNotAvailable(); });
}

void InstallFlowController::OnUpdateDownloaded() {
  tasks_.post([this] { handleUpdateDownloaded(); });
}

void InstallFlowController::OnInstallProgress(int percent) {
  tasks_.post([this, percent] { handleInstallProgress(percent); });
}

void InstallFlowController::OnInstallFinish(const QString& installed_path) {
  tasks_.post([this, installed_path] { handleInstallFinish(installed_path); });
}

void InstallFlowController::OnBannerResReady(const UxBannerResList& banners) {
  tasks_.post([this, banners] { view_.initUxBanner(banners); });
}

void InstallFlowController::OnSettingsAttempt(int attempt, int max_attempts) {
  tasks_.post([this, attempt, max_attempts] { handleSettingsAttempt(attempt, max_attempts); });
}

// The flow, on the GUI thread.

void InstallFlowController::handleError(int code, const QString& message) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // A failed configuration download is not fatal: unless a stop is under way, the flow falls back
  // to the built-in configuration as if its version had been offered. While closing it is only
  // reported.
  if (code == kConfigDownloadFailed && !closing_) {
    // No configuration from the server: go on with the one built into the installer.
    status_.checkFailure = ErrorCauseOf(message);
    // When the message names no cause after ": ", the whole message is kept.
    if (status_.checkFailure.isEmpty()) status_.checkFailure = message;
    needDownloadAndInstall_ = true;
    bridge_.SetLocalDownloadConfig();
    // Called directly, not posted, so the download starts in this turn unless the installed-app
    // check is still due.
    handleUpdateAvailable(bridge_.GetLocalSettingVersion());
  } else if (code != kConfigDownloadFailed) {
    needDownloadAndInstall_ = false;
    view_.setErrorStatus(code, message);
    setState(State::kError);
  }
  // Every error is reported as a failed install, the fallback case included.
  bridge_.ReportInstallsStatus(kDownloaderStatusFail, elapsedMs(), code, message);
}

void InstallFlowController::handleUpdateAvailable(const QString& version) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (closing_) return;
  // Only while needCheckInstalled_ is set does an offer go through checkAppInstalled, posted to
  // run behind any task already queued; later offers, as after a retry, download at once.
  if (needCheckInstalled_) {
    needCheckInstalled_ = false;
    tasks_.post([this, version] { checkAppInstalled(version); });
    return;
  }
  bridge_.Download();
  setState(State::kDownloading);
  setStage(FlowStage::kDownloading);
}

void InstallFlowController::checkAppInstalled(const QString& /*version*/) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (closing_) return;
  // Kept for handleInstallFinish: the language box is offered only when the target was not already
  // installed.
  isInstalled_ = platform::FindApplicationByBundleIdentifier(kTargetBundleIdentifier).has_value();
  // The download starts either way; whether the target was there only decides later whether
  // the language box may appear.
  needDownloadAndInstall_ = true;
  bridge_.Download();
  // The start that elapsedMs measures from; in this file only this path sets it.
  begin_download_time_ = NowSeconds();
  bridge_.ReportPopCancelWindow(kPopCancelStartDownload, 0, 0);
  setState(State::kDownloading);
  setStage(FlowStage::kDownloading);
}

void InstallFlowController::handleDownloadProgress(int percent, qint64 totalBytes,
                                                   qint64 doneBytes) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The download fills the bar up to 95: 50 percent shows 47.5. This runs before the stage check,
  // but showProgress never moves the bar back.
  showProgress(percent * 0.95);
  // A late report from the transfer says nothing once the package is checked or installed.
  if (status_.stage == FlowStage::kVerifying || status_.stage == FlowStage::kInstalling ||
      status_.stage == FlowStage::kLaunching) {
    return;
  }
  // When done reaches a known total, 160,000,000 of 160,000,000 switches to Verifying; without a
  // total the transfer stays in Downloading.
  if (totalBytes > 0 && doneBytes >= totalBytes) {
    // Every byte is in: the package is checked before it is handed over.
    setStage(FlowStage::kVerifying);
    return;
  }
  // Set directly, not through setStage, so these reports update the figures without clearing them
  // or the rate meter.
  status_.stage = FlowStage::kDownloading;
  status_.percent = std::clamp(percent, 0, 100);
  status_.doneBytes = doneBytes;
  status_.totalBytes = totalBytes;
  // Each report is one rate sample; secondsLeft stays negative until rate_ has a rate.
  rate_.addSample(clock_.elapsed(), doneBytes);
  status_.bytesPerSecond = rate_.bytesPerSecond();
  status_.secondsLeft = rate_.secondsLeft(doneBytes, totalBytes);
  view_.updateStatus(status_);
}

void InstallFlowController::handleUpdateNotAvailable() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // With nothing left to install, a later close needs no confirmation unless a download still
  // runs.
  needDownloadAndInstall_ = false;
  view_.setErrorStatus(kNotAvailableCode, QString::fromLatin1(kNotAvailableMessage));
  bridge_.ReportInstallsStatus(kDownloaderStatusFail, 0, kNotAvailableCode,
                               QString::fromLatin1(kNotAvailableMessage));
  setState(State::kError);
}

void InstallFlowController::handleSettingsAttempt(int attempt, int maxAttempts) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // A retry that falls due after the flow moved on (a cancel lets one run) changes nothing
  // the user sees.
  if (closing_ || state_ == State::kError || status_.stage != FlowStage::kChecking) return;
  status_.attempt = attempt;
  status_.maxAttempts = maxAttempts;
  view_.updateStatus(status_);
}

void InstallFlowController::handleUpdateDownloaded() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // After a cancel the finished download is not installed.
  if (!needDownloadAndInstall_ || closing_) return;
  if (confirming_) {
    // The user is being asked whether to stop: the install waits for the answer.
    installHeld_ = true;
    return;
  }
  bridge_.Install();
  // The download's share ends at 95 here, even if the last report showed less.
  showProgress(95);
  setState(State::kInstalling);
  setStage(FlowStage::kInstalling);
}

// Maps 0–100 onto 90–100: 30 gives 93, ignored after 95; 60 gives 96 and moves the bar.
void InstallFlowController::handleInstallProgress(int percent) {
  // The install share starts at 90 while the download already showed 95; showProgress keeps
  // the bar from moving back until the install passes it.
  showProgress(90 + percent * 0.1);
}

void InstallFlowController::handleInstallFinish(const QString& path) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (confirming_) {
    // An install that was already running when the question opened finished: the launch
    // waits for the answer.
    launchHeld_ = true;
    // Kept so confirmationEnded can replay this call with the same path.
    heldLaunchPath_ = path;
    return;
  }
  UxLog(QStringLiteral("[downloader] launch app"));
  needDownloadAndInstall_ = false;

  const int elapsed = elapsedMs();
  bridge_.ReportInstallsStatus(kDownloaderStatusSuccess, elapsed, 0, QString());
  bridge_.ReportPopCancelWindow(kPopCancelFinishDownload, elapsed, 100);
  bridge_.ReportInstallTime(elapsed / 1000);
  showProgress(100);

  // The language box appears only for a fresh install, when the bridge asks for it and the view
  // can show one; otherwise the bridge launches the target at once.
  if (!isInstalled_ && bridge_.GetShowMultiLangBox() && view_.canChooseLanguage()) {
    bridge_.ReporLanguageSettingsPopupAction(kMultiLangBoxShow, QString(), true, 0);
    setState(State::kChoosingLanguage);
    if (timings_.languageBoxTimeoutMs > 0) {
      // The timer is tied to this object and dismisses the box only if the flow still waits on it;
      // a confirmation in between leaves it open.
      QTimer::singleShot(timings_.languageBoxTimeoutMs, this, [this] {
        if (state_ == State::kChoosingLanguage) view_.dismissLanguageChoice();
      });
    }
    // Posted so the box opens on a later event-loop turn; when it is done the target is started
    // through the open tool instead of the bridge, then the quit is scheduled.
    tasks_.post([this, path] {
      view_.chooseLanguage(path, [this, path] {
        setStage(FlowStage::kLaunching);
        openApplication(path);
        setState(State::kLaunching);
        quitLater();
      });
    });
    return;
  }
  setState(State::kLaunching);
  setStage(FlowStage::kLaunching);
  const bool launched = bridge_.LaunchInstalledApp();
  view_.applicationLaunched(path, launched);
  quitLater();
}

void InstallFlowController::openApplication(const QString& path) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  const std::string open = platform::ResolveTool("/usr/bin/open");
  // A zero result from LaunchDetached counts as launched.
  const int error = platform::LaunchDetached({open, path.toStdString()}, std::string());
  view_.applicationLaunched(path, error == 0);
}

void InstallFlowController::quitLater() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // Tied to this object, so the quit is dropped if the controller is destroyed first.
  QTimer::singleShot(timings_.quitDelayMs, this, [this] { view_.terminateApplication(); });
}

// User requests.

void InstallFlowController::retryDownload() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  needDownloadAndInstall_ = true;
  bridge_.CheckForDownloads();
  // reset lets the bar return to 0, which showProgress otherwise refuses; Checking again lets
  // handleSettingsAttempt show the retry's attempts.
  showProgress(0, /*reset=*/true);
  setState(State::kDownloading);
  setStage(FlowStage::kChecking);
}

void InstallFlowController::stopDownload(int progress) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  bridge_.ReportPopCancelWindow(kPopCancelCancel, elapsedMs(), progress);
  confirm(ConfirmTrigger::kStop, progress, nullptr);
}

void InstallFlowController::ReportBannerSwitch() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // Before the download is requested the report carries no time or progress.
  if (!downloadRequested()) {
    bridge_.ReportPopCancelWindow(kPopCancelSwitchBanner, 0, 0);
    return;
  }
  bridge_.ReportPopCancelWindow(kPopCancelSwitchBanner, elapsedMs(), view_.getCurrentProgress());
}

void InstallFlowController::reportItemSelect(const QString& language, long rank) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  bridge_.ReportClickLanguageSpecific(language, rank);
}

void InstallFlowController::reportSave(const QString& language, bool is_default, long rank) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  bridge_.ReporLanguageSettingsPopupAction(kMultiLangBoxSave, language, is_default, rank);
}

void InstallFlowController::reportCancel() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  bridge_.ReporLanguageSettingsPopupAction(kMultiLangBoxCancel, QString(), true, 0);
}

bool InstallFlowController::windowShouldClose() {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  const int progress = view_.getCurrentProgress();
  bridge_.ReportPopCancelWindow(kPopCancelClose, elapsedMs(), progress);
  // Nothing running and nothing left to install: the window closes at once. Otherwise it stays
  // open and closes only after a confirmed stop, through view_.closeWindow after closeDelayMs.
  if (!bridge_.IsDownloading() && !needDownloadAndInstall_) return true;
  confirm(ConfirmTrigger::kClose, progress, nullptr);
  return false;
}

InstallFlowController::TerminateReply InstallFlowController::appShouldTerminate(
    std::function<void(bool)> reply) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  const int progress = view_.getCurrentProgress();
  bridge_.ReportPopCancelWindow(kPopCancelClose, elapsedMs(), progress);
  if (!bridge_.IsDownloading() && !needDownloadAndInstall_) return TerminateReply::kTerminateNow;
  // One confirmation at a time: a quit while it is already up keeps the application running.
  if (confirming_) return TerminateReply::kTerminateCancel;
  confirm(ConfirmTrigger::kQuit, progress, std::move(reply));
  // confirmationEnded answers the reply: false to keep running, true after closeDelayMs once the
  // stop is confirmed.
  return TerminateReply::kTerminateLater;
}

void InstallFlowController::confirm(ConfirmTrigger trigger, int progress,
                                    std::function<void(bool)> reply) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // A request while asking, or after a confirmed stop, is dropped.
  if (confirming_ || closing_) return;
  confirming_ = true;
  // State is saved and set before confirmCancel because a view may answer inside that call; the
  // headless view does, so confirmationEnded runs before confirm returns.
  stateBeforeConfirming_ = state_;
  setState(State::kConfirming);
  view_.confirmCancel(progress, [this, trigger, progress, reply = std::move(reply)](int result) {
    confirmationEnded(trigger, progress, result, reply);
  });
}

void InstallFlowController::confirmationEnded(ConfirmTrigger trigger, int progress, int result,
                                              const std::function<void(bool)>& reply) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  confirming_ = false;
  const int elapsed = elapsedMs();
  if (result != InstallFlowView::kCancelResult) {
    UxLog(QStringLiteral("[downlaoder] continue download and install."));
    if (trigger == ConfirmTrigger::kQuit && reply) reply(false);
    bridge_.ReportPopCancelWindow(kPopCancelContinueDownload, elapsed, progress);
    // Back to the state before the question; held steps then replay install first, launch second,
    // each flag exchanged to false so it runs once.
    setState(stateBeforeConfirming_);
    if (std::exchange(installHeld_, false)) handleUpdateDownloaded();
    if (std::exchange(launchHeld_, false)) handleInstallFinish(std::exchange(heldLaunchPath_, {}));
    return;
  }

  // A confirmed stop drops held steps; closing_ then makes later offers, fallbacks and finished
  // downloads be ignored.
  installHeld_ = false;
  launchHeld_ = false;

  needDownloadAndInstall_ = false;
  closing_ = true;
  bridge_.CancelDownload();
  bridge_.ReportInstallsStatus(kDownloaderStatusCancel, elapsed, 0, QString());
  bridge_.ReportPopCancelWindow(kPopCancelCancelDownload, elapsed, progress);
  bridge_.CleanUpCache();
  setState(State::kClosing);
  // After the delay a quit answers its pending reply with true instead of closing the window; the
  // timer is tied to this object.
  QTimer::singleShot(timings_.closeDelayMs, this, [this, trigger, reply] {
    if (trigger == ConfirmTrigger::kQuit) {
      if (reply) reply(true);
    } else {
      view_.closeWindow();
    }
  });
}

void InstallFlowController::showProgress(double percent, bool reset) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  percent = std::clamp(percent, 0.0, 100.0);
  // The bar only moves forward unless reset is given: after 95, a call with 93 changes nothing.
  if (!reset && percent < progress_) return;
  progress_ = percent;
  view_.updateProgressBar(percent);
  emit progressChanged(percent);
}

void InstallFlowController::setState(State state) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // Listeners hear only real changes.
  if (state_ == state) return;
  state_ = state;
  emit stateChanged(state);
}

void InstallFlowController::setStage(FlowStage stage) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (stage == status_.stage) return;
  // A new stage starts its figures afresh; why the built-in package is in use stays told.
  QString checkFailure = std::move(status_.checkFailure);
  status_ = FlowStatus{};
  status_.checkFailure = std::move(checkFailure);
  status_.stage = stage;
  // The new stage starts at the bar's percent, truncated: 47.5 gives 47.
  status_.percent = static_cast<int>(progress_);
  // The rate restarts with each stage, so a new transfer's speed is not averaged with an old one.
  rate_.reset();
  view_.updateStatus(status_);
}

int InstallFlowController::elapsedMs() const {
  // Before the download is requested there is no start time to measure from.
  if (!downloadRequested()) return 0;
  const auto ms = static_cast<int64_t>((NowSeconds() - begin_download_time_) * 1000.0);
  // Milliseconds since begin_download_time_, truncated: 12.3456 s gives 12345, then narrowed to 32
  // bits.
  return static_cast<int32_t>(ms);
}
