/*
 * Builds the JSON text the settings endpoint returns, with the update config placed at
 * data.settings.<config_key>. The extension object is serialized and embedded as a string, not as
 * a nested object. Release members are added only for a signed answer and the delta object only
 * when a delta is given. nlohmann::json stores object keys in a std::map, so the output lists them
 * in sorted order.
 */
#include "settings_answer.h"

#include <nlohmann/json.hpp>

namespace demo {

std::string BuildSettingsAnswer(const SettingsAnswerInput& input) {
  // An explicit array makes an empty banner list produce [] rather than null.
  nlohmann::json res_list = nlohmann::json::array();
  for (const std::string& url : input.banner_urls) res_list.push_back({{"url", url}});
  const nlohmann::json extension = {
      {"banner_res", {{"res_list", res_list}}},
      {"downloader_config", {{"show_multi_lang_box", input.lang_box ? 1 : 0}}},
      {"registersdk_info", {{"channel", ""}}},
  };
  // The window asks for the download and the install itself, so the engine is told not to
  // start either on its own ("manual").
  nlohmann::json config = {
      {"enable", 1},
      {"version", input.version},
      {"title", "QE Overseas"},
      {"note", "QE Overseas " + input.version},
      {"strategy", "manual"},
      {"url", input.package_url},
      {"md5", input.package_md5},
      {"type", "override"},
      {"quiet", 0},
      {"force_run", 0},
      {"update_install_id", 0},
      {"delay_download_ms", 0},
      {"prompt_type", ""},
      {"extension", extension.dump()},
      {"install_dir", input.install_dir},
      {"enable_resume", 1},
      {"elevated", 0},
      {"custom_tag", ""},
  };
  // An unsigned answer has none of these four members.
  if (input.release) {
    config["sha256"] = input.release->sha256;
    config["size"] = input.release->size;
    config["expires"] = input.release->expires;
    config["signature"] = input.release->signature;
  }
  if (input.delta) {
    nlohmann::json delta = {{"from_version", input.delta->from_version},
                            {"url", input.delta->url},
                            {"size", input.delta->size},
                            {"md5", input.delta->md5},
                            {"sha256", input.delta->sha256}};
    // An unsigned delta has no "signature" member at all, not an empty one.
    if (!input.delta->signature.empty()) delta["signature"] = input.delta->signature;
    config["delta"] = delta;
  }
  const nlohmann::json answer = {{"data", {{"settings", {{input.config_key, config}}}}}};
  return answer.dump();
}

}  // namespace demo
