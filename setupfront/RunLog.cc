#include "RunLog.h"

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/paths.h"

namespace {

struct Destinations {
  std::mutex lock;
  FILE* file = nullptr;  // Open for the life of the process.
  QString path;
  bool verbose = false;
  bool keepOffProgressLine = false;
};

Destinations& TheDestinations() {
  // Never destroyed: messages may come during static destruction.
  static Destinations* destinations = new Destinations;
  return *destinations;
}

void WriteMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
  Destinations& to = TheDestinations();
  std::lock_guard<std::mutex> guard(to.lock);
  if (to.file != nullptr) {
    std::fprintf(to.file, "%s\n", text.constData());
    std::fflush(to.file);
  }
  // A critical message tells of a failure of the run: the user sees it whatever was asked.
  if (!to.verbose && type != QtCriticalMsg && type != QtFatalMsg) return;
  // One write per line, so that lines from different threads do not mix.
  std::fprintf(stderr, "%s%s\n", to.keepOffProgressLine ? "\r\x1b[K" : "", text.constData());
  std::fflush(stderr);
}

}  // namespace

void RunLog::Install(const Options& options) {
  Destinations& to = TheDestinations();
  {
    std::lock_guard<std::mutex> guard(to.lock);
    to.verbose = options.verbose;
    to.keepOffProgressLine = options.keepOffProgressLine;
    if (options.toFile && to.file == nullptr) {
      const std::string path = platform::WritableLogFile(BesideProgramPath().toStdString());
      if (!path.empty()) to.file = std::fopen(path.c_str(), "ae");
      if (to.file != nullptr) to.path = QString::fromStdString(path);
    }
  }
  qInstallMessageHandler(WriteMessage);
}

QString RunLog::FilePath() {
  Destinations& to = TheDestinations();
  std::lock_guard<std::mutex> guard(to.lock);
  return to.path;
}

bool RunLog::IsVerbose() {
  Destinations& to = TheDestinations();
  std::lock_guard<std::mutex> guard(to.lock);
  return to.verbose;
}

QString RunLog::BesideProgramPath() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return QString();
  return QString::fromStdString(program.replace_extension("log").string());
}
