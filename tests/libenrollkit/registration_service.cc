/*
 * Serves the flow tests' registration and activation requests on a loopback port through one
 * shared handler. The constructor routes both paths to Handle, and Start binds a free port, runs
 * the accept loop on its own thread and waits until that loop is live. The URLs mean something
 * only after Start has set port_. Handle opens registration bodies first, then under lock_ appends
 * the record and answers with whatever was set for that path. The same mutex guards the two answer
 * setters and Requests, which hands out a copy.
 */
#include "registration_service.h"

#include <zlib.h>

#include <chrono>
#include <utility>

#include "dr_envelope.h"

namespace enrollkit_test {

// Returns a value stored under key, or the text <absent>, so a missing parameter can be told apart
// from an empty one.
std::string ServiceRequest::Query(const std::string& key) const {
  const auto it = query.find(key);
  return it == query.end() ? std::string("<absent>") : it->second;
}

bool OpenRegistrationBody(const std::string& body, std::string* json) {
  // The opened envelope must fit in as many bytes as the body. length carries that capacity in and
  // the count written out, and 0 means the body was refused.
  std::string compressed(body.size(), '\0');
  size_t length = compressed.size();
  vetlog_decrypt(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                 reinterpret_cast<unsigned char*>(compressed.data()), &length);
  if (length == 0) return false;
  z_stream stream{};
  // Window bits 31 are 15 plus 16, which tells zlib to expect a gzip header and trailer rather
  // than a bare zlib stream.
  if (inflateInit2(&stream, 31) != Z_OK) return false;
  // A single 64 KiB output buffer: a body that inflates to more than that never reaches
  // Z_STREAM_END and is refused.
  std::string text(64 * 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = reinterpret_cast<Bytef*>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  const int result = inflate(&stream, Z_FINISH);
  // total_out trims the text to what inflate wrote, read before inflateEnd releases the stream.
  text.resize(stream.total_out);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return false;
  *json = std::move(text);
  return true;
}

RegistrationService::RegistrationService() {
  // One handler for both routes; Handle tells them apart by path.
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server_.Post(kRegisterPath, handler);
  server_.Post(kActivePath, handler);
}

RegistrationService::~RegistrationService() {
  // stop ends listen_after_bind on the server thread, which is then joined. Start's wait for
  // is_running makes sure the stop is seen.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

bool RegistrationService::Start() {
  // A result of 0 or less means no port was bound.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // A stop before the accept loop runs would be lost and leave the thread serving forever,
  // so wait until it runs (generously: the machine may be loaded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return server_.is_running();
}

std::string RegistrationService::RegistryUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kRegisterPath;
}

std::string RegistrationService::ActiveUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + kActivePath;
}

void RegistrationService::SetRegisterAnswer(ServiceAnswer answer) {
  std::lock_guard<std::mutex> lock(lock_);
  register_answer_ = std::move(answer);
}

void RegistrationService::SetActiveAnswer(ServiceAnswer answer) {
  std::lock_guard<std::mutex> lock(lock_);
  active_answer_ = std::move(answer);
}

std::vector<ServiceRequest> RegistrationService::Requests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

std::vector<ServiceRequest> RegistrationService::RequestsFor(const std::string& path) const {
  std::vector<ServiceRequest> matching;
  // Requests returns a copy taken under the lock, so its elements can be moved from without
  // holding lock_.
  for (ServiceRequest& request : Requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void RegistrationService::Handle(const httplib::Request& request, httplib::Response& response) {
  ServiceRequest recorded;
  recorded.path = request.path;
  for (const auto& [key, value] : request.params) recorded.query.emplace(key, value);
  recorded.raw_body = request.body;
  if (request.path == kRegisterPath) {
    // Decryption and inflation run before the lock is taken, so a slow body does not hold up
    // readers or setters.
    recorded.opened = OpenRegistrationBody(request.body, &recorded.json);
  }
  std::lock_guard<std::mutex> lock(lock_);
  requests_.push_back(std::move(recorded));
  // Any path other than the registration one gets the activation answer; only those two routes are
  // registered.
  const ServiceAnswer& answer = request.path == kRegisterPath ? register_answer_ : active_answer_;
  response.status = answer.status;
  response.set_content(answer.body, "application/json");
}

}  // namespace enrollkit_test
