// Where the update engine runs its decisions and every delegate callback.
#pragma once

#include "runtime/task/once_task.h"

namespace app_shell {

// The engine posts its main steps and every delegate callback through this runner, in the
// order they must happen. Despite the name, an implementation need not use the host's main
// thread: the library's own implementation posts to a user-blocking sequence of the worker
// pool. Implementations run the tasks one at a time, in posting order, and accept posts from
// any thread; a task posted after the runner has stopped is destroyed without running.
class AutoUpdaterMainThreadRunner {
 public:
  virtual ~AutoUpdaterMainThreadRunner() = default;

  virtual void PostTask(runtime::OnceTask task) = 0;
};

}  // namespace app_shell
