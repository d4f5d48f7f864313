// Ownership of a file descriptor, so every way out of a function closes it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

// Owns one file descriptor, or none (-1). Move-only; closes what it owns when it goes
// away or is given another descriptor.
//
// A close is never retried, not even after EINTR: the descriptor is released either
// way, and a second close could hit a descriptor another thread has just been given.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }

  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes the owned descriptor, if any, and takes `fd` instead.
  void reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

  // Closes now and returns 0 or the close error, which for a written file can be a
  // late write error. Nothing owned counts as success.
  int Close() {
    const int fd = release();
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
