// squid as a forward proxy on a loopback port, caching nothing, from a configuration
// written into a temporary folder: open to everyone, asking for Basic credentials, or
// refusing every request. A "down" proxy is just a port nothing listens on (DownProxyUrl).
#pragma once

#include <cstdint>
#include <string>

#include "support/peers/peer_process.h"
#include "support/scoped_temp_dir.h"

namespace peers {

enum class SquidMode { kOpen, kBasicAuth, kDenyAll };

class SquidPeer {
 public:
  // The one user of kBasicAuth.
  static constexpr char kUser[] = "installer";
  static constexpr char kPassword[] = "s3cret-pass";

  // The squid program, or "" when it is not installed.
  static std::string Program() { return FindProgram("squid"); }

  explicit SquidPeer(SquidMode mode) : mode_(mode) {}
  ~SquidPeer() { Stop(); }
  SquidPeer(const SquidPeer&) = delete;
  SquidPeer& operator=(const SquidPeer&) = delete;

  // Starts squid in the foreground and waits until it accepts connections. False (with
  // squid's own words in `error`) when it did not start.
  bool Start(std::string* error = nullptr);
  void Stop() { process_.Stop(SIGTERM); }

  // "http://127.0.0.1:<port>", with "user:password@" before the host when given.
  std::string Url(const std::string& user = "", const std::string& password = "") const;
  uint16_t port() const { return port_; }
  // squid's access log: one line per request or tunnel it handled.
  std::string AccessLog() const { return ReadText(dir_.Join("access.log")); }
  // The access log once it holds `text`, or after a few seconds without it: squid writes a
  // request's line when it is done with the connection, which may be after the client is.
  std::string AccessLogWith(const std::string& text) const;

 private:
  bool WriteConfig(std::string* error) const;

  const SquidMode mode_;
  testing_support::ScopedTempDir dir_;
  uint16_t port_ = 0;
  PeerProcess process_;
};

// A proxy URL on a loopback port nothing listens on.
std::string DownProxyUrl();

}  // namespace peers
