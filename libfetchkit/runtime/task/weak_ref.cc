#include "runtime/task/weak_ref.h"

namespace runtime::internal {
namespace {

// The pins the current thread holds, innermost first.
thread_local PinRecord* tls_pins = nullptr;

int PinsHeldByThisThread(const WeakRefFlag* flag) {
  int count = 0;
  for (const PinRecord* record = tls_pins; record != nullptr; record = record->previous) {
    if (record->flag == flag) ++count;
  }
  return count;
}

}  // namespace

bool WeakRefFlag::TryPin(PinRecord* record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!valid_.load(std::memory_order_relaxed)) return false;
    ++pins_;
  }
  record->flag = this;
  record->previous = tls_pins;
  tls_pins = record;
  return true;
}

void WeakRefFlag::Unpin(PinRecord* record) {
  // Pins are scoped, so the record being released is the innermost one.
  tls_pins = record->previous;
  std::lock_guard<std::mutex> guard(lock_);
  --pins_;
  if (!valid_.load(std::memory_order_relaxed)) unpinned_.notify_all();
}

void WeakRefFlag::Invalidate() {
  std::unique_lock<std::mutex> lock(lock_);
  valid_.store(false, std::memory_order_release);
  // This thread's own pins (an owner destroyed from inside its own bound call) cannot be
  // released while it waits here, so they are not waited for.
  const int own_pins = PinsHeldByThisThread(this);
  unpinned_.wait(lock, [&] { return pins_ <= own_pins; });
}

}  // namespace runtime::internal
