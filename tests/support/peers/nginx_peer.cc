/*
 * Runs nginx as a child process from a configuration it writes into the peer's temporary folder,
 * then reads back what it did from files nginx leaves there. Start picks the port once, writes
 * nginx.conf and waits until the port accepts a connection. That one probe connection per start is
 * counted in starts_ and subtracted again in ClientConnections. Requests and BytesSent parse
 * access.log lines laid out by kLogFormat, ClientConnections reads error.log, and
 * EstablishedClients reads the kernel's TCP table. Files are written straight into docroot_, so
 * they can change while nginx runs.
 */
#include "support/peers/nginx_peer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace peers {
namespace {

namespace fs = std::filesystem;

// Space-separated fields; the two headers quoted, "-" when absent.
constexpr char kLogFormat[] =
    "$request_method $uri $status $bytes_sent $body_bytes_sent \"$http_range\" "
    "\"$http_if_range\"";

// nginx logs an absent header as "-".
std::string Dash(const std::string& field) { return field == "-" ? "" : field; }

}  // namespace

// The document root and temp folder exist before the first WriteConfig names them.
NginxPeer::NginxPeer(NginxOptions options)
    : options_(std::move(options)), docroot_(dir_.Join("www")) {
  fs::create_directories(docroot_);
  fs::create_directories(dir_.Join("temp"));
}

std::string NginxPeer::Origin() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void NginxPeer::WriteConfig() const {
  const std::string d = dir_.path().string();
  std::ofstream conf(dir_.Join("nginx.conf"));
  // Staying in the foreground keeps nginx's master as the very process process_ started and waits
  // on.
  conf << "daemon off;\n";
  // Started as root, nginx's worker would otherwise switch to a user who cannot read the
  // test's private folder.
  if (::geteuid() == 0) conf << "user root;\n";
  conf << "worker_processes 1;\n"
       // Lets Stop() cut running transfers quickly while they are still logged.
       << "worker_shutdown_timeout 100ms;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log info;\n"
       << "events { worker_connections 128; }\n"
       << "http {\n"
       << "  log_format peers '" << kLogFormat << "';\n"
       << "  access_log " << d << "/access.log peers;\n";
  // Every temp path points into the test folder, so nginx writes nothing to its built-in system
  // folders.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    conf << "  " << kind << "_temp_path " << d << "/temp/" << kind << ";\n";
  }
  conf << "  default_type application/octet-stream;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << (options_.tls ? " ssl" : "") << ";\n"
       << "    root " << docroot_ << ";\n";
  if (options_.tls) {
    conf << "    ssl_certificate " << options_.tls->cert << ";\n"
         << "    ssl_certificate_key " << options_.tls->key << ";\n";
  }
  if (options_.rate_limit > 0) conf << "    limit_rate " << options_.rate_limit << ";\n";
  conf << "  }\n"
       << "}\n";
}

bool NginxPeer::Start(std::string* error) {
  const std::string program = Program();
  if (program.empty()) {
    if (error) *error = "nginx is not installed";
    return false;
  }
  // The port is chosen only on the first start and reused by Restart, so URLs a test already built
  // stay valid.
  if (port_ == 0) port_ = FreeLoopbackPort();
  WriteConfig();
  const std::string output = dir_.Join("nginx.out");
  // -e sends nginx's early errors to error.log before the configuration is read; -p makes the test
  // folder its prefix.
  const std::vector<std::string> argv{program,
                                      "-e",
                                      dir_.Join("error.log"),
                                      "-p",
                                      dir_.path().string(),
                                      "-c",
                                      dir_.Join("nginx.conf")};
  // A failed start still kills the group, so a half-started master does not keep the port; the
  // error joins nginx's console output and its error log.
  if (!process_.Start(argv, output) || !WaitForPort(port_)) {
    process_.Kill();
    if (error)
      *error = "nginx did not start: " + ReadText(output) + ReadText(dir_.Join("error.log"));
    return false;
  }
  // Counted only after WaitForPort succeeded, which made one successful connection to nginx;
  // ClientConnections subtracts one per start.
  ++starts_;
  return true;
}

