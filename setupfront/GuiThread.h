#pragma once

#include <QObject>

#include <functional>
#include <memory>

// The one way work reaches the GUI thread here, and the debug check that a method runs there.

// Tasks for the thread a context object lives on (the GUI thread, for every object that owns
// one here), run from its event loop in the order they were posted.
//
// post() may be called from any thread. The task waits in a locked queue and only a wake-up
// travels through the event loop, one per task, so each task keeps its place among the other
// events queued to the GUI thread (a page's own updates, for one) and the hand-over between
// threads stays under a lock of ours. Wake-ups still queued when the context or the queue is
// destroyed are dropped; so are their tasks.
//
// The context must outlive the queue; the owner destroys the queue on the context's thread.
class GuiTaskQueue {
 public:
  explicit GuiTaskQueue(QObject* context);
  ~GuiTaskQueue();

  GuiTaskQueue(const GuiTaskQueue&) = delete;
  GuiTaskQueue& operator=(const GuiTaskQueue&) = delete;

  // Queues `task` behind every task posted before it; any thread.
  void post(std::function<void()> task);

 private:
  struct Pending;

  QObject* const context_;
  // Shared with the queued wake-ups, which hold it weakly: a wake-up that outlives the queue
  // finds nothing to run.
  const std::shared_ptr<Pending> pending_;
};

#if defined(FETCHKIT_DCHECK_IS_ON)
// Ends the process with `file:line: function called off the GUI thread` unless the caller runs
// on the application object's thread. Without an application object there is nothing to check.
void CheckOnGuiThread(const char* file, int line, const char* function);
#define SETUPFRONT_DCHECK_ON_GUI_THREAD() CheckOnGuiThread(__FILE__, __LINE__, __func__)
#else
#define SETUPFRONT_DCHECK_ON_GUI_THREAD() static_cast<void>(0)
#endif
