/*
 * Reports facts about the running machine: identity strings read from the kernel's DMI files, a
 * stable identifier derived from the kernel build, and the size of physical memory. Each function
 * stands alone and returns an empty string or zero when its fact is unavailable.
 */
#include "platform/enroll_machine_model.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "platform/device_facts.h"

namespace platform {
namespace {

std::string Trim(std::string text) {
  const auto not_space = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
  return text;
}

// Firmware fills unset fields with placeholders; those count as unknown.
std::string DmiText(const char* field) {
  // Only the first line is read and trimmed. Placeholders are matched case-insensitively, so
  // "Default string" is also treated as unknown.
  std::ifstream in(std::string("/sys/class/dmi/id/") + field);
  std::string value;
  if (!in || !std::getline(in, value)) return {};
  value = Trim(value);
  std::string upper = value;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* placeholder :
       {"NONE", "NOT SPECIFIED", "DEFAULT STRING", "TO BE FILLED BY O.E.M.", "SYSTEM PRODUCT NAME",
        "SYSTEM MANUFACTURER", "SYSTEM VERSION", "N/A"}) {
    if (upper == placeholder) return {};
  }
  return value;
}

// Byte-wise hash: each byte is XORed into the state and the state is multiplied by the constant.
// Two different seeds therefore give two different 64-bit values from the same text.
uint64_t Fnv1a(const std::string& text, uint64_t seed) {
  uint64_t hash = seed;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

}  // namespace

std::string MachineManufacturer() { return DmiText("sys_vendor"); }

std::string MachineModel() {
  std::string model = DmiText("product_name");
  // Falls back to KernelName() when the firmware gives no usable product name.
  return model.empty() ? KernelName() : model;
}

std::string MachineBoardId() { return DmiText("board_name"); }

std::string MachineVersion() { return DmiText("product_version"); }

std::string KernelBuildUuid() {
  struct utsname info {};
  if (::uname(&info) != 0) return {};
  // The release, version and machine strings together describe the kernel build. Hashing them with
  // two seeds gives 128 bits, laid out in the 8-4-4-4-12 hex form, and the result stays the same
  // until any of those strings changes.
  const std::string build = std::string(info.release) + "|" + info.version + "|" + info.machine;
  const uint64_t high = Fnv1a(build, 0xCBF29CE484222325ull);
  const uint64_t low = Fnv1a(build, 0x84222325CBF29CE4ull);
  char text[40];
  std::snprintf(text, sizeof text, "%08llX-%04llX-%04llX-%04llX-%012llX",
                static_cast<unsigned long long>(high >> 32),
                static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF),
                static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

unsigned long long PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // Either sysconf call returns -1 when the value is unsupported; the function then reports zero
  // instead of a wrapped product.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

}  // namespace platform
