// An HTTP(S) server on 127.0.0.1 for tests, built on cpp-httplib.
//
// It listens on an ephemeral port and serves what the test registers per path:
//   - AddFile: an in-memory file for GET/HEAD with single-range support ("Range:
//     bytes=N-" or "bytes=N-M" gives 206 with Content-Range; a start at or beyond
//     the end gives 416 with "Content-Range: bytes */<size>"), plus optional faults
//     (FileFaults): drop the connection after some body bytes for the first K
//     requests, ignore Range, a slow body, hold the body until released, an error
//     status for the first K requests; with ETag / Last-Modified and If-Range;
//   - AddStatus: a fixed status and body for any method;
//   - AddHandler: a handler of the test's own for one method.
// Every request (method, path, query, headers, body) is recorded before it is
// answered, so tests can assert on what a client sent and wait for it to arrive.
// Unknown paths answer 404.
//
// Thread-safe: routes may be added and requests read while the server runs. The
// destructor stops the server, releasing held and slow bodies first.
//
//   testing_support::LoopbackServer server;
//   server.AddFile("/pkg.zip", content, {.drop_after_bytes = 1000, .drop_times = 2});
//   ASSERT_TRUE(server.Start());
//   Download(server.Url("/pkg.zip"));
//   EXPECT_EQ(server.RequestsFor("/pkg.zip")[1].Header("Range"), "bytes=1000-");
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;    // Without the query.
  std::string target;  // As sent: path and query.
  httplib::Headers headers;
  std::string body;

  // The first value of the header `name` (case-insensitive), empty when absent.
  std::string Header(const std::string& name) const;
};

// How a file served by AddFile misbehaves. The defaults behave.
struct FileFaults {
  // Closes the connection after this many body bytes of each of the first
  // `drop_times` requests (0 bytes: right after the headers).
  size_t drop_after_bytes = 0;
  int drop_times = 0;
  // Answers 200 with the whole body even when a range was asked for.
  bool ignore_range = false;
  // Sends the body at about this rate; 0 sends it as fast as possible.
  size_t bytes_per_second = 0;
  // Sends the headers and this many body bytes, then waits for ReleaseHeld (or the
  // server's stop) before the rest.
  std::optional<size_t> hold_after_bytes = std::nullopt;
  // Validators sent with every answer. A range request whose If-Range matches neither
  // gets the whole file (200), as for a file that changed.
  std::string etag = "";
  std::string last_modified = "";
  // The first `fail_times` requests get this status and a short body instead of the file,
  // with a Retry-After header when `retry_after` is not empty.
  int fail_status = 0;
  int fail_times = 0;
  std::string retry_after = "";
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the given PEM certificate and private key files.
  LoopbackServer(const std::string& cert_pem_path, const std::string& key_pem_path);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 on an ephemeral port and serves on a thread of its own. Returns
  // once the server accepts connections; false when it could not start.
  bool Start();
  // Stops serving; waits for the threads that answer requests. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or "https://...").
  std::string Origin() const;
  std::string Url(std::string_view path) const { return Origin() + std::string(path); }

  void AddFile(const std::string& path, std::string content, FileFaults faults = {});
  void AddStatus(const std::string& path, int status, std::string body,
                 std::string content_type = "text/plain");
  // `method` is "GET", "POST", "PUT", "DELETE", "PATCH" or "OPTIONS".
  void AddHandler(const std::string& method, const std::string& path, Handler handler);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsFor(const std::string& path) const;
  // Waits until at least `count` requests of `path` arrived (any path when empty).
  bool WaitForRequests(const std::string& path, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Lets every held body (now and later) go on.
  void ReleaseHeld();

 private:
  struct FileRoute;
  struct StatusRoute {
    int status = 200;
    std::string body;
    std::string content_type;
  };

  void Configure();
  void Dispatch(const httplib::Request& request, httplib::Response& response);
  void ServeFile(const httplib::Request& request, httplib::Response& response,
                 const std::shared_ptr<FileRoute>& file);
  // Sleeps up to `duration`; false when the server is stopping.
  bool WaitUnlessStopping(std::chrono::milliseconds duration);
  bool WaitForRelease();

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::shared_ptr<FileRoute>> files_;
  std::map<std::string, StatusRoute> statuses_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
};

}  // namespace testing_support
