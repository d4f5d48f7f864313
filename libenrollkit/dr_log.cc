/*
 * Keeps the process-wide console threshold and prints formatted lines to stdout when their
 * priority reaches it. It also masks hardware identifiers for log lines and relays step messages
 * to the caller's on_log.
 */
#include "dr_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kConsoleLineSize = 2048;
constexpr size_t kCallbackLineSize = 1024;
constexpr int32_t kHighestPriority = 6;

std::atomic<int32_t> g_threshold{KX_UG_DR_PRIO_DEFAULT_THRESHOLD};

}  // namespace

int32_t dr_log_threshold() { return g_threshold.load(std::memory_order_relaxed); }

const char* dr_shown_identifier(const char* value, char* out) {
  if (out == nullptr) return "";
  out[0] = '\0';
  if (value == nullptr) return out;
  const size_t length = strnlen(value, kDrShownIdentifierSize - 1);
  std::memcpy(out, value, length);
  out[length] = '\0';
  // At a threshold of progress or below, the value is returned whole. Otherwise "ABCDEFGH" (8
  // characters) becomes "AB****GH", keeping positions 0-1 and 6-7, and "ABCD" becomes "****".
  if (dr_log_threshold() <= KX_UG_DR_PRIO_PROGRESS) return out;
  constexpr size_t kKept = 2;
  for (size_t i = 0; i < length; ++i) {
    if (length <= 2 * kKept || (i >= kKept && i + kKept < length)) out[i] = '*';
  }
  return out;
}

extern "C" KX_UG_DR_EXPORT void kx_ug_dr_log_set_prio(int32_t priority) {
  g_threshold.store(priority, std::memory_order_relaxed);
}

extern "C" KX_UG_DR_EXPORT void kx_ug_dr_set_log_priority(int32_t priority) {
  // The unsigned cast brings negative values into the same range test, so only 0 through 6 are
  // kept. For example, -1 becomes a huge unsigned value and falls back to the default threshold.
  if (static_cast<uint32_t>(priority) > static_cast<uint32_t>(kHighestPriority)) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_set_log_priority] illegal priority");
    priority = KX_UG_DR_PRIO_DEFAULT_THRESHOLD;
  }
  kx_ug_dr_log_set_prio(priority);
}

extern "C" KX_UG_DR_EXPORT void kx_ug_dr_log(int32_t priority, const char* format, ...) {
  // Lines below the threshold are dropped before any formatting. Longer text is cut to 2047
  // characters, and stdout is flushed after every line.
  if (format == nullptr || priority < dr_log_threshold()) return;
  char line[kConsoleLineSize] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (priority == KX_UG_DR_PRIO_ERROR) {
    std::fprintf(stdout, "*ERROR* %s\n", line);
  } else {
    std::fprintf(stdout, "%s\n", line);
  }
  std::fflush(stdout);
}

void g_callback(const dr_callback* callback, void* user_data, const char* format, ...) {
  if (callback == nullptr || callback->on_log == nullptr || format == nullptr) return;
  char line[kCallbackLineSize] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  callback->on_log(line, user_data);
}

void dr_report(const dr_callback* callback, void* user_data, const char* text) {
  if (callback == nullptr || callback->on_log == nullptr || text == nullptr) return;
  callback->on_log(text, user_data);
}
