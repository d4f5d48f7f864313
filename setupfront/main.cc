// The installer program. `setupfront --help` lists its switches and the environment it
// reads; --help and --version answer without a display and start nothing.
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
#include "RunLog.h"
#include "ShellDownloaderFlowBridge.h"

namespace {

// Printed as it stands for --help and -h before any application object exists, which is why help
// works without a display. The switches listed here are the ones main and the Run functions test
// with HasSwitch.
constexpr char kUsage[] =
    "Usage: setupfront [--headless [--json]] [--enable_log] [--verbose] [--use_local_proxy]\n"
    "       setupfront --help | --version\n"
    "\n"
    "Installs the application: asks the update server which package to fetch, downloads\n"
    "it, checks it, puts it into the applications folder and starts it.\n"
    "\n"
    "Options:\n"
    "  --headless         no window: progress and the outcome on standard output; exit\n"
    "                     status 0 once the application is installed and started\n"
    "  --json             with --headless: one JSON object per line (stage changes,\n"
    "                     download progress, the final result) for deployment tools\n"
    "  --enable_log       keep a log of the run in setupfront.log beside the program, or,\n"
    "                     where that folder cannot be written, in the user's log folder\n"
    "                     ($XDG_STATE_HOME/setupfront/logs, else\n"
    "                     ~/.local/state/setupfront/logs); a failure names the file\n"
    "  --verbose          print every diagnostic line (the installer's, its library's, the\n"
    "                     video playback's and the system tools') on standard error too\n"
    "  --use_local_proxy  send every transfer through the proxy at 127.0.0.1:8899\n"
    "  --help             show this text\n"
    "  --version          show the installer's version\n"
    "\n"
    "Environment (all optional):\n"
    "  https_proxy, http_proxy, ALL_PROXY, NO_PROXY\n"
    "                     the proxy for each transfer, user:password allowed in its URL\n"
    "  SETUPFRONT_LOCAL_PACKAGE_URL, SETUPFRONT_LOCAL_PACKAGE_MD5,\n"
    "  SETUPFRONT_LOCAL_PACKAGE_VERSION, SETUPFRONT_LOCAL_PACKAGE_SHA256,\n"
    "  SETUPFRONT_LOCAL_PACKAGE_SIZE, SETUPFRONT_LOCAL_PACKAGE_EXPIRES,\n"
    "  SETUPFRONT_LOCAL_PACKAGE_SIGNATURE\n"
    "                     the built-in package, used when the update server cannot be reached\n"
    "  SETUPFRONT_REPORTER_URL, SETUPFRONT_REPORTER_TEST_URL\n"
    "                     where the installer's usage events go\n"
    "  SETUPFRONT_QUIT_DELAY_MS, SETUPFRONT_CLOSE_DELAY_MS\n"
    "                     waits before quitting after the launch and before closing the window\n"
    "  SETUPFRONT_LANGUAGE_BOX_TIMEOUT_MS\n"
    "                     the language box closes itself with the default after this long\n"
    "  FETCHKIT_SETTINGS_ORIGIN, FETCHKIT_ANALYTICS_ORIGIN, FETCHKIT_REGISTRATION_ORIGIN\n"
    "                     the update, usage-event and registration servers\n"
    "  FETCHKIT_CA_FILE   further certificate authorities to trust (PEM file)\n"
    "  FETCHKIT_RELEASE_KEYS\n"
    "                     public keys whose signature a release must carry (base64, comma-\n"
    "                     separated)\n"
    "  FETCHKIT_APPLICATIONS_DIR, FETCHKIT_VOLUMES_DIR, FETCHKIT_TOOLS_DIR,\n"
    "  FETCHKIT_KEYCHAIN_FILE, FETCHKIT_PRIVILEGED_HELPER\n"
    "                     the applications folder, the mount folder, the system tools, the\n"
    "                     keychain store and the administrator launcher\n"
    "  FETCHKIT_ENROLL_KEY_CONSTANT, FETCHKIT_ENROLL_LEGACY_KEY_CONSTANT\n"
    "                     the registration request's sealing keys\n"
    "  XDG_DATA_HOME      the user's data folder (stored settings, unsent usage events)\n"
    "  XDG_STATE_HOME     the user's state folder; the log goes under it when the\n"
    "                     program's own folder cannot be written\n";

// Matches whole arguments only, from argv[1] on, wherever they stand: "--json" counts, but
// "--json=1" or "--js" do not. argv[0], the program path, is never tested.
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
  // Makes a socket pair whose first end the signal handler writes to and whose second end a
  // QSocketNotifier watches on the event loop. If socketpair fails, the constructor returns before
  // any handler is installed, so SIGINT and SIGTERM keep their default action. The notifier and
  // write_fd_ are set up before sigaction is called, so a signal that arrives early never finds a
  // half-built object.
  explicit QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
    write_fd_ = fds_[0];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[1], QSocketNotifier::Read);
    // Each activation reads one byte and calls onQuit_ once, so two quick signals give two quit
    // requests on the loop thread. Nothing runs if the read fails.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char byte = 0;
      if (::read(fds_[1], &byte, 1) == 1 && onQuit_) onQuit_();
    });
    struct sigaction action {};
    action.sa_handler = &QuitSignals::Handle;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls cut short by the signal are restarted rather than failing with
    // EINTR in unrelated code.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  // The default actions come back first, and write_fd_ is cleared before the descriptors close. A
  // later signal then either takes the default action or finds no descriptor to write to.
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
  // The handler only reads a sig_atomic_t and calls write(2), the only work it does in signal
  // context. The result is discarded, so a failed write loses that one request.
  static void Handle(int) {
    const char byte = 1;
    if (write_fd_ >= 0) [[maybe_unused]]
      auto written = ::write(write_fd_, &byte, 1);
  }

  // This is static because a plain function-pointer handler cannot reach an instance. Each
  // successful constructor overwrites it, and it is volatile sig_atomic_t so the handler reads it
  // in one piece.
  static inline volatile sig_atomic_t write_fd_ = -1;
  int fds_[2] = {-1, -1};
  std::function<void()> onQuit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Diagnostic lines to the log file when asked for, to the terminal only with --verbose.
