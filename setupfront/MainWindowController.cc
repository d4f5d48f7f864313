/*
 * Builds the main window and fills it with a MainWindowViewController laid out at its fixed size.
 * It routes the window's close question to the flow behind that content and forwards the window's
 * closed and quit signals. The window is created without a parent and is deleted here.
 */
#include "MainWindowController.h"

#include <QVBoxLayout>

#include "LocalizedStrings.h"
#include "MainWindow.h"
#include "MainWindowViewController.h"

MainWindowController::MainWindowController(InstallFlowBridge& bridge, InstallFlowTimings timings,
                                           std::function<void()> terminate, QObject* parent)
    : QObject(parent), window_(new MainWindow) {
  window_->setWindowTitle(UxLocalized(QStringLiteral("QeAppTitle")));
  // The close callback goes through the QPointer, so it does nothing once the window has been
  // destroyed.
  mainViewController_ = new MainWindowViewController(
      bridge, timings,
      [this] {
        if (window_) window_->closeWithoutAsking();
      },
      std::move(terminate), window_);
  auto* layout = new QVBoxLayout(window_);
  layout->setContentsMargins(0, 0, 0, 0);
  // SetFixedSize makes the window take the content's fixed size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(mainViewController_);
  // The window's own buttons sit over the content's title strip.
  for (QWidget* button : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (button != mainViewController_) button->raise();
  }

  window_->setShouldClose([this] { return mainViewController_->flow()->windowShouldClose(); });
  connect(window_, &MainWindow::closed, this, &MainWindowController::windowClosed);
  connect(window_, &MainWindow::quitRequested, this, &MainWindowController::quitRequested);
}

// The window has no Qt parent, so it is deleted here. If it is already gone, data() is null and
// the delete does nothing.
MainWindowController::~MainWindowController() { delete window_.data(); }

void MainWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}
