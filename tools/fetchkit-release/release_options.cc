/*
 * Turns the words after the command into an option map and a positional list, and parses the
 * durations that sign takes for --expires-in.
 */
#include "release_options.h"

#include <algorithm>

namespace release_tool {

std::optional<CommandLine> CommandLine::Parse(const std::vector<std::string>& args,
                                              const std::vector<std::string_view>& known,
                                              std::string* error,
                                              const std::vector<std::string_view>& flags) {
  CommandLine line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only a dash followed by one non-dash character is a short option: "-o" is option o, while
    // "-" or "-ab" stays positional.
    const bool short_option = arg.size() == 2 && arg[0] == '-' && arg[1] != '-';
    if (arg.rfind("--", 0) != 0 && !short_option) {
      line.positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(short_option ? 1 : 2);
    std::string value;
    // Flags are matched on the whole name before any '=' split and store empty text, so Has finds
    // them and Get returns empty text.
    if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
      line.options_[name] = std::string();
      continue;
    }
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      *error = "option --" + name + " needs a value";
      return std::nullopt;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      *error = "unknown option --" + name;
      return std::nullopt;
    }
    // A repeated option keeps its last value.
    line.options_[name] = value;
  }
  return line;
}

std::optional<std::string> CommandLine::Get(std::string_view name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) return std::nullopt;
  return found->second;
}

std::optional<int64_t> ParseDuration(std::string_view text) {
  // Ten years of 366 days each, which is 316,224,000 seconds.
  constexpr int64_t kTenYears = 10LL * 366 * 24 * 3600;
  constexpr std::string_view kUnits = "smhdw";
  constexpr int64_t kUnitSeconds[] = {1, 60, 3600, 24 * 3600, 7 * 24 * 3600};
  int64_t unit = 1;
  if (const size_t found = text.empty() ? std::string_view::npos : kUnits.find(text.back());
      found != std::string_view::npos) {
    unit = kUnitSeconds[found];
    text.remove_suffix(1);
  }
  // At most twelve digits, so count * unit stays far below the int64 range even in weeks. For
  // example, "30d" gives 30 * 86400 = 2,592,000.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int64_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  const int64_t seconds = count * unit;
  // Rejects a count of zero, such as "0d", and anything beyond ten years.
  if (seconds <= 0 || seconds > kTenYears) return std::nullopt;
  return seconds;
}

}  // namespace release_tool
