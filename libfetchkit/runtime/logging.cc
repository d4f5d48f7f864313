/*
 * Turns log statements into single timestamped lines and writes them to the destinations held in
 * one process-wide sink. A LogMessage streams the prefix and the text, and its destructor appends
 * a newline and passes the line to Emit. Emit writes it to the file, the system log and standard
 * error under the sink's mutex. InitLogging replaces the destinations and the enabled flag under
 * that same mutex, so each line is written with one complete set of settings.
 */
#include "runtime/logging.h"

#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "runtime/file_util.h"
#include "runtime/string_util.h"

namespace runtime {
namespace {

// Read without the lock for the early checks; Emit checks it again under the lock before writing.
std::atomic<bool> g_enabled{false};

// Destinations, guarded by `lock`. Lives until process exit so that statements made
// during static destruction still find it.
struct LogSink {
  std::mutex lock;
  ScopedFile file;
  bool to_system_log = false;
  bool to_stderr = false;
  // A terminal may be showing a line redrawn in place (a progress line); each line starts by
  // clearing it so that it never lands inside.
  bool stderr_is_terminal = false;
};

LogSink& TheSink() {
  // Allocated and never freed, so the sink outlives every static destructor that might still log.
  static LogSink* sink = new LogSink;
  return *sink;
}

int SystemLogPriority(LogSeverity severity) {
  switch (severity) {
    case LOGGING_INFO:
      return LOG_INFO;
    case LOGGING_WARNING:
      return LOG_WARNING;
    case LOGGING_ERROR:
      return LOG_ERR;
    case LOGGING_FATAL:
      return LOG_CRIT;
    default:
      // Negative (verbose) severities map to the lowest priority; unknown positive ones are
      // treated as errors.
      return severity < 0 ? LOG_DEBUG : LOG_ERR;
  }
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

std::string LinePrefix(const char* file, int line, LogSeverity severity) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  ::localtime_r(&now.tv_sec, &local);
  // Microseconds come from truncating nanoseconds, so a tv_nsec of 123456789 prints as 123456; the
  // month adds one because tm_mon counts from zero.
  return StringPrintf("[%02d%02d/%02d%02d%02d.%06ld:%s:%s(%d)] ", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000,
                      LogSeverityName(severity).c_str(), BaseName(file), line);
}

void WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    // A write interrupted by a signal is retried; any other error or a zero-byte write drops the
    // rest of the text without notice.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}

void Emit(LogSeverity severity, const std::string& line) {
  LogSink& sink = TheSink();
  std::lock_guard<std::mutex> guard(sink.lock);
  // Checked under the lock so that a line never lands after logging was turned off.
  if (!g_enabled.load(std::memory_order_relaxed)) return;
  if (sink.file) {
    std::fwrite(line.data(), 1, line.size(), sink.file.get());
    std::fflush(sink.file.get());
  }
  if (sink.to_system_log) {
    ::syslog(SystemLogPriority(severity), "%.*s", static_cast<int>(line.size() - 1), line.c_str());
  }
  if (sink.to_stderr) WriteAll(STDERR_FILENO, sink.stderr_is_terminal ? "\r\x1b[K" + line : line);
}

}  // namespace

void InitLogging(const LoggingSettings& settings) {
  LogSink& sink = TheSink();
  std::lock_guard<std::mutex> guard(sink.lock);
  // Closing the old file first means a changed path, or logging turned off, never leaves the
  // previous file open.
  sink.file.reset();
  if (settings.enabled && settings.to_file) {
    const FilePath path = settings.log_file.empty()
                              ? FilePath(platform::WritableLogFile(DefaultLogFilePath().value()))
                              : settings.log_file;
    // An empty path or a failed open leaves no file, while the other destinations keep working.
    if (!path.empty()) sink.file = OpenFile(path, "ab");
  }
  sink.to_system_log = settings.enabled && settings.to_system_log;
  sink.to_stderr = settings.enabled && settings.to_stderr;
  sink.stderr_is_terminal = sink.to_stderr && ::isatty(STDERR_FILENO) == 1;
  g_enabled.store(settings.enabled, std::memory_order_relaxed);
}

bool IsLoggingEnabled() { return g_enabled.load(std::memory_order_relaxed); }

FilePath DefaultLogFilePath() { return GetExecutablePath().ReplaceExtension("log"); }

std::string LogSeverityName(LogSeverity severity) {
  switch (severity) {
    case LOGGING_INFO:
      return "INFO";
    case LOGGING_WARNING:
      return "WARNING";
    case LOGGING_ERROR:
      return "ERROR";
    case LOGGING_FATAL:
      return "FATAL";
    default:
      break;
  }
  // Widened before negating so the most negative int cannot overflow; severity -2 prints as
  // VERBOSE2.
  if (severity < 0) return "VERBOSE" + NumberToString(-static_cast<int64_t>(severity));
  return "UNKNOWN";
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity) : severity_(severity) {
  stream_ << LinePrefix(file, line, severity);
}

LogMessage::~LogMessage() {
  // ERROR and FATAL statements are formatted even while logging is off (see ShouldFormatLog), so
  // this check is what keeps them from being written.
  if (!IsLoggingEnabled()) return;
  stream_ << '\n';
  Emit(severity_, stream_.str());
}

}  // namespace runtime
