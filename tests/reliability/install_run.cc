/*
 * Drives one installation through the loaded library and sorts the result. RunInstall creates a
 * downloader and runs check, download and install in turn, each waiting on the recording host for
 * its own end line, an error or "not available". It then calls Uninit, Close and destroy before
 * reading the recorded lines. A hang, a callback out of place, an unknown code or an error
 * alongside a finish give kOther with a detail; a known error alone gives kCleanError; a finish
 * with no early stop gives kInstalled.
 */
#include "reliability/install_run.h"

#include <cstdlib>
#include <set>

#include "facade/recording_host.h"

namespace reliability {
namespace {

// The first "error <code> ..." line, if any.
bool FindError(const std::vector<std::string>& lines, int* code) {
  for (const std::string& line : lines) {
    // rfind(prefix, 0) == 0 is a prefix test, so "error 7 timeout" yields code 7 through atoi from
    // the seventh character.
    if (line.rfind("error ", 0) == 0) {
      *code = std::atoi(line.c_str() + 6);
      return true;
    }
  }
  return false;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsKnownErrorCode(int code) {
  static const std::set<int> kCodes = {0,  1,  2,  3,  4,  5,  6,  7,  9, 10,
                                       11, 12, 16, 22, 23, 24, 25, 26, 29};
  return kCodes.count(code) != 0;
}

RunResult RunInstall(const Library& library, const InitRecord& record) {
  facade_test::RecordingHost host;
  downloader::IShellDownloader* downloader = library.create_downloader();
  downloader->Init(&record.info());
  downloader->SetDelegate(&host);

  RunResult result;
  // Each step waits for its own end or any error; a step that ends in neither is a hang.
  struct Step {
    const char* name;
    // A pointer to member lets the three steps share one loop body.
    void (downloader::IShellDownloader::*call)();
    const char* done;
  };
  const Step steps[] = {
      {"check", &downloader::IShellDownloader::CheckForDownloads, "available"},
      {"download", &downloader::IShellDownloader::Download, "downloaded"},
      {"install", &downloader::IShellDownloader::Install, "finish"},
  };
  bool ended = false;
  for (const Step& step : steps) {
    (downloader->*step.call)();
    // A false return from the wait is recorded as a hang in this step, and no later step runs.
    if (!host.WaitForAny({step.done, "error", "not available"})) {
      result.detail = std::string("hang in ") + step.name;
      ended = true;
      break;
    }
    const std::vector<std::string> lines = host.Lines();
    // The whole recorded list is scanned, not just the newest line, so an error from any earlier
    // callback also stops the sequence.
    if (Has(lines, "error") || Has(lines, "not available")) {
      ended = true;
      break;
    }
  }

  // Teardown runs even after a hang, and the lines are read only after Close, so the checks below
  // see everything recorded up to then.
  downloader->Uninit();
  host.Close();
  library.destroy_downloader(downloader);
  result.lines = host.Lines();

  // A hang is reported as it stands, ahead of any other finding.
  if (!result.detail.empty()) return result;
  for (const std::string& line : result.lines) {
    if (line.rfind("late ", 0) == 0 || line.rfind("on main thread", 0) == 0 ||
        line == "bad progress") {
      result.detail = "callback out of place: " + line;
      return result;
    }
  }
  int code = -1;
  // An error outranks a finish: an error line never yields kInstalled.
  if (FindError(result.lines, &code)) {
    result.error_code = code;
    if (!IsKnownErrorCode(code)) {
      result.detail = "unknown error code " + std::to_string(code);
    } else if (Has(result.lines, "finish")) {
      result.detail = "error and finish in one run";
    } else {
      result.outcome = RunResult::Outcome::kCleanError;
    }
    return result;
  }
  // ended is false only when all three steps passed without "error" or "not available".
  if (!ended && Has(result.lines, "finish")) {
    result.outcome = RunResult::Outcome::kInstalled;
    return result;
  }
  // For example, a check answered "not available" sets ended with no error line, so the run lands
  // here.
  result.detail = "ended without an install or an error";
  return result;
}

}  // namespace reliability
