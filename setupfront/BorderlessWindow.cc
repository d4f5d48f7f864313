/*
 * Frameless translucent top-level window, ignoring any requested flags; adds accessibility
 * support.
 */
#include "BorderlessWindow.h"

#include "UxAccessible.h"

BorderlessWindow::BorderlessWindow(QWidget* parent, Qt::WindowFlags /*requestedFlags*/)
    : QWidget(parent, kFlags) {
  setAttribute(Qt::WA_TranslucentBackground);
  InstallUxAccessibility();
}
