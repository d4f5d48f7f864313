// A program started for a test (a web server, a proxy, a command-line tool), in a process
// group of its own so it and its helpers can be paused, resumed and ended together. Ended
// with SIGKILL when the object goes away, if nothing ended it before.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace peers {

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Kill(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts `argv` (argv[0] an absolute path) with standard output and error appended to
  // `output_path`. False when the program could not be started.
  bool Start(const std::vector<std::string>& argv, const std::string& output_path);

  // Sends `signal` to the whole group.
  void SignalGroup(int signal) const;
  // Sends `signal` to the program and waits (up to `limit`) for it to end; the group is
  // killed when it does not. Returns the raw wait status, or -1 when nothing ran.
  int Stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Kill() { Stop(SIGKILL); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs `argv` to its end with its output appended to `output_path`; its exit status, or -1
// when it could not be started or did not end normally.
int RunToCompletion(const std::vector<std::string>& argv, const std::string& output_path);

// A loopback TCP port nothing listens on at the moment of the call.
uint16_t FreeLoopbackPort();
// Waits (up to `limit`) until something accepts connections on 127.0.0.1:`port`.
bool WaitForPort(uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The absolute path of `name` in the usual program folders, or "" when it is not there.
std::string FindProgram(const std::string& name);

// The text of a file, or "" when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace peers
