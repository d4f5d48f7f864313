/*
 * Answers questions about this machine from Linux sources: DMI fields under /sys/class/dmi/id,
 * machine-id, os-release, /sys/class/net, /sys/class/drm, /proc/cpuinfo and uname. When DMI has no
 * usable UUID or serial, both are derived from the 32-hex-digit machine-id. Nothing is cached;
 * each call reads its files again, so the interface list can change between an InterfaceMacAddress
 * call and an InterfaceName call if interfaces come and go.
 */
#include "platform/device_facts.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

// Reads the whole file; the result is nullopt only when the file cannot be opened.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::string Trim(std::string text) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

std::string ToUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsHexText(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Firmware often fills unset DMI fields with placeholders; treat those as unreadable.
bool IsMeaningfulDmiText(const std::string& text) {
  if (text.empty()) return false;
  const std::string upper = ToUpper(text);
  static const char* const kPlaceholders[] = {
      "NONE", "NOT SPECIFIED",       "DEFAULT STRING", "TO BE FILLED BY O.E.M.",
      "0",    "SYSTEM SERIAL NUMBER"};
  for (const char* placeholder : kPlaceholders) {
    if (upper == placeholder) return false;
  }
  // The set holds just the two characters '0' and '-', not a range, so "0000-0000" or "----" is
  // rejected and anything holding another character passes.
  return upper.find_first_not_of("0-") != std::string::npos;
}

// Tries both usual locations in turn. A value counts only when it is exactly 32 hex digits after
// trimming; otherwise the result is the empty string.
std::string MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto id = ReadSmallFile(path)) {
      std::string trimmed = Trim(*id);
      if (trimmed.size() == 32 && IsHexText(trimmed)) return trimmed;
    }
  }
  return {};
}

std::optional<std::string> DmiField(const char* name) {
  auto value = ReadSmallFile(std::string("/sys/class/dmi/id/") + name);
  if (!value) return std::nullopt;
  std::string trimmed = Trim(*value);
  if (!IsMeaningfulDmiText(trimmed)) return std::nullopt;
  return trimmed;
}

// Only the first line starting with the key and "=" counts, so "NAME" does not match
// "PRETTY_NAME=...". One pair of matching outer quotes is stripped, so NAME="Example" gives
// Example, and escapes inside are left as they are.
std::optional<std::string> OsReleaseField(const std::string& key) {
  auto contents = ReadSmallFile("/etc/os-release");
  if (!contents) contents = ReadSmallFile("/usr/lib/os-release");
  if (!contents) return std::nullopt;
  std::istringstream lines(*contents);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

struct Interface {
  std::string name;
  std::string address;
};

// Non-loopback interfaces with a 6-byte, non-zero hardware address, in name order.
std::vector<Interface> EthernetLikeInterfaces() {
  std::vector<Interface> interfaces;
  DIR* dir = ::opendir("/sys/class/net");
  if (dir == nullptr) return interfaces;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "lo") continue;
    const std::string base = "/sys/class/net/" + name;
    auto type = ReadSmallFile(base + "/type");
    if (type && Trim(*type) == "772") continue;  // ARPHRD_LOOPBACK
    auto address = ReadSmallFile(base + "/address");
    if (!address) continue;
    std::string text = Trim(*address);
    // Seventeen characters is the "xx:xx:xx:xx:xx:xx" form of a 6-byte address. The all-zero
    // address is skipped, and the text that is kept is lower-cased.
    if (text.size() != 17 || text == "00:00:00:00:00:00") continue;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    interfaces.push_back({name, text});
  }
  ::closedir(dir);
  // Sorting by name gives the index used by InterfaceMacAddress and InterfaceName a stable
  // meaning, since readdir returns entries in no set order.
  std::sort(interfaces.begin(), interfaces.end(),
            [](const Interface& a, const Interface& b) { return a.name < b.name; });
  return interfaces;
}

}  // namespace

std::string HardwareUuid() {
  if (auto uuid = DmiField("product_uuid")) return ToUpper(*uuid);
  const std::string id = ToUpper(MachineId());
  if (id.empty()) return {};
  // Lays the 32 upper-cased digits out as 8-4-4-4-12, the same shape a DMI UUID has.
  return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) +
         "-" + id.substr(20, 12);
}

std::string HardwareSerial() {
  if (auto serial = DmiField("product_serial")) return *serial;
  const std::string id = ToUpper(MachineId());
  if (id.empty()) return {};
  // Twelve characters, like a real serial; the tail of machine-id is as random as its head.
  return id.substr(20, 12);
}

