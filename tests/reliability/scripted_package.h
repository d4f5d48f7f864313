// A package served from a loopback server that misbehaves by script: the n-th request of the
// package gets the n-th fault of the script, requests past its end are answered properly
// (ranges included).
//
// Thread-safe: the server answers on its own threads while the test replaces the script.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace reliability {

struct PackageFault {
  enum class Kind {
    kDrop,         // Closes the connection after `offset` body bytes.
    kStatus,       // Answers `status` with a short text body.
    kWrongBytes,   // The whole body, with the byte at `offset` changed.
    kStall,        // Stops for `stall_ms` after `offset` bytes, then goes on.
    kIgnoreRange,  // Answers 200 with the whole body even when a range was asked for.
  };
  Kind kind = Kind::kDrop;
  size_t offset = 0;
  int status = 500;
  int stall_ms = 0;

  std::string Describe() const;
};

class ScriptedPackage {
 public:
  // Registers a GET handler for `path` on `server`; the object must outlive the server's use
  // of the path.
  ScriptedPackage(testing_support::LoopbackServer& server, const std::string& path,
                  std::string content);

  void SetScript(std::vector<PackageFault> script);
  // Faults actually served since the last SetScript.
  int faults_served() const { return faults_served_.load(); }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);

  const std::shared_ptr<const std::string> content_;
  std::mutex lock_;
  std::vector<PackageFault> script_;
  size_t next_ = 0;
  std::atomic<int> faults_served_{0};
};

}  // namespace reliability
