// The command line of fetchkit-release: "--name value" options and positional arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace release_tool {

class CommandLine {
 public:
  // Parses `args` (after the command word). Every option in `known` takes a value ("--key
  // FILE" or "--key=FILE"; "-o FILE" is "--o FILE"); those in `flags` take none; anything
  // else not starting with "-" is positional. Empty with `error` set when an option lacks
  // its value or is not known.
  static std::optional<CommandLine> Parse(const std::vector<std::string>& args,
                                          const std::vector<std::string_view>& known,
                                          std::string* error,
                                          const std::vector<std::string_view>& flags = {});

  // The option's value, or empty when it was not given.
  std::optional<std::string> Get(std::string_view name) const;
  // Whether the flag was given.
  bool Has(std::string_view name) const { return options_.count(name) != 0; }
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string, std::less<>> options_;
  std::vector<std::string> positional_;
};

// Seconds in a duration written as a positive whole number with an optional unit: "s"
// (the default), "m", "h", "d" or "w", e.g. "90m", "30d". Empty when malformed, zero or
// beyond ten years.
std::optional<int64_t> ParseDuration(std::string_view text);

}  // namespace release_tool