void InstallRunLog(int argc, char** argv, bool progressLineOnTerminal) {
  RunLog::Options options;
  options.toFile = HasSwitch(argc, argv, "--enable_log");
  options.verbose = HasSwitch(argc, argv, "--verbose");
  // This is on only when a progress line will be drawn and stderr is itself a terminal. Example:
  // `setupfront --headless 2>err.txt` on a terminal gives isatty false, so it is off.
  options.keepOffProgressLine = progressLineOnTerminal && ::isatty(STDERR_FILENO) == 1;
  RunLog::Install(options);
}

int RunHeadless(int argc, char** argv) {
  // --json wins. Otherwise stdout being a terminal picks kTerminal, and anything else, such as
  // `setupfront --headless | tee out`, picks kLines.
  const HeadlessFlowView::Output output =
      HasSwitch(argc, argv, "--json") ? HeadlessFlowView::Output::kJson
      : ::isatty(STDOUT_FILENO) == 1  ? HeadlessFlowView::Output::kTerminal
                                      : HeadlessFlowView::Output::kLines;
  InstallRunLog(argc, argv, output == HeadlessFlowView::Output::kTerminal);
  // A QCoreApplication, not a QApplication, so the headless run needs no display.
  QCoreApplication app(argc, argv);
  // The downloader is kept on the heap so it can be destroyed explicitly after the loop ends. The
  // bridge, view and flow only end at return, in reverse order of declaration.
  auto downloader = std::make_unique<ShellDownloader>();
  ShellDownloaderFlowBridge bridge(*downloader);
  HeadlessFlowView view(stdout, output);
  // The view is given the log path so its failure report can name the file. Per kUsage, the log
  // sits beside the program or falls back to the user's log folder.
  view.setLogFile(RunLog::FilePath());
  InstallFlowController flow(bridge, view, InstallFlowTimings::FromEnvironment());
  // A stop request cancels a running download (there is nobody to ask) and ends the run.
  QuitSignals quitSignals([&] {
    // The flow may answer at once or later through the callback. The window closes immediately on
    // kTerminateNow, or later when the callback gets terminate == true. A false answer leaves the
    // run going.
    const auto reply = flow.appShouldTerminate([&](bool terminate) {
      if (terminate) view.closeWindow();
    });
    if (reply == InstallFlowController::TerminateReply::kTerminateNow) view.closeWindow();
  });
  // Started before exec, so its first steps are queued and run once the loop spins.
  flow.start();
  const int status = app.exec();
  // The library stops calling back before the flow goes.
  downloader->SetAppDelegate(nullptr);
  // Destroying the downloader here, rather than at return, puts it ahead of the bridge and flow
  // that it refers to.
  downloader.reset();
  // When the loop ends normally, the view's exitStatus decides the process status. Any non-zero
  // loop status is passed through unchanged.
  return status == 0 ? view.exitStatus() : status;
}

int RunWindow(int argc, char** argv) {
  InstallRunLog(argc, argv, /*progressLineOnTerminal=*/false);
  // Both media settings are made before QApplication is constructed.
  PreferFfmpegMediaBackend();
  // With --verbose the video libraries print as they always do.
  if (!RunLog::IsVerbose()) LogMediaLibraryMessages();
  QApplication app(argc, argv);
  AppDelegate delegate;
  // Called directly, before exec, so the delegate's launch work is set up before the loop starts.
  delegate.applicationDidFinishLaunching();
  return app.exec();
}

}  // namespace

// --help or -h is tested first, then --version, and both return before any Qt object or log
// exists. With both switches present, help wins. --headless anywhere in the arguments picks
// RunHeadless.
int main(int argc, char* argv[]) {
  if (HasSwitch(argc, argv, "--help") || HasSwitch(argc, argv, "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (HasSwitch(argc, argv, "--version")) {
    // SETUPFRONT_VERSION is a macro supplied at build time.
    std::printf("setupfront %s\n", SETUPFRONT_VERSION);
    return 0;
  }
  if (HasSwitch(argc, argv, "--headless")) return RunHeadless(argc, argv);
  return RunWindow(argc, argv);
}
