// Device facts: the hardware identity, OS version, display size, MAC address and time zone
// that the registration sends and that key the keychain cache.
//
// The hardware identity and OS facts are parsed from the output of the macOS tools
// ("ioreg", "sw_vers", "sysctl"); the rest comes from the platform layer. Every record is
// a set of fixed-size, zero-filled text fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "enrollkit.h"

struct dr_system_mac {
  char manufacturer[32];
  char model[32];
  char version[32];
  char serial_number[256];
  char uuid[256];
  char sku_number[256];
};

struct dr_osinfo {
  char kern_uuid[128];
  char product_name[128];
  char product_version[128];
  char build_version[128];
};

struct dr_graphics {
  char resolution[128];
  char width[30];
  char height[30];
};

struct dr_network {
  char mac[32];
};

struct dr_device_info {
  char sdk_version[16];
  char mc[32];
  uint64_t device_id;
  uint64_t install_id;
  char macos_uuid[256];
  char macos_serial[256];
  char sku[256];
  char os[16];
  char os_version[128];
  char device_platform[16];
  char device_model[128];
  char resolution[128];
  int32_t time_zone;
  char tz_name[32];
  int64_t tz_offset;
};

// The address sent when the machine has no Ethernet-class interface.
constexpr char kDefaultMacAddress[] = "02:00:00:00:00:00";

// Parses the registry listing of the platform expert device into a dr_system_mac.
// Returns 0, -4 for a null record, -5 when no platform UUID was found.
int32_t cb_parse_system_mac(FILE* stream, void* record);
// Parses "sw_vers; sysctl kern.*" output into a dr_osinfo. Returns 0, or -1 for a null record.
int32_t cb_parse_osinfo_mac(FILE* stream, void* record);

// Runs the registry listing. Returns -1 for a null record, else the runner's status.
int32_t dr_get_system(dr_system_mac* record);
// Runs the OS version tools. Returns -1 for a null record, else the runner's status.
int32_t dr_get_osinfo(dr_osinfo* record);
// Reads the main display's size. Returns 0, or -1 for a null record.
int32_t dr_get_graphics(dr_graphics* record);
// Reads the MAC address of en0, else en1, else en2. Returns -1 for a null record, else the
// status of dr_get_network_mac.
int32_t dr_get_network(dr_network* record);
int32_t dr_get_network_mac(dr_network* record);

// Looks up the link address of interface "en<index>" as "aa:bb:cc:dd:ee:ff"; false when
// there is no such interface.
using dr_interface_lookup = bool (*)(int index, char* address, size_t size);
// dr_get_network_mac with the interface lookup supplied. Returns 0, or -5 when the chosen
// interface's address cannot be read; the field always ends up filled (default address).
int32_t dr_pick_network_mac(dr_network* record, dr_interface_lookup lookup);

// Fills tz_name (lower-cased; empty when the name does not fit), tz_offset (seconds east of
// UTC) and time_zone (whole hours, truncated toward zero) from the system time zone.
// Reports an unusable name to the caller's on_log.
void dr_get_time_zone(dr_device_info* info, const dr_callback* callback, void* user_data);
