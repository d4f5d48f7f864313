#include "GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

struct GuiTaskQueue::Pending {
  // Runs the oldest task; the context's thread. Each wake-up takes exactly one, so the tasks
  // run in the order they were posted.
  void runOldest() {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }

  std::mutex lock;
  std::deque<std::function<void()>> tasks;  // Guarded by lock.
};

GuiTaskQueue::GuiTaskQueue(QObject* context)
    : context_(context), pending_(std::make_shared<Pending>()) {}

GuiTaskQueue::~GuiTaskQueue() = default;

void GuiTaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(pending_->lock);
    pending_->tasks.push_back(std::move(task));
  }
  // With the context as receiver the wake-up runs on its thread and is dropped with it.
  std::weak_ptr<Pending> pending = pending_;
  QMetaObject::invokeMethod(
      context_,
      [pending = std::move(pending)] {
        if (const std::shared_ptr<Pending> alive = pending.lock()) alive->runOldest();
      },
      Qt::QueuedConnection);
}

#if defined(FETCHKIT_DCHECK_IS_ON)
void CheckOnGuiThread(const char* file, int line, const char* function) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) return;
  std::fprintf(stderr, "%s:%d: %s called off the GUI thread\n", file, line, function);
  std::fflush(stderr);
  std::abort();
}
#endif
