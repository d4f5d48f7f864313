// Whether an offered update can come as a delta against the installed application rather
// than as the whole package.
#pragma once

#include <optional>
#include <string>

#include "app_shell/auto_updater/release_signature.h"
#include "app_shell/auto_updater/update_info.h"

namespace app_shell {

// What the choice looks at besides the answer.
struct DeltaContext {
  std::string aid;                  // The "from_aid" the settings request sent.
  std::string install_app_version;  // The host's word on the installed version; may be empty.
  std::string applications_dir;     // Where the installed bundle lives.
  const TrustedKeys* keys = nullptr;
};

struct DeltaChoice {
  std::optional<DeltaEntry> delta;  // Set: download and apply this delta.
  // Why the answer's delta does not fit, for the one log line of a fallback; empty when the
  // answer offers no delta or it fits.
  std::string why_not;
};

// The installed version: the host's word when it gave one, else the short version in the
// bundle's Info.plist; empty when neither says.
std::string InstalledVersion(const std::string& install_app_version,
                             const std::string& bundle_path);

// A delta fits when the package names its bundle (install_dir), that bundle is installed, its
// version is the delta's "from_version" and, under trusted keys, the delta entry is signed
// by one of them. Reads the bundle's Info.plist and checks a signature; safe from any
// thread.
DeltaChoice ChooseDelta(const UpdateInfo& info, const DeltaContext& context);

}  // namespace app_shell
