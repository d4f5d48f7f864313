#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "InstallFlowController.h"
#include "MainWindow.h"

class InstallFlowBridge;
class MainWindowViewController;

// The installer's main window: makes the window and its content (MainWindowViewController),
// which also answers the window's close requests, and shows it.
//
// Lives on the GUI thread. Owns the window.
class MainWindowController : public QObject {
  Q_OBJECT

 public:
  // `bridge` must outlive the controller; `terminate` quits the application as a user's quit
  // would.
  MainWindowController(InstallFlowBridge& bridge, InstallFlowTimings timings,
                       std::function<void()> terminate, QObject* parent = nullptr);
  ~MainWindowController() override;

  void showWindow();

  MainWindow* window() const { return window_; }
  MainWindowViewController* mainViewController() const { return mainViewController_; }

 signals:
  // The main window closed.
  void windowClosed();
  // The user asked to quit from the main window.
  void quitRequested();

 private:
  QPointer<MainWindow> window_;
  MainWindowViewController* mainViewController_ = nullptr;
};
