// The installer program.
//
//   setupfront              the installer window
//   setupfront --headless   the same install without a window: a text progress bar and the
//                           outcome on standard output; exit status 0 once the application
//                           is installed and started
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "AppDelegate.h"
#include "Downloader/ShellDownloader.h"
#include "HeadlessFlowView.h"
#include "InstallFlowController.h"
#include "MediaBackend.h"
#include "ShellDownloaderFlowBridge.h"

namespace {

bool HasSwitch(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

// SIGINT and SIGTERM as a quit request on the event loop: the handler only writes a byte,
// the loop does the rest.
class QuitSignals {
 public:
  explicit QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    write_fd_ = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char byte = 0;
      if (::read(fds_[1], &byte, 1) == 1 && onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = &QuitSignals::Handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  ~QuitSignals() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    write_fd_ = -1;
    notifier_.reset();
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  static void Handle(int) {
    const char byte = 1;
    if (write_fd_ >= 0) [[maybe_unused]]
      auto written = ::write(write_fd_, &byte, 1);
  }

  static inline volatile sig_atomic_t write_fd_ = -1;
  int fds_[2] = {-1, -1};
  std::function<void()> onQuit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

int RunHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto downloader = std::make_unique<ShellDownloader>();
  ShellDownloaderFlowBridge bridge(*downloader);
  HeadlessFlowView view(stdout, ::isatty(STDOUT_FILENO) == 1);
  InstallFlowController flow(bridge, view, InstallFlowTimings::FromEnvironment());
  // A stop request cancels a running download (there is nobody to ask) and ends the run.
  QuitSignals quitSignals([&] {
    const auto reply = flow.appShouldTerminate([&](bool terminate) {
      if (terminate) view.closeWindow();
    });
    if (reply == InstallFlowController::TerminateReply::kTerminateNow) view.closeWindow();
  });
  flow.start();
  const int status = app.exec();
  // The library stops calling back before the flow goes.
  downloader->SetAppDelegate(nullptr);
  downloader.reset();
  return status == 0 ? view.exitStatus() : status;
}

int RunWindow(int argc, char** argv) {
  PreferFfmpegMediaBackend();
  QApplication app(argc, argv);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (HasSwitch(argc, argv, "--headless")) return RunHeadless(argc, argv);
  return RunWindow(argc, argv);
}
