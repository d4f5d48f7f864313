/*
 * Turns the install flow's callbacks into text on a stdio stream and ends the event loop with an
 * exit status. updateStatus decides when a stage or retry line is due and passes it to printStage,
 * then writes download figures as JSON lines or, in kTerminal, as one line redrawn in place. Every
 * full line goes through printLine, which first closes an open in-place line, so the two never
 * share a line. finished_ lets only the first outcome print a result; later statuses and outcomes
 * print nothing.
 */
#include "HeadlessFlowView.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "GuiThread.h"

namespace {

constexpr int kBarWidth = 20;

QString JsonLine(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

HeadlessFlowView::HeadlessFlowView(FILE* out, Output output) : out_(out), output_(output) {}

QString HeadlessFlowView::BarText(int percent) {
  percent = std::clamp(percent, 0, 100);
  // Integer division rounds the filled part down: 25 gives 5 '#' and 15 '-', 59 gives 11 '#'. The
  // percent is right-aligned in three places, so the text keeps one width from 0 to 100.
  const int filled = percent * kBarWidth / 100;
  return QStringLiteral("[%1%2] %3%")
      .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
      .arg(percent, 3);
}

void HeadlessFlowView::updateProgressBar(double percent) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  // The download's figures come with updateStatus(); the bar's own value only answers
  // getCurrentProgress().
  progress_ = percent;
}

void HeadlessFlowView::updateStatus(const FlowStatus& status) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  if (finished_) return;
  // The first status or a stage change prints the stage and clears the last JSON percent and
  // attempt shown, so the new stage's figures and retries are never taken as repeats.
  if (!stagePrinted_ || status.stage != printedStage_) {
    stagePrinted_ = true;
    printedStage_ = status.stage;
    printedPercent_ = -1;
    printedAttempt_ = 0;
    printStage(status);
  } else if (status.isRetryingCheck() && status.attempt != printedAttempt_) {
    printStage(status);
  }
  // Only a download with a known total has figures to write; kLines writes none of them.
  if (status.stage != FlowStage::kDownloading || !status.hasBytes()) return;

  if (output_ == Output::kJson) {
    // One line per whole percent is plenty for a tool and keeps the output small.
    if (status.percent == printedPercent_) return;
    printedPercent_ = status.percent;
    QJsonObject progress{{QStringLiteral("event"), QStringLiteral("progress")},
                         {QStringLiteral("percent"), status.percent},
                         {QStringLiteral("done_bytes"), status.doneBytes},
                         {QStringLiteral("total_bytes"), status.totalBytes}};
    if (status.bytesPerSecond >= 0) {
      progress.insert(QStringLiteral("bytes_per_second"), qRound64(status.bytesPerSecond));
    }
    if (status.secondsLeft >= 0)
      progress.insert(QStringLiteral("seconds_left"), status.secondsLeft);
    printLine(JsonLine(progress));
    return;
  }
  if (output_ == Output::kTerminal) drawInPlace(TransferLine(status));
}

void HeadlessFlowView::drawInPlace(const QString& text) {
  // An unchanged text is not redrawn, so repeated reports leave the terminal alone.
  if (barOpen_ && text == barText_) return;
  // Blank what a longer line before left behind.
  const QString padded = text.leftJustified(static_cast<int>(barText_.size()), QLatin1Char(' '));
  // The carriage return and the missing newline let the next draw overwrite this line; finishBar
  // ends it.
  std::fprintf(out_, "\r%s", padded.toUtf8().constData());
  std::fflush(out_);
  barText_ = text;
  barOpen_ = true;
}

