/*
 * Starts peer programs with posix_spawn, each in a new process group, and ends them through that
 * group; also holds small helpers for ports, program lookup and reading files. Spawn serves both
 * PeerProcess::Start and RunToCompletion. PeerProcess keeps only the leader's pid, and every group
 * signal uses its negation, which works because Spawn makes the child its own group leader. Stop
 * and WaitForPort poll at kPollInterval.
 */
#include "support/peers/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace peers {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output_path) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the posix_spawn call; posix_spawn takes
  // args[0] as a path and does not search PATH.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Standard error becomes a copy of the already redirected standard output, so both append to one
  // file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child's group id its own pid, so kill(-pid) reaches it and whatever it
  // forks.
  posix_spawnattr_setpgroup(&attributes, 0);
  // A test runner may ignore or block signals its peers must obey.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGQUIT);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::string& output_path) {
  // Any previous program is killed first, so one object never tracks two processes.
  Kill();
  pid_ = Spawn(argv, output_path);
  return pid_ > 0;
}

void PeerProcess::SignalGroup(int signal) const {
  if (pid_ > 0) ::kill(-pid_, signal);
}

int PeerProcess::Stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  // A paused group would never act on the signal.
  ::kill(-pid_, SIGCONT);
  ::kill(pid_, signal);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls without blocking; past the deadline the group is killed and the wait becomes a blocking
  // one.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Helpers the program started (workers, authenticators) go with it.
  ::kill(-pid_, SIGKILL);
  pid_ = -1;
  return status;
}

int RunToCompletion(const std::vector<std::string>& argv, const std::string& output_path) {
  const pid_t pid = Spawn(argv, output_path);
  if (pid <= 0) return -1;
  int status = 0;
  // A program ended by a signal gives -1 rather than a status.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  // Binding port 0 lets the kernel pick an ephemeral port, read back with getsockname. The socket
  // is closed at once, so another process may take the port before the caller uses it; 0 on
  // failure.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool WaitForPort(uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // A fresh socket for each attempt, since a failed connect leaves a socket unusable; a
    // successful attempt is a real connection the server sees.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    if (open) return true;
    std::this_thread::sleep_for(kPollInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin",
                             "/usr/local/bin", "/usr/lib/squid"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    // The first executable match wins, in the order of the list.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace peers
