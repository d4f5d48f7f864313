// Whole writes to a file descriptor.
//
// Free functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes all `size` bytes at the descriptor's position, going on after short writes and
// interruptions. False, with errno set, when a write fails.
bool WriteAll(int fd, const void* data, size_t size);

inline bool WriteAll(int fd, std::string_view data) {
  return WriteAll(fd, data.data(), data.size());
}

}  // namespace platform
