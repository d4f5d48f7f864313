/*
 * Runs squid as a foreground child from a configuration written into the peer's temporary folder,
 * in one of three access modes. Start writes the configuration, which for kBasicAuth includes a
 * password file built with openssl. It then hands the folder to the proxy user when run as root,
 * starts squid and waits for its port. AccessLog reads squid's log from that same folder, and
 * AccessLogWith polls it because lines may arrive late.
 */
#include "support/peers/squid_peer.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace peers {
namespace {

namespace fs = std::filesystem;

// Started as root, squid drops to its own user, which must be able to write its folder.
void HandFolderToSquidUser(const fs::path& folder) {
  // Does nothing unless running as root with a proxy user present; it stops at the first chown
  // that fails.
  if (::geteuid() != 0) return;
  const passwd* user = ::getpwnam("proxy");
  if (user == nullptr) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) return;
  }
  if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) return;
}

}  // namespace

std::string SquidPeer::Url(const std::string& user, const std::string& password) const {
  // With an empty user no credentials are added, whatever the password.
  const std::string credentials = user.empty() ? "" : user + ":" + password + "@";
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

bool SquidPeer::WriteConfig(std::string* error) const {
  const std::string d = dir_.path().string();
  std::ofstream conf(dir_.Join("squid.conf"));
  // shutdown_lifetime 0 lets SIGTERM end squid without waiting for clients; caching is denied, so
  // every request goes on to its origin.
  conf << "http_port 127.0.0.1:" << port_ << "\n"
       << "pid_filename " << d << "/squid.pid\n"
       << "cache_log " << d << "/cache.log\n"
       << "access_log stdio:" << d << "/access.log\n"
       << "cache_store_log none\n"
       << "cache deny all\n"
       << "cache_mem 8 MB\n"
       << "coredump_dir " << d << "\n"
       << "netdb_filename none\n"
       << "shutdown_lifetime 0 seconds\n";
  switch (mode_) {
    case SquidMode::kOpen:
      conf << "http_access allow all\n";
      break;
    case SquidMode::kBasicAuth: {
      const std::string helper = FindProgram("basic_ncsa_auth");
      const std::string openssl = FindProgram("openssl");
      if (helper.empty() || openssl.empty()) {
        if (error) *error = "basic_ncsa_auth or openssl is missing";
        return false;
      }
      const std::string hash_file = dir_.Join("hash.out");
      // openssl writes an APR1 hash of kPassword into hash.out; the trailing newline is stripped
      // before the hash goes into the passwd file that basic_ncsa_auth reads.
      if (RunToCompletion({openssl, "passwd", "-apr1", kPassword}, hash_file) != 0) {
        if (error) *error = "openssl passwd failed";
        return false;
      }
      std::string hash = ReadText(hash_file);
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
      std::ofstream(dir_.Join("passwd")) << kUser << ":" << hash << "\n";
      // One helper process is started up front; the final deny all refuses any request without
      // valid credentials.
      conf << "auth_param basic program " << helper << " " << d << "/passwd\n"
           << "auth_param basic children 1 startup=1 idle=1\n"
           << "auth_param basic realm installer tests\n"
           << "acl authed proxy_auth REQUIRED\n"
           << "http_access allow authed\n"
           << "http_access deny all\n";
      break;
    }
    case SquidMode::kDenyAll:
      conf << "http_access deny all\n";
      break;
  }
  return true;
}

bool SquidPeer::Start(std::string* error) {
  const std::string program = Program();
  if (program.empty()) {
    if (error) *error = "squid is not installed";
    return false;
  }
  if (port_ == 0) port_ = FreeLoopbackPort();
  if (!WriteConfig(error)) return false;
  // Runs after WriteConfig, so the passwd file just written is handed over too.
  HandFolderToSquidUser(dir_.path());
  const std::string output = dir_.Join("squid.out");
  // -N keeps squid in the foreground, so the pid process_ holds is squid itself.
  if (!process_.Start({program, "-N", "-f", dir_.Join("squid.conf")}, output) ||
      !WaitForPort(port_)) {
    process_.Kill();
    if (error)
      *error = "squid did not start: " + ReadText(output) + ReadText(dir_.Join("cache.log"));
    return false;
  }
  return true;
}

// Nothing listens on the port when it is picked, so connections are normally refused; nothing
// reserves it afterwards.
std::string DownProxyUrl() { return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()); }

std::string SquidPeer::AccessLogWith(const std::string& text) const {
  std::string log = AccessLog();
  // Up to 100 more reads 50 ms apart, about five seconds; without the text, the last read is
  // returned.
  for (int i = 0; i < 100 && log.find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = AccessLog();
  }
  return log;
}

}  // namespace peers
