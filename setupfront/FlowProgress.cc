/*
 * Turns download progress into display text. TransferRateMeter keeps timestamped byte counts over
 * a sliding window and derives from them a rate and the remaining seconds. The free functions
 * format stage names, megabytes, remaining time, error causes and a one-line transfer summary from
 * a FlowStatus. A rate or time of -1 means unknown and is left out of the text.
 */
#include "FlowProgress.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Decimal megabytes: 1,500,000 bytes shows as "1.5 MB".
constexpr double kBytesPerMegabyte = 1000.0 * 1000.0;
// Samples closer than this give a rate made mostly of timer noise.
constexpr qint64 kMinSpanMs = 250;

}  // namespace

void TransferRateMeter::addSample(qint64 atMs, qint64 doneBytes) {
  // A count that goes down starts a new transfer, so older samples are dropped instead of
  // producing a negative rate.
  if (!samples_.empty() && doneBytes < samples_.back().second) samples_.clear();
  samples_.emplace_back(atMs, doneBytes);
  // Keep one sample at or before the window's start so the average spans the whole window.
  while (samples_.size() > 2 && samples_[1].first <= atMs - kWindowMs) samples_.pop_front();
}

double TransferRateMeter::bytesPerSecond() const {
  // Fewer than two samples, or a span under 250 ms, give -1 for unknown.
  if (samples_.size() < 2) return -1;
  const auto& [firstMs, firstBytes] = samples_.front();
  const auto& [lastMs, lastBytes] = samples_.back();
  const qint64 spanMs = lastMs - firstMs;
  if (spanMs < kMinSpanMs) return -1;
  // Example: going from 1,000,000 to 3,000,000 bytes over 2000 ms gives 1,000,000 bytes per
  // second.
  return static_cast<double>(lastBytes - firstBytes) * 1000.0 / static_cast<double>(spanMs);
}

int TransferRateMeter::secondsLeft(qint64 doneBytes, qint64 totalBytes) const {
  const double rate = bytesPerSecond();
  // Returns -1 when the rate is unknown or zero, or when the total is unknown.
  if (rate <= 0 || totalBytes <= 0) return -1;
  const double left = static_cast<double>(std::max<qint64>(totalBytes - doneBytes, 0)) / rate;
  // Rounded up, so 0.2 s left shows as 1 s; bytes beyond the total count as nothing left.
  return static_cast<int>(std::ceil(left));
}

QString StageWord(FlowStage stage) {
  switch (stage) {
    case FlowStage::kChecking:
      return QStringLiteral("Checking");
    case FlowStage::kDownloading:
      return QStringLiteral("Downloading");
    case FlowStage::kVerifying:
      return QStringLiteral("Verifying");
    case FlowStage::kInstalling:
      return QStringLiteral("Installing");
    case FlowStage::kLaunching:
      return QStringLiteral("Launching");
  }
  // Reached only for a value outside the listed enumerators.
  return QString();
}

QString MegabytesText(qint64 bytes) {
  return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / kBytesPerMegabyte, 0, 'f', 1);
}

QString TimeLeftText(int seconds) {
  if (seconds < 0) return QString();
  if (seconds < 60) return QStringLiteral("%1 s left").arg(seconds);
  // Example: 125 s gives "2 min 5 s left", and 3725 s gives "1 h 2 min left".
  if (seconds < 3600) return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
  return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString ErrorCauseOf(const QString& message) {
  // Only the text after the first ": " is the cause; a message without one gives no cause.
  const qsizetype colon = message.indexOf(QStringLiteral(": "));
  if (colon < 0) return QString();
  const QString cause = message.mid(colon + 2).trimmed();
  // A transfer failure reads "<transfer code> (<what happened>)"; the words say it all.
  static const QRegularExpression kCodeAndWords(QStringLiteral("^-?\\d+ \\((.+)\\)$"));
  const QRegularExpressionMatch match = kCodeAndWords.match(cause);
  // Example: "download failed: -7 (connection reset)" gives "connection reset"; a cause in any
  // other shape is returned whole.
  return match.hasMatch() ? match.captured(1) : cause;
}

QString TransferLine(const FlowStatus& status) {
  QString line = QStringLiteral("%1%").arg(status.percent);
  // Example: 42%, 12.3 of 50.0 MB, 1.5 MB/s and 25 s give "42%  12.3 of 50.0 MB  1.5 MB/s  25 s
  // left".
  if (status.hasBytes()) {
    line += QStringLiteral("  %1 of %2")
                .arg(static_cast<double>(status.doneBytes) / kBytesPerMegabyte, 0, 'f', 1)
                .arg(MegabytesText(status.totalBytes));
  }
  if (status.bytesPerSecond >= 0) {
    // The rate is cut to whole bytes per second before it is formatted.
    line += QStringLiteral("  %1/s").arg(MegabytesText(static_cast<qint64>(status.bytesPerSecond)));
  }
  const QString left = TimeLeftText(status.secondsLeft);
  if (!left.isEmpty()) line += QStringLiteral("  ") + left;
  return line;
}
