#include "HeadlessFlowView.h"

#include <QCoreApplication>

#include <algorithm>

#include "GuiThread.h"

namespace {

constexpr int kBarWidth = 20;

}  // namespace

HeadlessFlowView::HeadlessFlowView(FILE* out, bool interactive)
    : out_(out), interactive_(interactive) {}

QString HeadlessFlowView::BarText(int percent) {
  percent = std::clamp(percent, 0, 100);
  const int filled = percent * kBarWidth / 100;
  return QStringLiteral("[%1%2] %3%")
      .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
      .arg(percent, 3);
}

void HeadlessFlowView::updateProgressBar(double percent) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  progress_ = percent;
  const int whole = static_cast<int>(percent);
  if (whole == printedPercent_ || finished_) return;
  printedPercent_ = whole;
  const QByteArray bar = BarText(whole).toUtf8();
  if (interactive_) {
    std::fprintf(out_, "\r%s", bar.constData());
    barOpen_ = true;
  } else {
    std::fprintf(out_, "%s\n", bar.constData());
  }
  std::fflush(out_);
}

void HeadlessFlowView::finishBar() {
  if (!barOpen_) return;
  std::fputc('\n', out_);
  barOpen_ = false;
}

void HeadlessFlowView::printLine(const QString& line) {
  SETUPFRONT_DCHECK_ON_GUI_THREAD();
  finishBar();
  std::fprintf(out_, "%s\n", line.toUtf8().constData());
  std::fflush(out_);
}

void HeadlessFlowView::setErrorStatus(int code, const QString& message) {
  if (finished_) return;
  finished_ = true;
  exitStatus_ = 1;
  printLine(QStringLiteral("error %1: %2").arg(code).arg(message));
  // An error has no Retry here: the run ends with it.
  QCoreApplication::exit(exitStatus_);
}

void HeadlessFlowView::confirmCancel(int, std::function<void(int)> done) { done(kCancelResult); }

void HeadlessFlowView::chooseLanguage(const QString&, std::function<void()> done) { done(); }

void HeadlessFlowView::applicationLaunched(const QString& path, bool launched) {
  if (finished_) return;
  finished_ = true;
  if (launched) {
    exitStatus_ = 0;
    printLine(QStringLiteral("installed: %1").arg(path));
  } else {
    exitStatus_ = 1;
    printLine(QStringLiteral("error %1: the installed application at %2 did not start")
                  .arg(kLaunchFailedCode)
                  .arg(path));
  }
}

void HeadlessFlowView::closeWindow() {
  if (!finished_) {
    finished_ = true;
    printLine(QStringLiteral("error %1: stopped before the install finished").arg(kCancelledCode));
  }
  QCoreApplication::exit(exitStatus_);
}

void HeadlessFlowView::terminateApplication() { QCoreApplication::exit(exitStatus_); }
