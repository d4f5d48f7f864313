// A loopback collection server for analytics tests.
//
// It accepts POSTs on the paths the test names, records them (through LoopbackServer) and
// answers "ok". While closed, answers wait (up to a minute) until Open() is called, so a test
// can make requests pile up behind a sink that does not answer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace testing_support {

class AnalyticsSink {
 public:
  explicit AnalyticsSink(std::vector<std::string> paths = {"/v1/json"}) {
    for (const std::string& path : paths) {
      server_.AddHandler("POST", path, [this](const httplib::Request&, httplib::Response& answer) {
        std::unique_lock<std::mutex> guard(lock_);
        opened_.wait_for(guard, std::chrono::seconds(60), [this] { return open_; });
        answer.set_content("ok", "text/plain");
      });
    }
  }
  ~AnalyticsSink() {
    Open();
    server_.Stop();
  }

  bool Start() { return server_.Start(); }
  void Close() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      open_ = true;
    }
    opened_.notify_all();
  }

  std::string Url(const std::string& path = "/v1/json") const { return server_.Url(path); }
  std::string Origin() const { return server_.Origin(); }
  LoopbackServer& server() { return server_; }

  bool WaitForEvents(size_t count, const std::string& path = "/v1/json") const {
    return server_.WaitForRequests(path, count);
  }

  // The envelopes received on `path`, in arrival order.
  std::vector<nlohmann::json> Envelopes(const std::string& path = "/v1/json") const {
    std::vector<nlohmann::json> envelopes;
    for (const RecordedRequest& request : server_.RequestsFor(path)) {
      envelopes.push_back(nlohmann::json::parse(request.body, nullptr, false));
    }
    return envelopes;
  }

  // The event names received on `path`, in arrival order.
  std::vector<std::string> EventNames(const std::string& path = "/v1/json") const {
    std::vector<std::string> names;
    for (const nlohmann::json& envelope : Envelopes(path)) {
      names.push_back(envelope.is_discarded() ? "<not json>"
                                              : envelope["events"][0]["event"].get<std::string>());
    }
    return names;
  }

 private:
  LoopbackServer server_;
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = true;
};

// The params object of an envelope's event (sent as JSON text).
inline nlohmann::json EventParams(const nlohmann::json& envelope) {
  return nlohmann::json::parse(envelope["events"][0]["params"].get<std::string>());
}

}  // namespace testing_support
