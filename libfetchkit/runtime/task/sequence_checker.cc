/*
 * Supplies the per-thread token and a checker that binds to one token, at construction or at its
 * first check, and compares each later caller's token against it under a mutex.
 */
#include "runtime/task/sequence_checker.h"

#include <cstdio>
#include <cstdlib>

namespace runtime {

const void* CurrentThreadToken() {
  // Its address differs between live threads; that is all a token needs.
  thread_local const char thread_token = 0;
  return &thread_token;
}

namespace internal {

ConfinementChecker::ConfinementChecker(TokenFunction token, bool bind_now)
    : token_(token), bound_(bind_now ? token() : nullptr) {}

bool ConfinementChecker::CalledOnValidSequence() const {
  const void* current = token_();
  std::lock_guard<std::mutex> guard(lock_);
  // A detached checker adopts the caller's token, so the first check after detaching always
  // passes.
  if (bound_ == nullptr) bound_ = current;
  return bound_ == current;
}

void ConfinementChecker::DetachFromSequence() {
  std::lock_guard<std::mutex> guard(lock_);
  bound_ = nullptr;
}

void ConfinementViolated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s\n", file, line, what);
  // Flushed first because abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal
}  // namespace runtime
