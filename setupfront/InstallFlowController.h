#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

#include "Downloader/DownloaderAppDelegate.h"
#include "FlowProgress.h"
#include "GuiThread.h"

class InstallFlowBridge;
class InstallFlowView;

// How long the flow waits before it ends the application.
struct InstallFlowTimings {
  // From starting the installed application to quitting the installer.
  int quitDelayMs = 3000;
  // From the confirmed cancel to closing the window (or quitting).
  int closeDelayMs = 500;
  // How long the language box waits before it closes itself as if cancelled (the default
  // language is kept); 0 waits for the user. For runs nobody watches.
  int languageBoxTimeoutMs = 0;

  // The defaults, overridden by SETUPFRONT_QUIT_DELAY_MS, SETUPFRONT_CLOSE_DELAY_MS and
  // SETUPFRONT_LANGUAGE_BOX_TIMEOUT_MS when they hold a non-negative number of milliseconds.
  static InstallFlowTimings FromEnvironment();
};

// The installer's flow from the update check to the launch of the installed application: a
// small state machine over the bridge's callbacks and the user's requests (retry, stop, close,
// quit, language choice). It drives the host bridge and tells its view what to show; the same
// flow runs behind the window and behind the headless text output.
//
// Lives on the GUI thread. The DownloaderAppDelegate callbacks may come from any thread: each
// one is queued onto the GUI thread before it touches the flow, so every flag and the
// timestamp are confined to the GUI thread; builds with debug checks end the process when any
// other method is called elsewhere. The bridge and the view must outlive the controller, and
// the bridge must stop calling back before the controller is destroyed.
class InstallFlowController : public QObject, public DownloaderAppDelegate {
  Q_OBJECT

 public:
  // What the user sees, for observers; the flags below decide what happens.
  enum class State {
    kChecking,
    kDownloading,
    kInstalling,
    kError,
    kConfirming,
    kClosing,
    kChoosingLanguage,
    kLaunching,
  };
  Q_ENUM(State)

  // Answers to a quit request.
  enum class TerminateReply { kTerminateCancel = 0, kTerminateNow = 1, kTerminateLater = 2 };

  // The bundle identifier of the application this installer installs.
  static const char kTargetBundleIdentifier[];

  InstallFlowController(InstallFlowBridge& bridge, InstallFlowView& view,
                        InstallFlowTimings timings = {}, QObject* parent = nullptr);
  ~InstallFlowController() override;

  // Registers with the bridge and starts the update check.
  void start();

  // DownloaderAppDelegate; any thread.
  void OnError(int code, const QString& message) override;
  void updateDownloadProgress(int percent, qint64 total_bytes, qint64 done_bytes) override;
  void OnUpdateAvailable(const QString& version) override;
  void OnUpdateNotAvailable() override;
  void OnUpdateDownloaded() override;
  void OnInstallProgress(int percent) override;
  void OnInstallFinish(const QString& installed_path) override;
  void OnBannerResReady(const UxBannerResList& banners) override;
  void OnSettingsAttempt(int attempt, int max_attempts) override;

  // From the page.
  void retryDownload();
  void stopDownload(int progress);
  void ReportBannerSwitch();

  // From the language box.
  void reportItemSelect(const QString& language, long rank);
  void reportSave(const QString& language, bool is_default, long rank);
  void reportCancel();

  // From the window system. A refused close shows the confirmation; so does a quit answered
  // kTerminateLater, whose final answer goes to `reply` (true: terminate).
  bool windowShouldClose();
  TerminateReply appShouldTerminate(std::function<void(bool terminate)> reply);

  State state() const { return state_; }
  // What the view was last told about the stage and the transfer.
  const FlowStatus& status() const { return status_; }
  // The value last given to the bar.
  double progress() const { return progress_; }
  bool needDownloadAndInstall() const { return needDownloadAndInstall_; }
  bool isInstalled() const { return isInstalled_; }

 signals:
  void stateChanged(InstallFlowController::State state);
  // The bar was given a new value.
  void progressChanged(double percent);

 private:
  enum class ConfirmTrigger { kClose, kQuit, kStop };

  void handleError(int code, const QString& message);
  void handleUpdateAvailable(const QString& version);
  void checkAppInstalled(const QString& version);
  void handleDownloadProgress(int percent, qint64 totalBytes, qint64 doneBytes);
  void handleUpdateNotAvailable();
  void handleSettingsAttempt(int attempt, int maxAttempts);
  void handleUpdateDownloaded();
  void handleInstallProgress(int percent);
  void handleInstallFinish(const QString& path);

  void confirm(ConfirmTrigger trigger, int progress, std::function<void(bool)> reply);
  void confirmationEnded(ConfirmTrigger trigger, int progress, int result,
                         const std::function<void(bool)>& reply);
  void launch(const QString& path);
  void openApplication(const QString& path);
  void quitLater();

  // Moves the bar to `percent`; never backwards unless `reset`.
  void showProgress(double percent, bool reset = false);
  void setState(State state);
  // Enters `stage`, forgetting the transfer figures of the one before; tells the view.
  void setStage(FlowStage stage);
  // Milliseconds since the download was first requested; 0 before that.
  int elapsedMs() const;
  bool downloadRequested() const { return begin_download_time_ > 0; }

  InstallFlowBridge& bridge_;
  InstallFlowView& view_;
  const InstallFlowTimings timings_;

  bool needDownloadAndInstall_ = false;
  bool needCheckInstalled_ = true;
  bool isInstalled_ = false;
  // Seconds since 1970 when the download was first requested; 0 before that.
  double begin_download_time_ = 0;

  double progress_ = 0;
  State state_ = State::kChecking;
  // The state the confirmation returns to when the user continues.
  State stateBeforeConfirming_ = State::kChecking;
  bool confirming_ = false;
  // The user confirmed the cancel: nothing starts any more.
  bool closing_ = false;
  // Held while the cancel question is open, run on Continue.
  bool installHeld_ = false;
  bool launchHeld_ = false;
  QString heldLaunchPath_;

  FlowStatus status_;
  TransferRateMeter rate_;
  QElapsedTimer clock_;

  // The callbacks' way onto the GUI thread, each behind every one queued before it.
  GuiTaskQueue tasks_{this};
};
