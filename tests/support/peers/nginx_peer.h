// nginx on a loopback port, serving a folder of files (with ETags and byte ranges) over
// plain HTTP or TLS, from a configuration written into a temporary folder. It can be
// stopped and started again on the same port, paused (SIGSTOP) to stall its transfers, and
// asked from its access log what it sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/peers/peer_process.h"
#include "support/peers/test_ca.h"
#include "support/scoped_temp_dir.h"

namespace peers {

struct NginxOptions {
  // Serve TLS with this certificate; plain HTTP when empty.
  std::optional<ServerCert> tls;
  // Bytes per second per response (nginx's limit_rate); 0 for no limit.
  uint64_t rate_limit = 0;
};

// One line of the access log.
struct NginxRequest {
  std::string method;
  std::string path;
  int status = 0;
  uint64_t bytes_sent = 0;  // Headers and body.
  uint64_t body_bytes_sent = 0;
  std::string range;     // The Range header, "" when absent.
  std::string if_range;  // The If-Range header, "" when absent.
};

class NginxPeer {
 public:
  // The nginx program, or "" when it is not installed.
  static std::string Program() { return FindProgram("nginx"); }

  explicit NginxPeer(NginxOptions options = {});
  ~NginxPeer() { Stop(); }
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Starts nginx and waits until it accepts connections; the first start picks the port,
  // later starts reuse it. False (with nginx's own words in `error`) when it did not start.
  bool Start(std::string* error = nullptr);
  // Graceful stop with a short grace: transfers in progress are cut within a fraction of a
  // second and still written to the access log with the bytes they sent.
  void Stop();
  bool Restart(std::string* error = nullptr) {
    Stop();
    return Start(error);
  }
  // Stalls every connection: nginx and its worker stop being scheduled.
  void Pause() { process_.SignalGroup(SIGSTOP); }
  void Resume() { process_.SignalGroup(SIGCONT); }
  // While paused: waits (up to `limit`) until a client connected now has hung up, as the
  // kernel sees it (nginx cannot look).
  bool WaitForClientHangUp(std::chrono::milliseconds limit) const;

  // Writes `content` at `path` (starting with "/") under the served folder. A file replaced
  // this way gets a later modification time, so its ETag changes even at the same size.
  void PutFile(const std::string& path, const std::string& content);
  std::string LocalPath(const std::string& path) const { return docroot_ + path; }

  std::string Origin() const;
  std::string Url(const std::string& path) const { return Origin() + path; }
  uint16_t port() const { return port_; }

  // The requests logged for `path`, oldest first.
  std::vector<NginxRequest> Requests(const std::string& path) const;
  // Bytes sent for `path` over every logged request.
  uint64_t BytesSent(const std::string& path) const;
  // Connections clients opened (the error log names each at its end), not counting the
  // one readiness probe of every start.
  size_t ClientConnections() const;

 private:
  void WriteConfig() const;
  // Remote addresses of the connections to nginx's port the kernel holds established.
  std::set<std::string> EstablishedClients() const;

  const NginxOptions options_;
  testing_support::ScopedTempDir dir_;
  const std::string docroot_;
  uint16_t port_ = 0;
  size_t starts_ = 0;
  PeerProcess process_;
};

}  // namespace peers
