// Helpers for tests that act as a host of the library: running programs without a shell and
// waiting for files.
#pragma once

#include <string>
#include <vector>

namespace facade_test {

// Runs argv[0] (looked up in PATH) with `argv`, standard output captured into `output` (may be
// null). Returns the exit status, or -1 when the program could not be run.
int RunProgram(const std::vector<std::string>& argv, std::string* output);

// Waits (up to two minutes) until `path` exists.
bool WaitForFile(const std::string& path);

}  // namespace facade_test
