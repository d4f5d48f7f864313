#pragma once

#include <QString>

#include <cstdio>

#include "InstallFlowView.h"

// The install flow without a window, for managed deployments: the stages, the download's
// progress and the outcome on standard output, and an exit status for the caller.
//
// Three ways to write: kLines prints a stage word on a line of its own at each stage change
// (and "Checking (attempt 3 of 31)" as each retry of the update check starts);
// kTerminal does the same but redraws one line in place for the attempts and, while
// downloading, for the transfer ("41%  65.6 of 160.0 MB  12.3 MB/s  8 s left"), closed before
// anything else is printed; kJson prints one
// JSON object per line for deployment tools: {"event":"stage","stage":"downloading"} (with
// "attempt" and "of" while the update check retries),
// {"event":"progress","percent":41,"done_bytes":...,"total_bytes":...,"bytes_per_second":...,
// "seconds_left":...} (figures not known yet are left out) and last {"event":"result",
// "code":0,"text":"installed: <path>","log":"<file>"} ("log" only when a log is written).
//
// The last line is "installed: <path>" once the installed application was started, or
// "error <code>: <text>" when the flow failed (followed by " (log: <file>)" when a log is
// written): the library's error code, -1 when no update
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

  enum class Output { kLines, kTerminal, kJson };

  HeadlessFlowView(FILE* out, Output output);
  // kTerminal when `interactive`, else kLines.
  HeadlessFlowView(FILE* out, bool interactive)
      : HeadlessFlowView(out, interactive ? Output::kTerminal : Output::kLines) {}

  int exitStatus() const { return exitStatus_; }

  // The log file of the run, named by a failure's line and by the JSON result; empty when no
  // log is written.
  void setLogFile(const QString& path) { logFile_ = path; }

  // The bar as printed for `percent`: "[#####---------------]  25%".
  static QString BarText(int percent);

  void updateProgressBar(double percent) override;
  void updateStatus(const FlowStatus& status) override;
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
  // The stage word, with the attempt while the update check retries.
  void printStage(const FlowStatus& status);
  void printLine(const QString& line);
  // For kTerminal: `text` replaces the line drawn in place, opening one when none is.
  void drawInPlace(const QString& text);
  void printResult(int code, const QString& text);
  void finishBar();

  FILE* out_;
  const Output output_;
  QString logFile_;
  double progress_ = 0;
  bool stagePrinted_ = false;
  FlowStage printedStage_ = FlowStage::kChecking;
  int printedAttempt_ = 0;
  bool checkFailurePrinted_ = false;
  // The in-place line as last drawn, to skip redraws and to blank a longer one.
  QString barText_;
  int printedPercent_ = -1;
  bool barOpen_ = false;
  int exitStatus_ = 1;
  bool finished_ = false;
};
