// The analytics collection endpoint of the demo: reads each envelope the installer posts
// and prints one line per event, "event <name> <params>", on standard output.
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
  explicit EventSink(std::FILE* out) : out_(out) {}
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
};

}  // namespace demo
