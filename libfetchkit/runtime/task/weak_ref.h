// Weak references that let posted tasks outlive the object they were posted for.
//
// An object that posts tasks bound to itself holds a WeakRefFactory as its LAST member, and
// its destructor starts with InvalidateWeakRefs():
//
//   class Reporter {
//    public:
//     ~Reporter() { weak_factory_.InvalidateWeakRefs(); ... }
//     void Report(std::string event) {
//       runner_->PostTask(FETCHKIT_HERE, BindWeak(weak_factory_.GetWeakRef(),
//                                                 &Reporter::SendOnSequence, std::move(event)));
//     }
//    private:
//     std::shared_ptr<SequencedRunner> runner_;
//     WeakRefFactory<Reporter> weak_factory_{this};  // Last member.
//   };
//
// Thread rules:
// - WeakRef values are copied and handed to any thread freely; GetWeakRef() and
//   InvalidateWeakRefs() may be called from any thread.
// - A task made by BindWeak() (or code holding a WeakRef<T>::Pinned) runs only while the
//   owner is valid, and pins it for the duration: an InvalidateWeakRefs() on another thread
//   waits until the pinned call returns, and once invalidation has begun no new call starts.
//   So an owner destroyed on the host's thread never disappears under one of its tasks.
//   Consequently a pinned call must not wait for the thread that destroys its owner.
// - Invalidating from inside the owner's own pinned call (the owner destroys itself) does
//   not wait for that call.
// - WeakRef::get() only reads the flag. Use it where the owner cannot be destroyed
//   concurrently (on the thread or sequence that destroys it); elsewhere use Pin().
// - Invalidation is final: refs handed out later read as null too.
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace runtime {

namespace internal {

class WeakRefFlag;

// One pin held by the current thread; pins form a per-thread stack.
struct PinRecord {
  const WeakRefFlag* flag = nullptr;
  PinRecord* previous = nullptr;
};

// The validity shared by a factory and its refs. Thread-safe.
class WeakRefFlag {
 public:
  bool IsValid() const { return valid_.load(std::memory_order_acquire); }
  // Pins the owner for the calling thread when still valid.
  bool TryPin(PinRecord* record);
  void Unpin(PinRecord* record);
  // Marks invalid, then waits until pins held by other threads are released.
  void Invalidate();

 private:
  std::atomic<bool> valid_{true};
  std::mutex lock_;
  std::condition_variable unpinned_;
  int pins_ = 0;  // Guarded by lock_.
};

}  // namespace internal

template <typename T>
class WeakRefFactory;

template <typename T>
class WeakRef {
 public:
  // Keeps the owner from being destroyed (by a concurrent InvalidateWeakRefs()) while it
  // lives. Scoped only: neither copyable nor movable, destroyed on the thread that made it.
  class Pinned {
   public:
    ~Pinned() {
      if (pinned_) flag_->Unpin(&record_);
    }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

    explicit operator bool() const { return pinned_; }
    T* get() const { return pinned_ ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

   private:
    friend class WeakRef<T>;
    Pinned(T* ptr, std::shared_ptr<internal::WeakRefFlag> flag)
        : ptr_(ptr), flag_(std::move(flag)), pinned_(flag_ && flag_->TryPin(&record_)) {}

    T* ptr_;
    std::shared_ptr<internal::WeakRefFlag> flag_;
    internal::PinRecord record_;
    bool pinned_;
  };

  WeakRef() = default;
  template <typename U>
  requires std::convertible_to<U*, T*> WeakRef(
      const WeakRef<U>& other)  // Implicit, like T* from U*.
      : ptr_(other.ptr_), flag_(other.flag_) {}

  // The owner, or null once invalidated. See the thread rules above.
  T* get() const { return flag_ && flag_->IsValid() ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

  Pinned Pin() const { return Pinned(ptr_, flag_); }

 private:
  template <typename>
  friend class WeakRef;
  friend class WeakRefFactory<T>;

  WeakRef(T* ptr, std::shared_ptr<internal::WeakRefFlag> flag)
      : ptr_(ptr), flag_(std::move(flag)) {}

  T* ptr_ = nullptr;
  std::shared_ptr<internal::WeakRefFlag> flag_;
};

// Hands out WeakRefs to its owner. Make it the owner's last member, so it is destroyed (and
// the refs invalidated) before any other member.
template <typename T>
class WeakRefFactory {
 public:
  explicit WeakRefFactory(T* owner)
      : owner_(owner), flag_(std::make_shared<internal::WeakRefFlag>()) {}
  ~WeakRefFactory() { InvalidateWeakRefs(); }
  WeakRefFactory(const WeakRefFactory&) = delete;
  WeakRefFactory& operator=(const WeakRefFactory&) = delete;

  WeakRef<T> GetWeakRef() const { return WeakRef<T>(owner_, flag_); }

  // Call first thing in the owner's destructor. Waits for pinned calls on other threads.
  void InvalidateWeakRefs() { flag_->Invalidate(); }

 private:
  T* const owner_;
  const std::shared_ptr<internal::WeakRefFlag> flag_;
};

// A once-callable that calls `callable(owner, args...)` (a member function pointer of T, or
// anything invocable with a T*) while the owner is pinned, and does nothing once the owner
// is gone. The arguments are stored by value and moved into the call.
template <typename T, typename Callable, typename... Args>
auto BindWeak(WeakRef<T> ref, Callable callable, Args&&... args) {
  return [ref = std::move(ref), callable = std::move(callable),
          ... bound = std::forward<Args>(args)]() mutable {
    if (auto owner = ref.Pin()) std::invoke(callable, owner.get(), std::move(bound)...);
  };
}

}  // namespace runtime
