/*
 * Hands a task to the GUI thread's event loop, or runs it at once when there is no application
 * object.
 */
#include "MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

void PostToMainQueue(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    task();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}