std::string CpuBrandString() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // The first "model name" line wins; a cpuinfo without one gives the empty string.
    if (line.compare(0, 10, "model name") != 0) continue;
    const auto colon = line.find(':');
    if (colon != std::string::npos) return Trim(line.substr(colon + 1));
  }
  return {};
}

bool IsProcessTranslated() { return false; }

// The index counts the interfaces kept by EthernetLikeInterfaces in name order; a negative or too
// large index gives nullopt.
std::optional<std::string> InterfaceMacAddress(int index) {
  const auto interfaces = EthernetLikeInterfaces();
  if (index < 0 || static_cast<size_t>(index) >= interfaces.size()) return std::nullopt;
  return interfaces[static_cast<size_t>(index)].address;
}

std::optional<std::string> InterfaceName(int index) {
  const auto interfaces = EthernetLikeInterfaces();
  if (index < 0 || static_cast<size_t>(index) >= interfaces.size()) return std::nullopt;
  return interfaces[static_cast<size_t>(index)].name;
}

// Sources are tried in order: TZ without its leading ':', then /etc/timezone, then the part after
// "zoneinfo/" in the /etc/localtime link target, and finally "UTC".
std::string SystemTimeZoneName() {
  if (auto tz = GetEnv("TZ")) {
    std::string name = *tz;
    if (name.front() == ':') name.erase(0, 1);
    if (!name.empty()) return name;
  }
  if (auto zone = ReadSmallFile("/etc/timezone")) {
    std::string name = Trim(*zone);
    if (!name.empty()) return name;
  }
  char target[4096];
  // One byte less than the buffer is offered, and the length readlink returns is used, because
  // readlink does not append a terminating NUL.
  const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (length > 0) {
    const std::string link(target, static_cast<size_t>(length));
    const std::string marker = "zoneinfo/";
    const auto at = link.find(marker);
    if (at != std::string::npos) return link.substr(at + marker.size());
  }
  return "UTC";
}

DisplaySize MainDisplaySize() {
  // A connected DRM connector lists its preferred mode first, e.g. "1920x1080".
  DIR* dir = ::opendir("/sys/class/drm");
  if (dir == nullptr) return {};
  std::vector<std::string> connectors;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Only entries with a dash in their name are kept as connectors. After sorting, the first
    // connected one in name order wins.
    if (name.find('-') != std::string::npos) connectors.push_back(name);
  }
  ::closedir(dir);
  std::sort(connectors.begin(), connectors.end());
  for (const std::string& connector : connectors) {
    const std::string base = "/sys/class/drm/" + connector;
    auto status = ReadSmallFile(base + "/status");
    if (!status || Trim(*status) != "connected") continue;
    auto modes = ReadSmallFile(base + "/modes");
    if (!modes) continue;
    std::istringstream first(*modes);
    std::string mode;
    std::getline(first, mode);
    DisplaySize size;
    char x = 0;
    std::istringstream parse(mode);
    // Parsing "1920x1080" reads 1920, then the 'x', then 1080. A first line without that shape, or
    // with a zero side, moves on to the next connector.
    if (parse >> size.width >> x >> size.height && x == 'x' && size.width > 0 && size.height > 0) {
      return size;
    }
  }
  return {};
}

// Pads VERSION_ID to three numeric parts: "22.04" gives "22.4.0", "12" gives "12.0.0", and a
// missing VERSION_ID gives "0.0.0".
std::string OsProductVersion() {
  int parts[3] = {0, 0, 0};
  if (auto version = OsReleaseField("VERSION_ID")) {
    std::istringstream in(*version);
    std::string piece;
    for (int i = 0; i < 3 && std::getline(in, piece, '.'); ++i) parts[i] = std::atoi(piece.c_str());
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string OsProductName() {
  if (auto name = OsReleaseField("PRETTY_NAME")) return *name;
  if (auto name = OsReleaseField("NAME")) return *name;
  return KernelName();
}

// Returns the first word of uname's version text.
std::string OsBuildVersion() {
  struct utsname info {};
  if (::uname(&info) != 0) return {};
  std::string version = info.version;
  const auto space = version.find(' ');
  return space == std::string::npos ? version : version.substr(0, space);
}

std::string KernelName() {
  struct utsname info {};
  return ::uname(&info) == 0 ? std::string(info.sysname) : std::string();
}

std::string KernelRelease() {
  struct utsname info {};
  return ::uname(&info) == 0 ? std::string(info.release) : std::string();
}

// Counts online processors and never returns less than 1, even when sysconf fails.
int LogicalProcessorCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<int>(count) : 1;
}

}  // namespace platform
