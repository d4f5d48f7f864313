/*
 * Turns one posted analytics body into printable lines and writes them out. Describe parses the
 * body as JSON, expects an object whose "events" member is an array, and builds one "event <name>
 * <params>" line per element, or a single complaint line for any other body. Receive takes the
 * arrival time, builds the lines outside the lock, then writes all lines of that body under the
 * mutex and flushes, so lines of concurrent posts stay together.
 */
#include "event_sink.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace demo {
namespace {

// A 250-byte body that is not an envelope shows its first 200 bytes followed by "...".
constexpr size_t kShownBodyBytes = 200;

// The params travel as JSON text inside the envelope; they are shown compact, without the
// four install_app_* fields every event carries.
std::string DescribeParams(const nlohmann::json& params) {
  // Params that are not a string, such as an object, are dumped as they are.
  if (!params.is_string()) return params.dump();
  const std::string& text = params.get_ref<const std::string&>();
  // Exceptions are off: text that is not JSON comes back as a discarded value, fails is_object,
  // and is shown unchanged.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return text;
  for (const char* key :
       {"install_app_channel", "install_app_name", "install_app_version", "install_app_id"}) {
    parsed.erase(key);
  }
  // The replace handler substitutes invalid UTF-8 in strings instead of letting dump throw.
  return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::vector<std::string> EventSink::Describe(std::string_view body) {
  const nlohmann::json envelope = nlohmann::json::parse(body, nullptr, false);
  const auto events = envelope.is_object() ? envelope.find("events") : envelope.end();
  if (!envelope.is_object() || events == envelope.end() || !events->is_array()) {
    return {"not an analytics envelope: " + std::string(body.substr(0, kShownBodyBytes)) +
            (body.size() > kShownBodyBytes ? "..." : "")};
  }
  std::vector<std::string> lines;
  for (const nlohmann::json& event : *events) {
    const auto name = event.is_object() ? event.find("event") : event.end();
    const auto params = event.is_object() ? event.find("params") : event.end();
    std::string line = "event ";
    // A missing or non-string name prints "(unnamed)"; with no params the line ends after the
    // name.
    line += name != event.end() && name->is_string() ? name->get<std::string>() : "(unnamed)";
    if (params != event.end()) line += " " + DescribeParams(*params);
    lines.push_back(std::move(line));
  }
  return lines;
}

void EventSink::Receive(std::string_view body) {
  // All lines of one body share this stamp, taken before parsing and before any wait for the lock.
  const auto arrival = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::vector<std::string> lines = Describe(body);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& line : lines) {
    if (timestamps_) std::fprintf(out_, "%lld ", static_cast<long long>(arrival));
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
}

}  // namespace demo
