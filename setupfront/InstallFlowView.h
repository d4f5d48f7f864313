#pragma once

#include <QString>

#include <functional>

#include "FlowProgress.h"
#include "UxBannerResItem.h"

// What the install flow shows and asks through its view: the window's page and sheets, or the
// headless text output. The flow decides; the view only presents and hands answers back.
//
// Called on the GUI thread only. Completion callbacks are called at most once, on the GUI
// thread.
class InstallFlowView {
 public:
  // Results of the cancel confirmation.
  static constexpr int kContinueResult = 1;
  static constexpr int kCancelResult = 2;

  virtual ~InstallFlowView() = default;

  // The bar, 0 to 100, fractional allowed.
  virtual void updateProgressBar(double percent) = 0;
  // The stage, and while downloading the bytes, rate and time left. Called on every stage
  // change and every download report.
  virtual void updateStatus(const FlowStatus& status) = 0;
  // The bar's current value, truncated.
  virtual int getCurrentProgress() const = 0;
  // The error look with its Retry button (headless: the final outcome).
  virtual void setErrorStatus(int code, const QString& message) = 0;
  virtual void initUxBanner(const UxBannerResList& banners) = 0;

  // Asks whether to stop the download at `percent`; `done` gets kContinueResult or
  // kCancelResult. While the question is open the download goes on and updateProgressBar()
  // keeps being called; install and launch wait for the answer.
  virtual void confirmCancel(int percent, std::function<void(int result)> done) = 0;

  // Whether this view can ask the user for the target application's language.
  virtual bool canChooseLanguage() const = 0;
  // Shows the language box for the application at `appPath`; `done` runs once the choice
  // (or the default) is stored.
  virtual void chooseLanguage(const QString& appPath, std::function<void()> done) = 0;
  // Closes the language box as its Cancel button would (the default language is stored and
  // chooseLanguage's `done` runs); nothing when it is not shown.
  virtual void dismissLanguageChoice() = 0;

  // The installed application at `path` was started (or failed to start).
  virtual void applicationLaunched(const QString& path, bool launched) = 0;

  // Closes the window without asking again (after the user confirmed the cancel).
  virtual void closeWindow() = 0;
  // Ends the application the way a user's quit would (the flow may still be asked).
  virtual void terminateApplication() = 0;
};
