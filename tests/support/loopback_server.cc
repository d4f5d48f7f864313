#include "support/loopback_server.h"

#include <algorithm>
#include <utility>

namespace testing_support {
namespace {

// Upper bound on the bytes handed to the sink in one provider call.
constexpr size_t kChunkSize = 64 * 1024;
// The pause after each throttled chunk. Chunks are bytes_per_second / 10, so 1000 B/s sends 100
// bytes every 100 ms, roughly the requested rate.
constexpr std::chrono::milliseconds kSlowTick(100);
constexpr char kOctetStream[] = "application/octet-stream";

// Either suffix_length is set ("last S bytes"), or begin is set with an optional inclusive last.
struct ByteRange {
  size_t begin = 0;
  std::optional<size_t> last;  // Inclusive; none: to the end.
  std::optional<size_t> suffix_length;
};

// Only plain digits are accepted, with no sign or spaces. The 18-digit cap keeps the value below
// 10^18, within a 64-bit size_t.
bool ParseNumber(std::string_view text, size_t* value) {
  if (text.empty() || text.size() > 18) return false;
  size_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<size_t>(c - '0');
  }
  *value = result;
  return true;
}

// One range of "bytes=N-", "bytes=N-M" or "bytes=-S"; nullopt for anything else.
std::optional<ByteRange> ParseRange(std::string_view header) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  const size_t dash = header.find('-');
  // A list of several ranges, or text without a dash, is refused, and the header is then ignored
  // as if absent.
  if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) {
    return std::nullopt;
  }
  ByteRange range;
  const std::string_view first = header.substr(0, dash);
  const std::string_view second = header.substr(dash + 1);
  size_t number = 0;
  // "bytes=-S" asks for the final S bytes.
  if (first.empty()) {
    if (!ParseNumber(second, &number)) return std::nullopt;
    range.suffix_length = number;
    return range;
  }
  if (!ParseNumber(first, &range.begin)) return std::nullopt;
  if (!second.empty()) {
    // "bytes=N-M" with M < N is rejected; "bytes=N-" stays open-ended.
    if (!ParseNumber(second, &number) || number < range.begin) return std::nullopt;
    range.last = number;
  }
  return range;
}

}  // namespace

// Shared so Dispatch can take the route under the lock and serve it after releasing the lock. The
// counter decides which requests meet the failure and drop faults.
struct LoopbackServer::FileRoute {
  std::shared_ptr<const std::string> content;
  FileFaults faults;
  int requests_served = 0;  // Guarded by the server's lock.
};

std::string RecordedRequest::Header(const std::string& name) const {
  const auto it = headers.find(name);
  // An absent header reads as an empty string.
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  Configure();
}

// If the certificate or key cannot be loaded, the server is invalid and Start returns false.
LoopbackServer::LoopbackServer(const std::string& cert_pem_path, const std::string& key_pem_path)
    : server_(std::make_unique<httplib::SSLServer>(cert_pem_path.c_str(), key_pem_path.c_str())),
      scheme_("https") {
  Configure();
}

LoopbackServer::~LoopbackServer() { Stop(); }

// Every method on every path goes to Dispatch, so the routing and recording here decide all
// answers. The 1-second keep-alive closes idle connections soon.
void LoopbackServer::Configure() {
  // Enough threads that tests with many parallel clients never queue on the server.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(1);
  const auto dispatch = [this](const httplib::Request& request, httplib::Response& response) {
    Dispatch(request, response);
  };
  const std::string any = ".*";
  server_->Get(any, dispatch);
  server_->Post(any, dispatch);
  server_->Put(any, dispatch);
  server_->Delete(any, dispatch);
  server_->Patch(any, dispatch);
  server_->Options(any, dispatch);
}

// Returns false when the server is invalid, when binding fails, or when the serving loop has not
// started within 30 seconds. The port is any free one the system picks.
bool LoopbackServer::Start() {
  if (!server_->is_valid()) return false;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already accepts connections (they wait in its backlog); this only
  // makes sure the serving loop runs before a test starts counting on it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// stopping_ is set and the waiters are woken before the server stops. Providers blocked in
// WaitForRelease or a throttle pause then return false instead of holding worker threads. The join
// only happens once, because afterwards the thread is no longer joinable.
void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::Origin() const {
  // Valid only after a successful Start, which sets port_.
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

// A new FileRoute restarts the request counter for its faults. The status route for the same path
// is removed, though a handler for it still takes precedence.
void LoopbackServer::AddFile(const std::string& path, std::string content, FileFaults faults) {
  auto route = std::make_shared<FileRoute>();
  route->content = std::make_shared<const std::string>(std::move(content));
  route->faults = faults;
  std::lock_guard<std::mutex> guard(lock_);
  statuses_.erase(path);
  files_[path] = std::move(route);
}

void LoopbackServer::AddStatus(const std::string& path, int status, std::string body,
                               std::string content_type) {
  std::lock_guard<std::mutex> guard(lock_);
  files_.erase(path);
  statuses_[path] = StatusRoute{status, std::move(body), std::move(content_type)};
}

void LoopbackServer::AddHandler(const std::string& method, const std::string& path,
                                Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  // Keyed by method and path, so a GET handler and a POST handler on one path coexist.
  handlers_[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::RequestsFor(const std::string& path) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<RecordedRequest> matching;
  for (const RecordedRequest& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

// An empty path counts every request. The predicate is rechecked on each notification, and the
// result is false when the timeout passes first.
bool LoopbackServer::WaitForRequests(const std::string& path, size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, timeout, [&] {
    if (path.empty()) return requests_.size() >= count;
    return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                             [&](const auto& r) { return r.path == path; })) >=
           count;
  });
}

// Nothing in this file resets released_, so every held transfer, current or later, passes once
// this runs.
void LoopbackServer::ReleaseHeld() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
  }
  changed_.notify_all();
}

