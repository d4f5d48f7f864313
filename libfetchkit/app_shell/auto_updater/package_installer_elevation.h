// File operations repeated with administrator rights after a plain attempt was refused.
//
// The privileged launcher runs the tool directly when it is available; otherwise the
// operation goes through an administrator shell script with every path quoted. Both
// block until the operation ended. Free functions; safe from any thread.
#pragma once

#include <string>

namespace app_shell {

// Removes `path` (a whole bundle) with administrator rights. False when refused or
// failed; the reason is logged.
bool RemoveWithAdministratorRights(const std::string& path);

// Copies the bundle `source` into the folder `destination_dir` with administrator
// rights. False when refused or failed; the reason is logged.
bool CopyWithAdministratorRights(const std::string& source, const std::string& destination_dir);

}  // namespace app_shell
