// A move-only callable that runs at most once.
#pragma once

#include <concepts>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace runtime {

// Holds any void() callable, including ones that capture move-only state (unique_ptr,
// other OnceTasks). Small callables live inline, so posting a lambda that captures a few
// pointers allocates nothing. Running consumes the task: the callable is destroyed right
// after it returns, which releases whatever it captured before the next task starts.
//
// Not thread-safe; a task belongs to whoever holds it and is handed over by moving.
class OnceTask {
 public:
  OnceTask() = default;

  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, OnceTask> &&
           std::invocable<std::remove_cvref_t<F>&>)
      OnceTask(F&& callable) {  // Implicit: posting takes lambdas.
    using Stored = std::remove_cvref_t<F>;
    if constexpr (kFitsInline<Stored>) {
      ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(callable));
      ops_ = &kInlineOps<Stored>;
    } else {
      *reinterpret_cast<Stored**>(storage_) = new Stored(std::forward<F>(callable));
      ops_ = &kHeapOps<Stored>;
    }
  }

  OnceTask(OnceTask&& other) noexcept { TakeFrom(other); }
  OnceTask& operator=(OnceTask&& other) noexcept {
    if (this != &other) {
      Reset();
      TakeFrom(other);
    }
    return *this;
  }
  OnceTask(const OnceTask&) = delete;
  OnceTask& operator=(const OnceTask&) = delete;
  ~OnceTask() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }

  // Runs the callable and destroys it; the task is empty afterwards. Running an empty task
  // does nothing.
  void Run() && {
    const Ops* ops = ops_;
    if (ops == nullptr) return;
    ops_ = nullptr;
    ops->run_and_destroy(storage_);
  }
  void operator()() && { std::move(*this).Run(); }

  // Destroys the callable without running it.
  void Reset() {
    const Ops* ops = ops_;
    if (ops == nullptr) return;
    ops_ = nullptr;
    ops->destroy(storage_);
  }

 private:
  static constexpr std::size_t kInlineSize = 3 * sizeof(void*);

  struct Ops {
    void (*run_and_destroy)(void* storage);
    void (*relocate)(void* to, void* from);  // Move-constructs into `to`, destroys `from`.
    void (*destroy)(void* storage);
  };

  template <typename T>
  static constexpr bool kFitsInline =
      sizeof(T) <= kInlineSize &&
      alignof(T) <= alignof(void*) && std::is_nothrow_move_constructible_v<T>;

  template <typename T>
  struct InlineAccess {
    static T* Get(void* storage) { return std::launder(reinterpret_cast<T*>(storage)); }
    static void RunAndDestroy(void* storage) {
      T* callable = Get(storage);
      // Destroy even if the callable unwinds, so nothing it captured is leaked.
      struct Destroyer {
        T* callable;
        ~Destroyer() { callable->~T(); }
      } destroyer{callable};
      (*callable)();
    }
    static void Relocate(void* to, void* from) {
      T* source = Get(from);
      ::new (to) T(std::move(*source));
      source->~T();
    }
    static void Destroy(void* storage) { Get(storage)->~T(); }
  };

  template <typename T>
  struct HeapAccess {
    static T*& Get(void* storage) { return *reinterpret_cast<T**>(storage); }
    static void RunAndDestroy(void* storage) {
      struct Deleter {
        T* callable;
        ~Deleter() { delete callable; }
      } deleter{Get(storage)};
      (*deleter.callable)();
    }
    static void Relocate(void* to, void* from) { Get(to) = Get(from); }
    static void Destroy(void* storage) { delete Get(storage); }
  };

  template <typename T>
  static constexpr Ops kInlineOps = {&InlineAccess<T>::RunAndDestroy, &InlineAccess<T>::Relocate,
                                     &InlineAccess<T>::Destroy};
  template <typename T>
  static constexpr Ops kHeapOps = {&HeapAccess<T>::RunAndDestroy, &HeapAccess<T>::Relocate,
                                   &HeapAccess<T>::Destroy};

  void TakeFrom(OnceTask& other) noexcept {
    if (other.ops_ == nullptr) return;
    other.ops_->relocate(storage_, other.storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }

  alignas(void*) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace runtime