// SIGQUIT is nginx's graceful shutdown; with worker_shutdown_timeout, transfers end within about
// 100 ms, well inside the ten seconds Stop waits before killing the group.
void NginxPeer::Stop() { process_.Stop(SIGQUIT); }

void NginxPeer::PutFile(const std::string& path, const std::string& content) {
  const fs::path local = LocalPath(path);
  fs::create_directories(local.parent_path());
  std::error_code ignored;
  // The new modification time is the old one plus an hour, so it differs from the old one at any
  // clock resolution, even for a rewrite in the same second.
  const bool replacing = fs::exists(local, ignored);
  const auto before = replacing ? fs::last_write_time(local, ignored) : fs::file_time_type();
  std::ofstream(local, std::ios::binary | std::ios::trunc) << content;
  if (replacing) fs::last_write_time(local, before + std::chrono::hours(1), ignored);
}

std::vector<NginxRequest> NginxPeer::Requests(const std::string& path) const {
  std::vector<NginxRequest> requests;
  std::istringstream log(ReadText(dir_.Join("access.log")));
  // A line such as GET /a.bin 206 1312 1000 "bytes=1000-" "-" gives range bytes=1000- and an empty
  // if_range.
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    NginxRequest request;
    fields >> request.method >> request.path >> request.status >> request.bytes_sent >>
        request.body_bytes_sent;
    // Lines whose five leading fields do not parse, or that name another $uri (which has no
    // query), are skipped.
    if (!fields || request.path != path) continue;
    // The headers are quoted (nginx escapes quotes inside them) and may hold spaces.
    std::string rest;
    std::getline(fields, rest);
    std::vector<std::string> quoted;
    for (size_t open = rest.find('"'); open != std::string::npos;) {
      const size_t close = rest.find('"', open + 1);
      if (close == std::string::npos) break;
      quoted.push_back(rest.substr(open + 1, close - open - 1));
      open = rest.find('"', close + 1);
    }
    // With any other count of quoted fields the request is kept with both headers empty.
    if (quoted.size() == 2) {
      request.range = Dash(quoted[0]);
      request.if_range = Dash(quoted[1]);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

uint64_t NginxPeer::BytesSent(const std::string& path) const {
  uint64_t total = 0;
  for (const NginxRequest& request : Requests(path)) total += request.bytes_sent;
  return total;
}

std::set<std::string> NginxPeer::EstablishedClients() const {
  // Lines of /proc/net/tcp: "sl local_address rem_address st ...", addresses as hex
  // "ADDR:PORT", state 01 is ESTABLISHED.
  char local_port[8];
  std::snprintf(local_port, sizeof(local_port), ":%04X", port_);
  std::set<std::string> clients;
  std::istringstream table(ReadText("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // The heading.
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "01" && local.size() > 5 && local.substr(local.size() - 5) == local_port) {
      clients.insert(remote);
    }
  }
  return clients;
}

bool NginxPeer::WaitForClientHangUp(std::chrono::milliseconds limit) const {
  // Only connections established at the call are watched; with none, it polls until the deadline
  // and returns false. The do-while checks once even for a zero limit.
  const std::set<std::string> before = EstablishedClients();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // A client that hung up leaves its connection half-closed (or reset): no longer
    // established, whatever nginx does not get to do about it.
    const std::set<std::string> now = EstablishedClients();
    for (const std::string& client : before) {
      if (now.count(client) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

size_t NginxPeer::ClientConnections() const {
  // "<date> <time> [<level>] <pid>#<tid>: *<connection> ...": connection numbers start
  // again with each process.
  std::set<std::pair<std::string, std::string>> seen;
  std::istringstream log(ReadText(dir_.Join("error.log")));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string date, time, level, process, connection;
    fields >> date >> time >> level >> process >> connection;
    // The same connection is logged on many lines; the set keeps each process and connection pair
    // once.
    if (connection.size() > 1 && connection[0] == '*') seen.emplace(process, connection);
  }
  // For example, 5 pairs after 2 starts give 3 client connections; the result is clamped at zero.
  return seen.size() > starts_ ? seen.size() - starts_ : 0;
}

}  // namespace peers
