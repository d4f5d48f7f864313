/*
 * Decides whether the answer's delta can patch the installed bundle. It checks, in order, that the
 * answer names a single bundle, that the bundle is a directory in the applications folder, that
 * its version is the delta's starting version and, given trusted keys, that the signed statement
 * is accepted; the first failure fills why_not and returns.
 */
#include "app_shell/auto_updater/delta_choice.h"

#include <utility>

#include "app_shell/auto_updater/bundle_swap.h"
#include "platform/bundles.h"
#include "platform/file_manager.h"

namespace app_shell {
std::string InstalledVersion(const std::string& install_app_version,
                             const std::string& bundle_path) {
  if (!install_app_version.empty()) return install_app_version;
  const std::optional<platform::BundleInfo> bundle = platform::ReadBundleInfo(bundle_path);
  return bundle ? bundle->short_version : std::string();
}

DeltaChoice ChooseDelta(const UpdateInfo& info, const DeltaContext& context) {
  DeltaChoice choice;
  if (!info.delta) return choice;
  const DeltaEntry& delta = *info.delta;
  if (!IsSingleName(info.install_dir)) {
    choice.why_not = "the answer names no installed bundle (install_dir) to patch";
    return choice;
  }
  const std::string bundle = context.applications_dir + "/" + info.install_dir;
  if (!platform::FileManager::Default().IsDirectory(bundle)) {
    choice.why_not = "no installed bundle at " + bundle;
    return choice;
  }
  const std::string installed = InstalledVersion(context.install_app_version, bundle);
  // Exact string comparison: an unreadable bundle gives an empty version, which matches only an
  // empty from_version.
  if (installed != delta.from_version) {
    choice.why_not = "the installed version is \"" + installed + "\", the delta is from \"" +
                     delta.from_version + "\"";
    return choice;
  }
  // A null or empty key set skips the signature check entirely.
  if (context.keys != nullptr && !context.keys->empty()) {
    DeltaStatement statement;
    statement.aid = context.aid;
    statement.from_version = delta.from_version;
    statement.version = info.version;
    statement.size = delta.size;
    statement.sha256 = delta.sha256;
    // An answer without an expiry is signed as expiring at 0.
    statement.expires = info.expires.value_or(0);
    if (std::string refused = RefuseDelta(statement, delta.signature, *context.keys);
        !refused.empty()) {
      choice.why_not = std::move(refused);
      return choice;
    }
  }
  choice.delta = delta;
  return choice;
}

}  // namespace app_shell
