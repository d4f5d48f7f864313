#include "platform/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// posix_spawn's file actions and attributes, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

// Writes `data` and closes `fd`. A program that exits without reading all of it costs
// nothing: the write fails instead of raising SIGPIPE in the caller.
void WriteAndClose(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.spawn_error = EINVAL;
    return result;
  }
  SpawnSetup setup;
  // A socket pair rather than a pipe: writing to it can be told not to raise SIGPIPE.
  int input_fds[2] = {-1, -1};
  if (options.standard_input) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input_fds) != 0) {
      result.spawn_error = errno;
      return result;
    }
    ::shutdown(input_fds[0], SHUT_WR);
    ::posix_spawn_file_actions_adddup2(setup.actions(), input_fds[0], STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (!options.working_directory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(setup.actions(), options.working_directory.c_str());
  }
  if (options.discard_error_output) {
    ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  int pipe_fds[2] = {-1, -1};
  if (options.capture_output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      result.spawn_error = errno;
      CloseFd(&input_fds[0]);
      CloseFd(&input_fds[1]);
      return result;
    }
    ::posix_spawn_file_actions_adddup2(setup.actions(), pipe_fds[1], STDOUT_FILENO);
  }
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), environ);
  CloseFd(&pipe_fds[1]);
  CloseFd(&input_fds[0]);
  if (spawn_error != 0) {
    CloseFd(&pipe_fds[0]);
    CloseFd(&input_fds[1]);
    result.spawn_error = spawn_error;
    return result;
  }
  if (options.on_started) options.on_started(pid);
  // Fed from a thread of its own, so a program that writes before it reads cannot stall
  // both sides.
  std::thread feeder;
  if (options.standard_input) {
    feeder = std::thread(WriteAndClose, input_fds[1], std::cref(*options.standard_input));
    input_fds[1] = -1;
  }
  if (options.capture_output) {
    char buffer[8192];
    while (true) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
    CloseFd(&pipe_fds[0]);
  }
  if (feeder.joinable()) feeder.join();
  result.exit_status = WaitForExit(pid);
  return result;
}

int LaunchDetached(const std::vector<std::string>& argv, const std::string& working_directory) {
  if (argv.empty()) return EINVAL;
  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!working_directory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(setup.actions(), working_directory.c_str());
  }
  ::posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  const int spawn_error =
      ::posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), environ);
  if (spawn_error != 0) return spawn_error;
  // Someone has to collect the exit status so no zombie stays behind while we run;
  // once we exit, the system adopts the program.
  std::thread([pid] { WaitForExit(pid); }).detach();
  return 0;
}

}  // namespace platform