// True when the whole duration passed; false as soon as the server is stopping.
bool LoopbackServer::WaitUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(lock_);
  return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// Blocks until release or stop; false means stop, and the caller then aborts the transfer.
bool LoopbackServer::WaitForRelease() {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return stopping_ || released_; });
  return !stopping_;
}

// Each request is recorded before routing, so 404s are counted too. Lookup order is handler, then
// file (GET and HEAD only), then status, then 404. The route is copied under the lock and run
// after it is released, so a slow handler never blocks other requests or waiters.
void LoopbackServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record;
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  record.headers = request.headers;
  record.body = request.body;

  std::shared_ptr<FileRoute> file;
  std::optional<StatusRoute> status;
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(record));
    // HEAD reuses GET handlers and files.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    if (auto it = handlers_.find({method, request.path}); it != handlers_.end()) {
      handler = it->second;
    } else if (auto file_it = files_.find(request.path);
               file_it != files_.end() && method == "GET") {
      file = file_it->second;
    } else if (auto status_it = statuses_.find(request.path); status_it != statuses_.end()) {
      status = status_it->second;
    }
  }
  // Wakes WaitForRequests now that the request is recorded.
  changed_.notify_all();

  if (handler) {
    handler(request, response);
  } else if (file) {
    ServeFile(request, response, file);
  } else if (status) {
    response.status = status->status;
    response.set_content(status->body, status->content_type);
  } else {
    response.status = 404;
    response.set_content("not found", "text/plain");
  }
}

void LoopbackServer::ServeFile(const httplib::Request& request, httplib::Response& response,
                               const std::shared_ptr<FileRoute>& file) {
  // Ranges are answered here, with the faults applied; the library must not slice the
  // body a second time.
  const_cast<httplib::Request&>(request).ranges.clear();

  const std::shared_ptr<const std::string> content = file->content;
  const FileFaults faults = file->faults;
  int serial = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Each request to the route gets its own index. With fail_times 2, requests 0 and 1 fail and
    // request 2 is served.
    serial = file->requests_served++;
  }
  if (serial < faults.fail_times) {
    response.status = faults.fail_status;
    if (!faults.retry_after.empty()) response.set_header("Retry-After", faults.retry_after);
    response.set_content("<html>failing on purpose</html>", "text/html");
    return;
  }
  if (!faults.etag.empty()) response.set_header("ETag", faults.etag);
  if (!faults.last_modified.empty()) response.set_header("Last-Modified", faults.last_modified);
  const std::string if_range = request.get_header_value("If-Range");
  // An If-Range that matches neither the configured ETag nor Last-Modified disables the range, so
  // the full body is sent with 200.
  const bool range_allowed = if_range.empty() ||
                             (!faults.etag.empty() && if_range == faults.etag) ||
                             (!faults.last_modified.empty() && if_range == faults.last_modified);

  const size_t size = content->size();
  size_t begin = 0;
  size_t end = size;
  response.status = 200;
  if (!faults.ignore_range && range_allowed && request.has_header("Range")) {
    if (const auto range = ParseRange(request.get_header_value("Range"))) {
      if (range->suffix_length) {
        // Size 1000 with "bytes=-200" starts at 800. A suffix longer than the file starts at 0,
        // and a suffix of 0 starts at size and gets 416.
        begin = size - std::min(size, *range->suffix_length);
      } else {
        begin = range->begin;
        // The last byte is clipped to the file: size 1000 with "bytes=900-2000" sends 900-999 out
        // of 1000.
        if (range->last) end = std::min(size, *range->last + 1);
      }
      if (begin >= size) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(begin) + "-" +
                                               std::to_string(end - 1) + "/" +
                                               std::to_string(size));
    }
  }
  response.set_header("Accept-Ranges", faults.ignore_range ? "none" : "bytes");

  // Uses the same per-route index as the failures: with fail_times 1 and drop_times 2, request 0
  // fails, request 1 is cut short and request 2 is complete.
  const bool drop = serial < faults.drop_times;

  // Reached only for empty content without a range, since a range on empty content returned 416
  // above.
  if (end == begin) {
    // A provider of zero bytes would leave the length unannounced and the client waiting.
    response.set_content(std::string(), kOctetStream);
    return;
  }
  response.set_content_provider(
      end - begin, kOctetStream,
      [this, content, faults, begin, drop](size_t offset, size_t length, httplib::DataSink& sink) {
        size_t chunk = std::min(length, kChunkSize);
        if (faults.hold_after_bytes) {
          const size_t hold_at = *faults.hold_after_bytes;
          // hold_at is counted from the range start. Earlier chunks are clipped so that one call
          // starts exactly there and waits for ReleaseHeld; a stop aborts instead.
          if (offset == hold_at && !WaitForRelease()) return false;
          if (offset < hold_at) chunk = std::min(chunk, hold_at - offset);
        }
        if (faults.bytes_per_second > 0) {
          // At least one byte per tick, even when the rate is below 10 bytes per second.
          chunk = std::min(chunk, std::max<size_t>(1, faults.bytes_per_second / 10));
        }
        if (drop) {
          // Only this response's first drop_after_bytes are sent before the connection is cut.
          if (offset >= faults.drop_after_bytes) return false;
          chunk = std::min(chunk, faults.drop_after_bytes - offset);
        }
        if (!sink.write(content->data() + begin + offset, chunk)) return false;
        // The pause follows every throttled chunk, and a stop during it ends the transfer.
        if (faults.bytes_per_second > 0 && !WaitUnlessStopping(kSlowTick)) return false;
        return true;
      });
}

}  // namespace testing_support
