// The settings server's answer the demo gives the installer: one enabled update of the demo
// package, with the banners and the language box named in its extension.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "release_signer.h"

namespace demo {

struct SettingsAnswerInput {
  std::string config_key;  // The installer's settings key.
  std::string version;
  std::string package_url;
  std::string package_md5;
  std::vector<std::string> banner_urls;  // In the order the carousel shows them.
  bool lang_box = true;
  // The members that sign the release; none in an unsigned answer.
  std::optional<ReleaseMembers> release;
  std::string install_dir;
  std::optional<DeltaMembers> delta;
};

// The answer as compact JSON text.
std::string BuildSettingsAnswer(const SettingsAnswerInput& input);

}  // namespace demo
