#include "dr_exec.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A child killed by a signal has no exit code; report it the way shells do, so that it
// never passes for success.
int32_t ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return (wait_status >> 8) & 0xFF;
}

// Reads whatever the parser left unread, so the command never dies of a closed pipe.
void Drain(FILE* stream) {
  char sink[1024];
  while (std::fread(sink, 1, sizeof sink, stream) > 0) {
  }
}

// Keeps SIGPIPE from ending the host while this thread writes to a tool that may exit
// early: the signal is blocked, and one raised meanwhile is taken back before the mask is
// restored, so the write just fails.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait = {0, 0};
      sigtimedwait(&pipe_only_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

// Waits for a command started by popen; its exit code, or KX_UG_DR_ERR_CMD_WAIT.
int32_t CloseAndWait(FILE* stream, const char* shown_command) {
  const int wait_status = ::pclose(stream);
  if (wait_status == -1) {
    const int error = errno;
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[read_exec_cmd] pclose fail: %d|%s", -1,
                 std::strerror(error));
    return KX_UG_DR_ERR_CMD_WAIT;
  }
  const int32_t exit_code = ExitCodeOf(wait_status);
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[read_exec_cmd] plcose status: %d|%d|%s", wait_status,
               exit_code, shown_command);
  return exit_code;
}

}  // namespace

int32_t dr_exec_cmd_shown_as(const char* command, const char* shown_command,
                             kx_ug_dr_cmd_parser parser, void* context) {
  if (shown_command == nullptr) shown_command = "";
  FILE* stream = command != nullptr ? ::popen(command, "r") : nullptr;
  if (stream == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[read_exec_cmd] popen fail: %s", shown_command);
    return KX_UG_DR_ERR_CMD_START;
  }
  const int32_t parser_status = parser != nullptr ? parser(stream, context) : 0;
  Drain(stream);
  const int32_t exit_code = CloseAndWait(stream, shown_command);
  if (exit_code == KX_UG_DR_ERR_CMD_WAIT) return KX_UG_DR_ERR_CMD_WAIT;
  // The two failures add up; they must never cancel out into a false success.
  if (parser_status != 0 && parser_status + exit_code == 0) return parser_status;
  return parser_status + exit_code;
}

int32_t dr_exec_cmd_with_input(const char* command, const char* input, size_t input_length) {
  if (command == nullptr || input == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[read_exec_cmd] popen fail: %s",
                 command != nullptr ? command : "");
    return KX_UG_DR_ERR_CMD_START;
  }
  FILE* stream = ::popen(command, "w");
  if (stream == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[read_exec_cmd] popen fail: %s", command);
    return KX_UG_DR_ERR_CMD_START;
  }
  bool delivered = false;
  {
    SigpipeGuard guard;
    delivered = std::fwrite(input, 1, input_length, stream) == input_length &&
                std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
  }
  const int32_t exit_code = CloseAndWait(stream, command);
  if (exit_code == 0 && !delivered) return KX_UG_DR_ERR_CMD_INPUT;
  return exit_code;
}

extern "C" KX_UG_DR_EXPORT int32_t kx_ug_dr_read_exec_cmd(const char* command,
                                                          kx_ug_dr_cmd_parser parser,
                                                          void* context) {
  return dr_exec_cmd_shown_as(command, command, parser, context);
}
