// Quoting of text for a POSIX shell command line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Returns `text` as one single-quoted shell word: whatever it holds (spaces, quotes,
// "$", backticks, new lines), the shell passes it through as one literal argument.
std::string ShellQuote(std::string_view text);

}  // namespace platform
