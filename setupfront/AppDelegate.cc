#include "AppDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "Downloader/ShellDownloader.h"
#include "MainWindowController.h"
#include "MainWindowViewController.h"
#include "ShellDownloaderFlowBridge.h"

AppDelegate::AppDelegate(InstallFlowTimings timings, QObject* parent)
    : QObject(parent), timings_(timings) {}

AppDelegate::~AppDelegate() {
  // The bridge first: its shutdown stops the library's threads, so no callback arrives for
  // the window while or after it goes.
  if (g_shell_downloader_) g_shell_downloader_->SetAppDelegate(nullptr);
  g_shell_downloader_.reset();
  mainWindow_.reset();
  bridge_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
  // Closing the main window quits, but through terminate(), so the flow is asked.
  QGuiApplication::setQuitOnLastWindowClosed(false);

  g_shell_downloader_ = std::make_unique<ShellDownloader>();
  bridge_ = std::make_unique<ShellDownloaderFlowBridge>(*g_shell_downloader_);
  mainWindow_ = std::make_unique<MainWindowController>(*bridge_, timings_, [this] { terminate(); });
  connect(mainWindow_.get(), &MainWindowController::windowClosed, this, &AppDelegate::terminate);
  connect(mainWindow_.get(), &MainWindowController::quitRequested, this, &AppDelegate::terminate);
  mainWindow_->showWindow();
  mainWindow_->mainViewController()->startFlow();
}

void AppDelegate::terminate() {
  if (terminating_ || !mainWindow_) return;
  const auto reply =
      mainWindow_->mainViewController()->flow()->appShouldTerminate([this](bool terminate) {
        if (terminate) terminateNow();
      });
  if (reply == InstallFlowController::TerminateReply::kTerminateNow) terminateNow();
}

void AppDelegate::terminateNow() {
  if (terminating_) return;
  terminating_ = true;
  emit applicationWillTerminate();
  QCoreApplication::exit(0);
}
