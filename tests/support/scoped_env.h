// An environment variable set (or removed) for the lifetime of the object, then put back as it
// was: the previous value again, or no variable at all when there was none.
//
// The environment is process-wide and not guarded: use it only while no other thread of the test
// reads it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace testing_support {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or removes it when `value` is std::nullopt.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) saved_ = old;
    Apply(value);
  }
  ~ScopedEnv() { Apply(saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testing_support
