// A stand-in for the HTTP proxy at 127.0.0.1:8899 that "use_local_proxy" sends requests to.
//
// It accepts connections one after another, records each request head (request line and
// headers) and answers "200 OK" with a fixed body. The fixed port may be held for a moment by
// another test program; Start() keeps trying for a while before it gives up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LocalProxyStub {
 public:
  static constexpr int kPort = 8899;
  static constexpr char kBody[] = "answered by the proxy";

  LocalProxyStub() = default;
  ~LocalProxyStub();
  LocalProxyStub(const LocalProxyStub&) = delete;
  LocalProxyStub& operator=(const LocalProxyStub&) = delete;

  bool Start();
  std::vector<std::string> RequestHeads() const;

 private:
  void Serve();
  void Answer(int connection);

  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> heads_;
};

}  // namespace testing_support
