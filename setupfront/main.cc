// The installer program.
//
//   setupfront              the installer window
//   setupfront --headless   the same install without a window: a text progress bar and the
//                           outcome on standard output; exit status 0 once the application
//                           is installed and started
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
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

int RunHeadless(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  auto downloader = std::make_unique<ShellDownloader>();
  ShellDownloaderFlowBridge bridge(*downloader);
  HeadlessFlowView view(stdout, ::isatty(STDOUT_FILENO) == 1);
  InstallFlowController flow(bridge, view, InstallFlowTimings::FromEnvironment());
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
