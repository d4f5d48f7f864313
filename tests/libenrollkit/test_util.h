// Small helpers shared by the registration library's tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_temp_dir.h"

namespace enrollkit_test {

inline std::string FixturePath(const std::string& name) {
  return std::string(ENROLLKIT_FIXTURES_DIR) + "/" + name;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Sends everything written to standard output into a temporary file while alive.
class StdoutCapture {
 public:
  StdoutCapture() : path_(dir_.Join("stdout")) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { Restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Restores standard output and returns what was written.
  std::string Take() {
    Restore();
    return ReadWholeFile(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  testing_support::ScopedTempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// A stream over text, as a command's output would arrive.
class TextStream {
 public:
  explicit TextStream(const std::string& text) : stream_(std::tmpfile()) {
    if (stream_ == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::rewind(stream_);
  }
  ~TextStream() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;
  FILE* get() const { return stream_; }

 private:
  FILE* stream_ = nullptr;
};

}  // namespace enrollkit_test
