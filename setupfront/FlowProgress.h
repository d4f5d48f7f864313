#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <utility>

// Where the install flow is, as told to the user.
enum class FlowStage { kChecking, kDownloading, kVerifying, kInstalling, kLaunching };

// What the flow knows about its progress at one moment. The byte figures and the rate are
// negative when unknown (before the first download report, or outside the download).
struct FlowStatus {
  FlowStage stage = FlowStage::kChecking;
  qint64 doneBytes = -1;
  qint64 totalBytes = -1;
  // Smoothed over the last few seconds.
  double bytesPerSecond = -1;
  // Rounded up; negative while the rate is unknown.
  int secondsLeft = -1;
  int percent = 0;
  // While checking: the settings request attempt under way, from 1 to maxAttempts; 0 when the
  // library does not tell.
  int attempt = 0;
  int maxAttempts = 0;
  // Why the update server's answer could not be used ("http://host: cannot connect to host"),
  // once the flow went on with the installer's built-in package; empty otherwise. Without it a
  // failure of that package would name only a host the user never chose.
  QString checkFailure;

  bool hasBytes() const { return doneBytes >= 0 && totalBytes > 0; }
  // A retry of the settings request is under way: worth telling the user.
  bool isRetryingCheck() const {
    return stage == FlowStage::kChecking && attempt > 1 && maxAttempts >= attempt;
  }
};

// The transfer rate as a moving average: bytes gained over the samples of the last window.
// One sample per progress report; a jump back in bytes (a restarted transfer) starts over.
class TransferRateMeter {
 public:
  static constexpr qint64 kWindowMs = 5000;

  // `atMs` from any monotonic clock, never decreasing.
  void addSample(qint64 atMs, qint64 doneBytes);
  void reset() { samples_.clear(); }
  // Negative until two samples at least 1/4 s apart exist.
  double bytesPerSecond() const;
  // Whole seconds left at the current rate, rounded up; negative when the rate is unknown.
  int secondsLeft(qint64 doneBytes, qint64 totalBytes) const;

 private:
  std::deque<std::pair<qint64, qint64>> samples_;
};

// English texts for the headless output and the logs.
// "Checking", "Downloading", "Verifying", "Installing", "Launching".
QString StageWord(FlowStage stage);
// "65.6 MB" (decimal megabytes, one decimal).
QString MegabytesText(qint64 bytes);
// "8 s left", "2 min 5 s left", "1 h 4 min left"; empty when unknown.
QString TimeLeftText(int seconds);
// The cause an error text names after its first ": ", without a transfer code in front of
// it ("download full failed: 22 (HTTP 404 Not Found)" gives "HTTP 404 Not Found"); empty when
// it names none.
QString ErrorCauseOf(const QString& message);
// The download line: "41%  65.6 of 160.0 MB  12.3 MB/s  8 s left"; parts that are not known
// yet are left out.
QString TransferLine(const FlowStatus& status);
