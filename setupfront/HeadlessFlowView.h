#pragma once

#include <QString>

#include <cstdio>

#include "InstallFlowView.h"

// The install flow without a window, for managed deployments: a text progress bar and the
// outcome on standard output, and an exit status for the caller.
//
// The last line is "installed: <path>" once the installed application was started, or
// "error <code>: <text>" when the flow failed: the library's error code, -1 when no update
// is offered, kLaunchFailedCode or kCancelledCode. The event loop then ends with exitStatus():
// 0 only after an install and a launch, 1 otherwise. There is nobody to ask: no language box
// (the target starts with its default language) and a stop request is taken as confirmed.
//
// Lives on the GUI thread.
class HeadlessFlowView : public InstallFlowView {
 public:
  // Codes of the outcomes that are the installer's own, beside the library's.
  static constexpr int kLaunchFailedCode = -2;
  static constexpr int kCancelledCode = -3;

  // Writes to `out`; `interactive` redraws one bar line in place instead of adding a line per
  // percent.
  HeadlessFlowView(FILE* out, bool interactive);

  int exitStatus() const { return exitStatus_; }

  // The bar as printed for `percent`: "[#####---------------]  25%".
  static QString BarText(int percent);

  void updateProgressBar(double percent) override;
  int getCurrentProgress() const override { return static_cast<int>(progress_); }
  void setErrorStatus(int code, const QString& message) override;
  void initUxBanner(const UxBannerResList&) override {}
  void confirmCancel(int percent, std::function<void(int result)> done) override;
  bool canChooseLanguage() const override { return false; }
  void dismissLanguageChoice() override {}
  void chooseLanguage(const QString& appPath, std::function<void()> done) override;
  void applicationLaunched(const QString& path, bool launched) override;
  void closeWindow() override;
  void terminateApplication() override;

 private:
  void printLine(const QString& line);
  void finishBar();

  FILE* out_;
  const bool interactive_;
  double progress_ = 0;
  int printedPercent_ = -1;
  bool barOpen_ = false;
  int exitStatus_ = 1;
  bool finished_ = false;
};
