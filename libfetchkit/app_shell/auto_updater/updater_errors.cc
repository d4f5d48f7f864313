/*
 * Turns an updater error code into the text hosts receive, by looking it up in a fixed table whose
 * position equals the code. Empty entries mark codes without text of their own. Codes outside the
 * table also give an empty string.
 */
#include "app_shell/auto_updater/updater_errors.h"

#include <array>
#include <string_view>

namespace app_shell {
namespace {

// Indexed by code. The spelling is the one hosts have always received; keep it.
constexpr std::array<std::string_view, 42> kErrorTexts = {
    "app updater dose not init, or param error",
    "app updater already running",
    "app updater download update config error",
    "app updater parse update config error",
    "app updater url is none",
    "app updater download package error",
    "app updater has no enough disk space",
    "app updater delete file error",
    "app updater download cancel",
    "app updater md5 open file error",
    "app updater calc sum error",
    "app updater md5 not the same",
    "app updater md5 canceled",
    "app updater install type not support",
    "app updater install cannot find file",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "app updater install get dmg mount path error",
    "app updater install get app file from mount path error",
    "app updater install delete old app file error",
    "app updater install copy app file to application failed",
    "app updater install parse installer target name failed",
    "app updater install rename dll installer failed",
    "app updater install execute dll installer failed",
    "app updater install dmg remove app quarantine attr failed",
    "app updater release signature invalid",
    "app updater release expired",
    "app updater release incomplete",
    "app updater release downgrade",
    "",
    "",
    "",
    "",
    "",
    "",
    "app updater application folder not writable",
    "app updater application is running",
};

}  // namespace

std::string UpdaterErrorText(int32_t code) {
  // Both bounds are checked before indexing. Codes below 0 and codes from 42 (the table's size)
  // return an empty string; so do the empty slots 15 to 21 and 34 to 39, by reading "".
  if (code < 0 || static_cast<size_t>(code) >= kErrorTexts.size()) return std::string();
  return std::string(kErrorTexts[static_cast<size_t>(code)]);
}

}  // namespace app_shell
