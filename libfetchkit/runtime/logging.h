// Stream-style logging: LOG(INFO) << "[module] text " << value;
//
// Logging is off until InitLogging turns it on. While it is off, INFO and WARNING
// statements are not even formatted, and nothing of any severity is written anywhere.
// While it is on, each statement becomes one line
//   [MMDD/HHMMSS.uuuuuu:SEVERITY:file.cc(123)] message
// written to the log file, the system log and, when asked, standard error. Thread-safe: lines
// from different threads never interleave.
#pragma once

#include <sstream>
#include <string>

#include "runtime/file_path.h"

namespace runtime {

// Negative severities are verbose levels and print as "VERBOSE" + magnitude.
using LogSeverity = int;
constexpr LogSeverity LOGGING_INFO = 0;
constexpr LogSeverity LOGGING_WARNING = 1;
constexpr LogSeverity LOGGING_ERROR = 2;
// Written like any other line. It does not end the process: this code runs inside a
// host application, which decides itself when to stop.
constexpr LogSeverity LOGGING_FATAL = 3;

struct LoggingSettings {
  bool enabled = false;
  // Empty: DefaultLogFilePath(), or where that cannot be written (a program on a read-only
  // disk), the file of that name in the user's log folder (platform::WritableLogFile).
  FilePath log_file;
  bool to_file = true;
  bool to_system_log = true;
  bool to_stderr = true;
};

// Applies `settings`; may be called again to change them. The log file is opened for
// appending, so an existing log keeps its lines. When it cannot be opened, the other
// destinations still receive every line.
void InitLogging(const LoggingSettings& settings);

bool IsLoggingEnabled();

// The executable's path with its extension replaced by "log".
FilePath DefaultLogFilePath();

// Text of a severity as it appears in a line ("INFO", "VERBOSE2").
std::string LogSeverityName(LogSeverity severity);

// True when a statement of `severity` is to be formatted at all.
inline bool ShouldFormatLog(LogSeverity severity) {
  return severity >= LOGGING_ERROR || IsLoggingEnabled();
}

// One log statement; the line is written when the object goes away.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  LogSeverity severity_;
  std::ostringstream stream_;
};

// Lets the LOG macro be one expression of type void.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace runtime

#define FETCHKIT_LOG_STREAM(severity_value)   \
  !::runtime::ShouldFormatLog(severity_value) \
      ? (void)0                               \
      : ::runtime::LogMessageVoidify() &      \
            ::runtime::LogMessage(__FILE__, __LINE__, (severity_value)).stream()

#define LOG(severity) FETCHKIT_LOG_STREAM(::runtime::LOGGING_##severity)
#define VLOG(level) FETCHKIT_LOG_STREAM(-(level))
