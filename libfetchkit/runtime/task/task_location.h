// Where a task was posted from, kept beside the task for diagnostics only.
#pragma once

namespace runtime {

// The three pointers-worth of a post site. The texts must outlive every task that carries
// them; in practice they are string literals (__func__, __FILE__ or explicit names).
// A plain value: copy it freely across threads.
class TaskLocation {
 public:
  constexpr TaskLocation() = default;
  constexpr TaskLocation(const char* function_name, const char* file_name, int line_number)
      : function_name_(function_name), file_name_(file_name), line_number_(line_number) {}

  constexpr const char* function_name() const { return function_name_; }
  constexpr const char* file_name() const { return file_name_; }
  constexpr int line_number() const { return line_number_; }

 private:
  const char* function_name_ = "unknown";
  const char* file_name_ = "unknown";
  int line_number_ = 0;
};

// The location of the statement that uses it, e.g. runner->PostTask(FETCHKIT_HERE, ...).
#define FETCHKIT_HERE ::runtime::TaskLocation(__func__, __FILE__, __LINE__)

}  // namespace runtime
