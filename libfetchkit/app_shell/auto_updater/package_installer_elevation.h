// File operations repeated with administrator rights after a plain attempt was refused.
//
// The privileged launcher runs the tool directly when it is available; otherwise the
// operation goes through an administrator shell script with every path quoted. Each
// blocks until the operation ended. Free functions; safe from any thread.
#pragma once

#include <string>

namespace app_shell {

enum class ElevatedResult {
  kDone,
  kFailed,      // Refused, or the tool failed; the reason is logged.
  kCannotSwap,  // Exchange only: the file system cannot swap.
};

// Removes `path` (a whole bundle) with administrator rights. False when refused or
// failed; the reason is logged.
bool RemoveWithAdministratorRights(const std::string& path);

// Copies the bundle `source` to `destination`, a new name in the applications folder,
// with administrator rights. False when refused or failed; the reason is logged.
bool CopyWithAdministratorRights(const std::string& source, const std::string& destination);

// Swaps the two names in one step with administrator rights.
ElevatedResult ExchangeWithAdministratorRights(const std::string& a, const std::string& b);

// Renames `from` to `to` (which must not exist) with administrator rights.
bool RenameWithAdministratorRights(const std::string& from, const std::string& to);

}  // namespace app_shell
