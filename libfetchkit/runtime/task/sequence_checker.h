// Debug-only checks that an object confined to one sequence (or one thread) is used only
// there. With FETCHKIT_DCHECK_IS_ON undefined the checkers are empty and the macros expand
// to nothing, so release builds pay neither size nor time for them.
//
//   class Engine {
//     void Step() { FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_); ... }
//     FK_SEQUENCE_CHECKER(sequence_checker_);
//   };
#pragma once

#include <mutex>

namespace runtime {

// Where the calling code runs: the SequencedRunner whose task is running on this thread,
// or else the thread itself. Two calls give the same value exactly when they run on the
// same sequence (or, outside any sequence, on the same thread).
const void* CurrentSequenceToken();
// The calling thread, whichever sequence's task it runs.
const void* CurrentThreadToken();

namespace internal {

// Binds to the sequence (or thread) of its first check, or of its construction, and then
// answers whether later calls come from the same place. Thread-safe, so a misuse is
// reported rather than becoming a data race of its own.
class ConfinementChecker {
 public:
  using TokenFunction = const void* (*)();

  ConfinementChecker(TokenFunction token, bool bind_now);
  ConfinementChecker(const ConfinementChecker&) = delete;
  ConfinementChecker& operator=(const ConfinementChecker&) = delete;

  bool CalledOnValidSequence() const;
  // Forgets the binding; the next check binds again. For an object handed over to another
  // sequence, or one created on a different thread than the one that will use it.
  void DetachFromSequence();

 private:
  const TokenFunction token_;
  mutable std::mutex lock_;
  mutable const void* bound_ = nullptr;  // Guarded by lock_; null while detached.
};

// Prints "file:line: <what>" and aborts.
[[noreturn]] void ConfinementViolated(const char* what, const char* file, int line);

}  // namespace internal

#if defined(FETCHKIT_DCHECK_IS_ON)

// Confinement to a sequence: tasks of one SequencedRunner may run on different workers.
class SequenceChecker : public internal::ConfinementChecker {
 public:
  SequenceChecker() : ConfinementChecker(&CurrentSequenceToken, /*bind_now=*/true) {}
};

// Confinement to a thread, even across the tasks of one sequence.
class ThreadChecker : public internal::ConfinementChecker {
 public:
  // Detached: binds at its first check.
  ThreadChecker() : ConfinementChecker(&CurrentThreadToken, /*bind_now=*/false) {}
};

#define FK_SEQUENCE_CHECKER(name) ::runtime::SequenceChecker name
#define FK_THREAD_CHECKER(name) ::runtime::ThreadChecker name
#define FK_DCHECK_CALLED_ON_VALID_SEQUENCE(checker)                                      \
  do {                                                                                   \
    if (!(checker).CalledOnValidSequence()) {                                            \
      ::runtime::internal::ConfinementViolated(                                          \
          "used off the sequence it is confined to (" #checker ")", __FILE__, __LINE__); \
    }                                                                                    \
  } while (false)
#define FK_DETACH_FROM_SEQUENCE(checker) (checker).DetachFromSequence()

#else

#define FK_SEQUENCE_CHECKER(name) static_assert(true, "")
#define FK_THREAD_CHECKER(name) static_assert(true, "")
#define FK_DCHECK_CALLED_ON_VALID_SEQUENCE(checker) \
  do {                                              \
  } while (false)
#define FK_DETACH_FROM_SEQUENCE(checker) \
  do {                                   \
  } while (false)

#endif

}  // namespace runtime
