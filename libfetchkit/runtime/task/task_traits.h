// Attributes carried by every sequence and every unsequenced post.
#pragma once

namespace runtime {

// Which ready work a free worker picks first.
enum class TaskPriority {
  kBestEffort,
  kUserVisible,
  kUserBlocking,
};

// What the pool's shutdown does with a task that has not started yet.
enum class ShutdownBehavior {
  // Dropped (destroyed without running).
  kSkipOnShutdown,
  // Shutdown waits until the task has run.
  kBlockShutdown,
};

// A plain value; copy it freely.
struct TaskTraits {
  TaskPriority priority = TaskPriority::kUserVisible;
  ShutdownBehavior shutdown_behavior = ShutdownBehavior::kSkipOnShutdown;
  // Every task of this library may do blocking file and network I/O; the pool sizes itself
  // for that, so the flag is informational.
  bool may_block = true;
};

}  // namespace runtime
