// The analytics collection endpoint of the demo: reads each envelope the installer posts
// and prints one line per event, "event <name> <params>", on standard output; with
// timestamps, each line starts with the wall-clock time of its arrival in nanoseconds since
// 1970 and a space (benchmarks compare it with their own clock).
//
// Thread-safe: the HTTP server calls `Receive` from its worker threads; lines never mix.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

class EventSink {
 public:
  // Lines go to `out` (not owned; must outlive the sink).
  EventSink(std::FILE* out, bool timestamps) : out_(out), timestamps_(timestamps) {}
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  // The lines for one posted envelope; a body that is not an envelope gives one line
  // saying so, with the body cut short.
  static std::vector<std::string> Describe(std::string_view body);

  // Prints the lines of `body`, flushed at once so a reader of a pipe sees them.
  void Receive(std::string_view body);

 private:
  std::mutex mutex_;
  std::FILE* out_;
  bool timestamps_;
};

}  // namespace demo
