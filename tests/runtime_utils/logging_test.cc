/*
 * Tests the runtime logger end to end, checking what reaches standard error and the log file.
 * StderrCapture redirects standard error into a temporary file, and LoggingTest gives each test
 * its own log path. Each test calls InitLogging, then writes through LOG and VLOG, then compares
 * the captured text line by line against HasStampThen. Probe shows whether a statement's stream
 * arguments were evaluated at all, which separates skipped statements from ones that were
 * formatted and dropped.
 */
#include "runtime/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_util.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace runtime {
namespace {

// Sends standard error into a file for the object's lifetime.
class StderrCapture {
 public:
  // dup keeps a copy of the real descriptor 2; dup2 then points descriptor 2 at the file, and the
  // temporary fd is closed because descriptor 2 now holds the file on its own.
  explicit StderrCapture(const std::string& path) : path_(path), saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { Restore(); }

  // Restores first so the file holds only what was written while captured, then reads it whole.
  std::string Finish() {
    Restore();
    return testing_support::ReadFile(path_);
  }

 private:
  // Restore can run twice, from Finish and again from the destructor; setting saved_ to -1 makes
  // the second call do nothing.
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::string path_;
  int saved_;
};

class LoggingTest : public ::testing::Test {
 protected:
  // Resets logging to default settings so the next test does not inherit this test's log file or
  // enabled flag.
  ~LoggingTest() override { InitLogging(LoggingSettings{}); }

  // Turns off the system log, so the log file and standard error are the only places output can
  // go.
  LoggingSettings Settings(bool enabled) const {
    LoggingSettings settings;
    settings.enabled = enabled;
    settings.log_file = log_file_;
    settings.to_system_log = false;
    return settings;
  }

  testing_support::ScopedTempDir temp_;
  // temp_ is declared first, so it is constructed before these paths are joined onto it.
  const FilePath log_file_{temp_.Join("installer.log")};
  const std::string stderr_file_ = temp_.Join("stderr.txt");
};

// True when `line` is "[MMDD/HHMMSS.uuuuuu:" followed by `rest`.
bool HasStampThen(const std::string& line, const std::string& rest) {
  // Each 'd' stands for one digit; every other character must match exactly. For example,
  // "[0412/093015.123456:" followed by rest passes.
  const std::string shape = "[dddd/dddddd.dddddd:";
  if (line.size() != shape.size() + rest.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.compare(shape.size(), std::string::npos, rest) == 0;
}

// getline drops each newline, so "a\nb\n" yields two lines and no empty trailing element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Streams nothing, but records that the statement was formatted.
struct Probe {
  bool* formatted;
};
// The flag is set only if the logging statement actually evaluates its stream arguments.
std::ostream& operator<<(std::ostream& out, const Probe& probe) {
  *probe.formatted = true;
  return out;
}

TEST_F(LoggingTest, OffWritesNothingAndSkipsFormatting) {
  // The default path is used while logging is off, so no file may be created there.
  InitLogging(LoggingSettings{});  // Off, with the default file beside the executable.
  LOG(ERROR) << "nowhere";
  EXPECT_FALSE(PathExists(DefaultLogFilePath()));

  InitLogging(Settings(false));
  StderrCapture capture(stderr_file_);
  bool info = false, warning = false, error = false;
  LOG(INFO) << "info" << Probe{&info};
  LOG(WARNING) << "warning" << Probe{&warning};
  VLOG(1) << "verbose";
  LOG(ERROR) << "error" << Probe{&error};
  // FATAL is also silent while logging is off, and the test keeps running after it.
  LOG(FATAL) << "fatal";

  EXPECT_EQ(capture.Finish(), "");
  EXPECT_FALSE(PathExists(log_file_));
  EXPECT_FALSE(info);
  EXPECT_FALSE(warning);
  EXPECT_TRUE(error) << "errors are always formatted";
}

TEST_F(LoggingTest, OnWritesLinesToFileAndStderr) {
  {
    // Seeds the log with 13 bytes, so the test can check that logging appends instead of
    // truncating.
    ScopedFile existing = OpenFile(log_file_, "wb");
    std::fputs("earlier line\n", existing.get());
  }
  InitLogging(Settings(true));
  StderrCapture capture(stderr_file_);
  // Records the number of the LOG line below, so the file and line shown in each message can be
  // predicted.
  const int line = __LINE__ + 1;
  LOG(INFO) << "[auto_update] progress " << 42;
  VLOG(2) << "detail";
  LOG(FATAL) << "still running";
  const std::string printed = capture.Finish();

  std::string logged;
  ASSERT_TRUE(ReadFileToString(log_file_, &logged));
  ASSERT_EQ(logged.rfind("earlier line\n", 0), 0u) << "the log is appended to";
  // Skipping the 13 bytes of "earlier line\n" leaves exactly what was logged, which must equal the
  // stderr copy.
  EXPECT_EQ(logged.substr(13), printed);

  ASSERT_EQ(printed.back(), '\n');
  const std::vector<std::string> lines = Lines(printed);
  ASSERT_EQ(lines.size(), 3u) << printed;
  EXPECT_TRUE(HasStampThen(
      lines[0], "INFO:logging_test.cc(" + std::to_string(line) + ")] [auto_update] progress 42"))
      << lines[0];
  EXPECT_TRUE(
      HasStampThen(lines[1], "VERBOSE2:logging_test.cc(" + std::to_string(line + 1) + ")] detail"))
      << lines[1];
  EXPECT_TRUE(HasStampThen(
      lines[2], "FATAL:logging_test.cc(" + std::to_string(line + 2) + ")] still running"))
      << lines[2];
}

TEST_F(LoggingTest, DefaultFileSitsBesideTheExecutable) {
  // The default name comes from the test executable's own name with a .log suffix.
  EXPECT_EQ(DefaultLogFilePath(), GetExecutablePath().DirName().Append("runtime_utils_tests.log"));
}

}  // namespace
}  // namespace runtime
