/*
 * Reads "--name=value" options and bare flags into ServerOptions, then checks the rules between
 * options. Each argument is split at its first '='. A value option without '=' (and, for most,
 * with an empty value) falls through to "unknown option". Options not given keep the struct's
 * defaults, and a repeated option replaces the earlier value. Sizes and rates go through
 * ParseSize, which takes an optional binary unit.
 */
#include "server_options.h"

#include <charconv>
#include <string_view>

namespace demo {
namespace {

// Empty text is refused here because from_chars would report it as invalid anyway.
bool ParseUnsigned(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars rejects signs, spaces and values that overflow; the end check also rejects trailing
  // text such as "12x".
  return status == std::errc() && end == text.data() + text.size();
}

// "1024", "64K", "512M", "1G": a byte count with an optional binary unit.
bool ParseSize(std::string_view text, uint64_t* bytes) {
  // Only the last character can be a unit: "64K" gives 64 × 1024 = 65536. A lone "K" leaves empty
  // text, which ParseUnsigned refuses.
  uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = uint64_t{1} << 10;
        break;
      case 'M':
      case 'm':
        scale = uint64_t{1} << 20;
        break;
      case 'G':
      case 'g':
        scale = uint64_t{1} << 30;
        break;
      default:
        break;
    }
    if (scale != 1) text.remove_suffix(1);
  }
  uint64_t count = 0;
  // This refuses overflow before multiplying; with G, any count above UINT64_MAX / 2^30 fails.
  if (!ParseUnsigned(text, &count) || count > UINT64_MAX / scale) return false;
  *bytes = count * scale;
  return true;
}

}  // namespace

bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options,
                        std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Because the split is at the first '=', "--version=1=2" has the value "1=2".
    const size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? argument.substr(equals + 1) : std::string_view();
    uint64_t number = 0;
    // "--port=0" is accepted and means any free port; "--port=" fails because the value is empty.
    if (name == "--port" && has_value) {
      if (!ParseUnsigned(value, &number) || number > 65535) {
        *error = "--port: not a port number: " + std::string(value);
        return false;
      }
      options->port = static_cast<int>(number);
    } else if (name == "--package" && has_value && !value.empty()) {
      options->package_path = value;
    } else if (name == "--assets" && has_value && !value.empty()) {
      options->assets_dir = value;
    } else if (name == "--version" && has_value && !value.empty()) {
      options->version = value;
    } else if (name == "--package-size" && has_value) {
      // ParseSize writes only on success, so a bad value leaves the earlier setting in place.
      if (!ParseSize(value, &options->package_size)) {
        *error = "--package-size: not a size: " + std::string(value);
        return false;
      }
    } else if (name == "--rate" && has_value) {
      if (!ParseSize(value, &options->rate)) {
        *error = "--rate: not a byte rate: " + std::string(value);
        return false;
      }
    } else if (name == "--release-key" && has_value && !value.empty()) {
      options->release_key = value;
    } else if (name == "--install-dir" && has_value && !value.empty()) {
      options->install_dir = value;
    } else if (name == "--delta" && has_value && !value.empty()) {
      options->delta_path = value;
    } else if (name == "--delta-from" && has_value && !value.empty()) {
      options->delta_from = value;
    } else if (argument == "--no-settings") {
      options->settings_fail = true;
    } else if (argument == "--print-events") {
      options->print_events = true;
    } else if (argument == "--timestamps") {
      options->timestamps = true;
    } else if (argument == "--no-lang-box") {
      options->lang_box = false;
    } else {
      *error = "unknown option: " + std::string(argument);
      return false;
    }
  }
  if (options->package_path.empty()) {
    *error = "--package is required";
    return false;
  }
  // --delta and --delta-from must be given together, and a delta also needs --install-dir;
  // --install-dir alone is allowed.
  if (options->delta_path.empty() != options->delta_from.empty() ||
      (!options->delta_path.empty() && options->install_dir.empty())) {
    *error = "--delta needs --delta-from and --install-dir";
    return false;
  }
  return true;
}

std::string ServerUsage(const std::string& program) {
  return "usage: " + program +
         " --package=FILE [--assets=DIR] [--port=N] [--version=X.Y.Z]\n"
         "       [--package-size=BYTES[K|M|G]] [--rate=BYTES[K|M|G]] [--no-settings]\n"
         "       [--no-lang-box] [--print-events [--timestamps]] [--release-key=PEM]\n"
         "       [--install-dir=NAME.app [--delta=FILE --delta-from=X.Y.Z]]\n";
}

}  // namespace demo
