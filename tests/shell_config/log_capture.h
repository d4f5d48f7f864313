// Turns logging on into a file of a temporary folder for the object's lifetime, so a test can
// look for the lines the code under test wrote. Logging is process-wide: use one capture at a
// time.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "runtime/logging.h"
#include "support/scoped_temp_dir.h"

namespace testing_support {

class LogCapture {
 public:
  LogCapture() {
    runtime::LoggingSettings settings;
    settings.enabled = true;
    settings.log_file = runtime::FilePath(dir_.Join("captured.log"));
    settings.to_system_log = false;
    settings.to_stderr = false;
    runtime::InitLogging(settings);
  }
  ~LogCapture() { runtime::InitLogging(runtime::LoggingSettings()); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::ifstream in(dir_.Join("captured.log"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // True when the captured lines contain `fragment`.
  bool Contains(std::string_view fragment) const {
    return Text().find(fragment) != std::string::npos;
  }

 private:
  ScopedTempDir dir_;
};

}  // namespace testing_support
