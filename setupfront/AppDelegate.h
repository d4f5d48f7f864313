#pragma once

#include <QObject>

#include <memory>

#include "InstallFlowController.h"

class MainWindowController;
class ShellDownloader;
class ShellDownloaderFlowBridge;

// The installer application with its window: at launch it creates the host bridge (which
// loads libfetchkit) and the main window and starts the install flow; every quit, the user's
// or the flow's, asks the flow first.
//
// Lives on the GUI thread. Owns the bridge and the window. The bridge is kept until the
// application object goes away; it is then shut down before the window, so no library
// callback can reach a window that is gone.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(InstallFlowTimings timings = InstallFlowTimings::FromEnvironment(),
                       QObject* parent = nullptr);
  ~AppDelegate() override;

  // Creates the bridge and the main window, shows the window and starts the flow. A missing
  // library ends the process with status 1 before any window exists.
  void applicationDidFinishLaunching();

  // A request to quit: the flow answers now, or later after its confirmation.
  void terminate();

  ShellDownloader* g_shell_downloader() const { return g_shell_downloader_.get(); }
  MainWindowController* mainWindow() const { return mainWindow_.get(); }

 signals:
  // The application is about to end (its event loop was asked to exit).
  void applicationWillTerminate();

 private:
  void terminateNow();

  const InstallFlowTimings timings_;
  std::unique_ptr<ShellDownloader> g_shell_downloader_;
  std::unique_ptr<ShellDownloaderFlowBridge> bridge_;
  std::unique_ptr<MainWindowController> mainWindow_;
  bool terminating_ = false;
};
