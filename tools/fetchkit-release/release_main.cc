// fetchkit-release: signs releases for installers that trust a release key.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "delta_command.h"
#include "release_commands.h"
#include "release_options.h"

namespace {

// Printed on standard output for help, and on standard error after the message for any usage
// mistake.
constexpr char kUsage[] =
    "usage:\n"
    "  fetchkit-release keygen KEYFILE\n"
    "  fetchkit-release sign --key KEYFILE --aid AID --version VERSION [--install-dir DIR]\n"
    "                        --expires-in DURATION [--delta DELTA --delta-from VERSION]\n"
    "                        PACKAGE\n"
    "  fetchkit-release verify --aid AID [--keys LIST] [--installed-version VERSION]\n"
    "                          [--settings-key KEY] ANSWER PACKAGE\n"
    "  fetchkit-release delta --from OLD_PACKAGE --to NEW_PACKAGE -o DELTA\n"
    "  fetchkit-release delta --verify --from OLD_PACKAGE --to NEW_PACKAGE DELTA\n"
    "DURATION: a number with s, m, h, d or w, e.g. 30d. verify trusts LIST, else the keys\n"
    "in FETCHKIT_RELEASE_KEYS and those built in. sign prints the answer's signed members;\n"
    "with --delta also its \"delta\" entry (all but \"url\"), signed with the same expiry.\n"
    "delta writes the file that turns the bundle of OLD_PACKAGE into that of NEW_PACKAGE\n"
    "(zip packages or disk images), and prints its size beside the new package's;\n"
    "--verify builds the new bundle from the old one and DELTA and compares it.\n";

// A command checks its positional arguments itself.
constexpr size_t kAnyCount = SIZE_MAX;

// One row of the dispatch table: the options that take values, the exact positional count (or
// kAnyCount), the handler, and the options that take no value.
struct Command {
  std::string_view name;
  std::vector<std::string_view> options;
  size_t positional;
  int (*run)(const release_tool::CommandLine&);
  std::vector<std::string_view> flags = {};
};

}  // namespace

int main(int argc, char** argv) {
  // Options are checked per command, so --keys is unknown to sign, and only delta accepts the
  // --verify flag.
  const Command kCommands[] = {
      {"keygen", {}, 1, release_tool::Keygen},
      {"sign",
       {"key", "aid", "version", "install-dir", "expires-in", "delta", "delta-from"},
       1,
       release_tool::Sign},
      {"verify", {"aid", "keys", "installed-version", "settings-key"}, 2, release_tool::Verify},
      {"delta", {"from", "to", "o"}, kAnyCount, release_tool::Delta, {"verify"}},
  };
  // With no arguments the word is empty. It matches no command, so the run ends with the usage on
  // standard error and status 2.
  const std::string_view word = argc > 1 ? argv[1] : "";
  if (word == "-h" || word == "--help" || word == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (command.name != word) continue;
    std::string error;
    const auto line = release_tool::CommandLine::Parse(
        std::vector<std::string>(argv + 2, argv + argc), command.options, &error, command.flags);
    // Parse failures and a wrong positional count share one path: verify given one file gets
    // "verify takes 2 files", then the usage, and exits with 2.
    if (line && command.positional != kAnyCount &&
        line->positional().size() != command.positional) {
      error = std::string(word) + " takes " + std::to_string(command.positional) +
              (command.positional == 1 ? " file" : " files");
    }
    if (!error.empty()) {
      std::fprintf(stderr, "fetchkit-release: %s\n%s", error.c_str(), kUsage);
      return 2;
    }
    // The handler's return value becomes the process exit status.
    return command.run(*line);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
