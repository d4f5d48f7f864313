// One whole installation driven through the loaded library as the host drives it: create,
// Init, delegate, check, download, install, Uninit, destroy. The outcome is classified as an
// installed package, a clean error (OnError with a code the engine documents, nothing after
// it) or anything else, with the reason.
//
// Runs on the calling thread; callbacks arrive on the library's threads.
#pragma once

#include <string>
#include <vector>

#include "reliability/install_harness.h"

namespace reliability {

struct RunResult {
  enum class Outcome { kInstalled, kCleanError, kOther };
  Outcome outcome = Outcome::kOther;
  int error_code = -1;
  std::string detail;  // Why the run counts as "other".
  std::vector<std::string> lines;
};

// Whether the engine can send `code` to a host.
bool IsKnownErrorCode(int code);

RunResult RunInstall(const Library& library, const InitRecord& record);

}  // namespace reliability
