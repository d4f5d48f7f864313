// Command-line options of the installer's demo server.
#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct ServerOptions {
  int port = 0;                   // 0: any free port.
  std::string package_path;       // The package tool's disk image.
  std::string assets_dir;         // Banner images and videos.
  std::string version = "1.0.0";  // The version the settings answer offers.
  uint64_t package_size = 0;      // 0: serve the package as it is; else pad it to this size.
  uint64_t rate = 0;              // Package bytes per second and response; 0: no limit.
  bool settings_fail = false;     // Fail the settings request (status 500, body cut off).
  bool print_events = false;      // One line per analytics event on standard output.
  bool timestamps = false;        // Each event line starts with its arrival time.
  bool lang_box = true;           // Whether the settings answer enables the language box.
  // An Ed25519 private key in PEM (fetchkit-release keygen): the answer is signed with it.
  // Empty: an unsigned answer.
  std::string release_key;
  // The bundle's name in the applications folder, which a delta needs to find the installed
  // bundle. Empty: none.
  std::string install_dir;
  // A delta file offered beside the package for the installed version `delta_from`.
  std::string delta_path;
  std::string delta_from;
};

// Reads `argv`; false with a one-line `error` on an unknown option or a bad value.
bool ParseServerOptions(int argc, const char* const* argv, ServerOptions* options,
                        std::string* error);

// The usage text, for `program`.
std::string ServerUsage(const std::string& program);

}  // namespace demo
