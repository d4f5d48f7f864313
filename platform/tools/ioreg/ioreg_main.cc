// Stand-in for the macOS "ioreg" tool: prints the registry entry of the platform expert
// device in the tool's own layout, filled from this machine's facts.
//
//   ioreg [-l] [-r] [-c class] [-d depth] [-w width]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_facts.h"
#include "platform/enroll_machine_model.h"

namespace {

constexpr char kPlatformClass[] = "IOPlatformExpertDevice";

struct Options {
  std::string class_name;
  int depth = 0;  // 0: unlimited
  bool root_at_match = false;
};

void PrintUsage() { std::fprintf(stderr, "usage: ioreg [-lr] [-c class] [-d depth] [-w width]\n"); }

// The listing quotes values and wraps data in angle brackets; keep those characters and
// control characters out of the values so every line stays one well-formed entry.
std::string Clean(const std::string& text) {
  std::string clean;
  for (unsigned char c : text) {
    if (c == '"' || c == '<' || c == '>' || c < 0x20 || c == 0x7F) continue;
    clean += static_cast<char>(c);
  }
  return clean;
}

std::string Hex(const std::string& text, size_t padded_size) {
  std::string hex;
  char byte[3];
  for (size_t i = 0; i < padded_size; ++i) {
    const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    std::snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
  }
  return hex;
}

// Property lines in the order the real listing of an Intel machine shows them.
std::vector<std::pair<std::string, std::string>> PlatformProperties() {
  const std::string model = Clean(platform::MachineModel());
  const std::string version = Clean(platform::MachineVersion());
  const std::string board = Clean(platform::MachineBoardId());
  const std::string manufacturer = Clean(platform::MachineManufacturer());
  const std::string serial = Clean(platform::HardwareSerial());
  const std::string uuid = Clean(platform::HardwareUuid());

  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("IOPolledInterface", "\"SMCPolledInterface is not serializable\"");
  lines.emplace_back("compatible", "<\"" + model + "\">");
  if (!version.empty()) lines.emplace_back("version", "<\"" + version + "\">");
  if (!board.empty()) lines.emplace_back("board-id", "<\"" + board + "\">");
  lines.emplace_back("serial-number", "<" + Hex(serial, 43) + ">");
  if (!uuid.empty()) lines.emplace_back("IOPlatformUUID", "\"" + uuid + "\"");
  if (!serial.empty()) lines.emplace_back("IOPlatformSerialNumber", "\"" + serial + "\"");
  if (!manufacturer.empty()) lines.emplace_back("manufacturer", "<\"" + manufacturer + "\">");
  lines.emplace_back("product-name", "<\"" + model + "\">");
  lines.emplace_back("model", "<\"" + model + "\">");
  lines.emplace_back("IORegistryEntryName", "\"/\"");
  lines.emplace_back("target-type", "<\"Mac\">");
  lines.emplace_back("name", "<\"/\">");
  lines.emplace_back("IOBusyInterest", "\"IOCommand is not serializable\"");
  return lines;
}

void PrintPlatformDevice(const std::string& indent, bool with_properties) {
  const std::string model = Clean(platform::MachineModel());
  std::printf(
      "%s+-o %s  <class %s, id 0x100000110, registered, matched, active, busy 0 (0 ms), "
      "retain 33>\n",
      indent.c_str(), model.c_str(), kPlatformClass);
  if (!with_properties) return;
  const std::string body = indent + "    ";
  std::printf("%s{\n", body.c_str());
  for (const auto& [key, value] : PlatformProperties()) {
    std::printf("%s  \"%s\" = %s\n", body.c_str(), key.c_str(), value.c_str());
  }
  std::printf("%s}\n%s\n", body.c_str(), body.c_str());
}

bool ParseOptions(int argc, char** argv, Options* options) {
  int option;
  while ((option = ::getopt(argc, argv, "lrc:d:w:")) != -1) {
    switch (option) {
      case 'l':
        break;
      case 'r':
        options->root_at_match = true;
        break;
      case 'c':
        options->class_name = optarg;
        break;
      case 'd':
        options->depth = std::atoi(optarg);
        break;
      case 'w':
        break;
      default:
        return false;
    }
  }
  return optind == argc;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    PrintUsage();
    return 1;
  }
  // Properties are shown for the objects the class selects (all of them with -l or no -c).
  const bool matches = options.class_name.empty() || options.class_name == kPlatformClass;
  if (options.root_at_match) {
    if (options.class_name.empty() || matches) PrintPlatformDevice("", true);
    return 0;
  }
  std::printf("+-o Root  <class IORegistryEntry, id 0x100000100, retain 26>\n");
  if (options.depth != 1) PrintPlatformDevice("  ", matches);
  return 0;
}
