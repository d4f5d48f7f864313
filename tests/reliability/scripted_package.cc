/*
 * Serves a package body on one server path, with an optional script of faults consumed one per
 * GET. The constructor registers Serve as the handler, and SetScript replaces the script and
 * resets its position and counter. Serve takes the next fault under the lock and answers with an
 * error status, a whole body (200) or an open range "bytes=N-" (206). The body streams in chunks
 * of at most 16 KiB through a content provider. The provider cuts the connection, stalls once or
 * sends one altered byte when the fault asks.
 */
#include "reliability/scripted_package.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

namespace reliability {
namespace {

constexpr size_t kChunk = 16 * 1024;
constexpr char kOctetStream[] = "application/octet-stream";

// The start of an open range "bytes=N-"; nothing for any other form.
std::optional<size_t> RangeStart(const std::string& header) {
  constexpr char kPrefix[] = "bytes=";
  // "bytes=100-" gives 100; closed or suffix forms such as "bytes=0-99" or "bytes=-5" give
  // nothing, and the request is then served whole with 200.
  if (header.rfind(kPrefix, 0) != 0 || header.back() != '-') return std::nullopt;
  char* end = nullptr;
  const unsigned long long start = std::strtoull(header.c_str() + 6, &end, 10);
  // The number must run right up to the trailing '-', so "bytes=1x-" is rejected.
  if (end != header.c_str() + header.size() - 1) return std::nullopt;
  return static_cast<size_t>(start);
}

}  // namespace

std::string PackageFault::Describe() const {
  switch (kind) {
    case Kind::kDrop:
      return "drop@" + std::to_string(offset);
    case Kind::kStatus:
      return "status" + std::to_string(status);
    case Kind::kWrongBytes:
      return "wrong@" + std::to_string(offset);
    case Kind::kStall:
      return "stall@" + std::to_string(offset) + "/" + std::to_string(stall_ms) + "ms";
    case Kind::kIgnoreRange:
      return "ignore-range";
  }
  return "?";
}

ScriptedPackage::ScriptedPackage(testing_support::LoopbackServer& server, const std::string& path,
                                 std::string content)
    : content_(std::make_shared<const std::string>(std::move(content))) {
  server.AddHandler("GET", path,
                    [this](const httplib::Request& request, httplib::Response& response) {
                      // The handler captures this, so the package must outlive the server's use of
                      // the path.
                      Serve(request, response);
                    });
}

void ScriptedPackage::SetScript(std::vector<PackageFault> script) {
  std::lock_guard<std::mutex> guard(lock_);
  script_ = std::move(script);
  next_ = 0;
  faults_served_.store(0);
}

void ScriptedPackage::Serve(const httplib::Request& request, httplib::Response& response) {
  // Ranges are answered here; the server library must not slice the body again.
  const_cast<httplib::Request&>(request).ranges.clear();
  std::optional<PackageFault> fault;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Entries are consumed in order, one per request; once the script is spent, requests are
    // served without a fault.
    if (next_ < script_.size()) fault = script_[next_++];
  }
  if (fault) faults_served_.fetch_add(1);

  std::shared_ptr<const std::string> content = content_;
  if (fault && fault->kind == PackageFault::Kind::kStatus) {
    response.status = fault->status;
    response.set_content("server trouble", "text/plain");
    return;
  }
  if (fault && fault->kind == PackageFault::Kind::kWrongBytes && !content->empty()) {
    auto changed = std::make_shared<std::string>(*content);
    (*changed)[fault->offset % changed->size()] ^= 0x5a;
    content = changed;
  }

  const size_t size = content->size();
  size_t begin = 0;
  response.status = 200;
  const bool ignore_range = fault && fault->kind == PackageFault::Kind::kIgnoreRange;
  if (!ignore_range && request.has_header("Range")) {
    if (const auto start = RangeStart(request.get_header_value("Range"))) {
      if (*start >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      begin = *start;
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                               std::to_string(size - 1) + "/" +
                                               std::to_string(size));
    }
  }
  // Reached only for an empty body, since any start at or past the end already returned 416.
  if (begin == size) {
    response.set_content(std::string(), kOctetStream);
    return;
  }
  // The default only fills `applied`; drop and stall also test `fault`, so a request without a
  // fault streams normally.
  const PackageFault applied = fault.value_or(PackageFault{PackageFault::Kind::kWrongBytes});
  const bool drop = fault && applied.kind == PackageFault::Kind::kDrop;
  const bool stall = fault && applied.kind == PackageFault::Kind::kStall;
  auto stalled = std::make_shared<bool>(false);
  response.set_content_provider(
      size - begin, kOctetStream,
      [content, begin, applied, drop, stall, stalled](size_t offset, size_t length,
                                                      httplib::DataSink& sink) {
        size_t chunk = std::min(length, kChunk);
        if (drop) {
          // offset counts from begin, not from the package start. Drop@40000 from byte 0 sends
          // 16384, 16384 and 7232 bytes, then returns false to cut the connection.
          if (offset >= applied.offset) return false;
          chunk = std::min(chunk, applied.offset - offset);
        }
        // The shared flag limits the sleep to once per response. Earlier chunks are trimmed so
        // that a chunk boundary lands exactly on the stall offset.
        if (stall && !*stalled) {
          if (offset >= applied.offset) {
            *stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(applied.stall_ms));
          } else {
            chunk = std::min(chunk, applied.offset - offset);
          }
        }
        // sink.write's result is returned, so a failed write to the client ends the stream.
        return sink.write(content->data() + begin + offset, chunk);
      });
}

}  // namespace reliability