void HeadlessFlowView::printStage(const FlowStatus& status) {
  // The fallback notice is printed at most once, before the stage line, though later statuses
  // still carry it.
  if (!status.checkFailure.isEmpty() && !checkFailurePrinted_) {
    checkFailurePrinted_ = true;
    const QString notice =
        QStringLiteral("update server not usable (%1); using the installer's built-in package")
            .arg(status.checkFailure);
    if (output_ == Output::kJson) {
      printLine(JsonLine(
          {{QStringLiteral("event"), QStringLiteral("notice")}, {QStringLiteral("text"), notice}}));
    } else {
      printLine(notice);
    }
  }
  const QString word = StageWord(status.stage);
  const bool retrying = status.isRetryingCheck();
  // Remembered so updateStatus prints a retry again only when its number changes.
  if (retrying) printedAttempt_ = status.attempt;
  if (output_ == Output::kJson) {
    QJsonObject stage{{QStringLiteral("event"), QStringLiteral("stage")},
                      {QStringLiteral("stage"), word.toLower()}};
    if (retrying) {
      stage.insert(QStringLiteral("attempt"), status.attempt);
      stage.insert(QStringLiteral("of"), status.maxAttempts);
    }
    printLine(JsonLine(stage));
  } else if (retrying) {
    const QString line = QStringLiteral("%1 (attempt %2 of %3)")
                             .arg(word)
                             .arg(status.attempt)
                             .arg(status.maxAttempts);
    // A terminal counts the attempts on one line.
    if (output_ == Output::kTerminal) {
      drawInPlace(line);
    } else {
      printLine(line);
    }
  } else {
    // In kTerminal printLine first closes an in-place attempt line, so the new stage starts on a
    // line of its own.
    printLine(word);
  }
}

void HeadlessFlowView::finishBar() {
  // With no in-place line open nothing is written, so closing twice adds no blank line.
  if (!barOpen_) return;
  std::fputc('\n', out_);
  barOpen_ = false;
  barText_.clear();
}

void HeadlessFlowView::printLine(const QString& line) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  finishBar();
  std::fprintf(out_, "%s\n", line.toUtf8().constData());
  std::fflush(out_);
}

void HeadlessFlowView::printResult(int code, const QString& text) {
  // The JSON result always carries the log when one is set; the text form names it only when code
  // is nonzero.
  if (output_ == Output::kJson) {
    QJsonObject result{{QStringLiteral("event"), QStringLiteral("result")},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("text"), text}};
    if (!logFile_.isEmpty()) result.insert(QStringLiteral("log"), logFile_);
    printLine(JsonLine(result));
  } else if (code != 0 && !logFile_.isEmpty()) {
    printLine(QStringLiteral("%1 (log: %2)").arg(text, logFile_));
  } else {
    printLine(text);
  }
}

void HeadlessFlowView::setErrorStatus(int code, const QString& message) {
  if (finished_) return;
  finished_ = true;
  // The event loop ends right after the result line, with status 1.
  exitStatus_ = 1;
  // The library's text carries the cause after the operation ("...: HTTP 404 Not Found").
  printResult(code, QStringLiteral("error %1: %2").arg(code).arg(message));
  // An error has no Retry here: the run ends with it.
  QCoreApplication::exit(exitStatus_);
}

// Answers at once as if the user confirmed the stop, so the caller's callback runs before
// confirmCancel returns.
void HeadlessFlowView::confirmCancel(int, std::function<void(int)> done) { done(kCancelResult); }

void HeadlessFlowView::chooseLanguage(const QString&, std::function<void()> done) { done(); }

void HeadlessFlowView::applicationLaunched(const QString& path, bool launched) {
  if (finished_) return;
  finished_ = true;
  // Unlike an error, a launch does not end the event loop here; terminateApplication does that
  // later, with the status set here.
  if (launched) {
    exitStatus_ = 0;
    printResult(0, QStringLiteral("installed: %1").arg(path));
  } else {
    exitStatus_ = 1;
    printResult(kLaunchFailedCode,
                QStringLiteral("error %1: the installed application at %2 did not start")
                    .arg(kLaunchFailedCode)
                    .arg(path));
  }
}

void HeadlessFlowView::closeWindow() {
  // No outcome yet means the flow was stopped: the cancelled result is printed and the status
  // stays 1, since only a launch sets 0.
  if (!finished_) {
    finished_ = true;
    printResult(
        kCancelledCode,
        QStringLiteral("error %1: stopped before the install finished").arg(kCancelledCode));
  }
  QCoreApplication::exit(exitStatus_);
}

void HeadlessFlowView::terminateApplication() { QCoreApplication::exit(exitStatus_); }
