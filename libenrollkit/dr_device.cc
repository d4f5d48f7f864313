/*
 * Gathers the machine facts a registration reports. dr_get_system and dr_get_osinfo build shell
 * commands from tool paths that dr_tool_command gives and run them through kx_ug_dr_read_exec_cmd,
 * which feeds the output to cb_parse_system_mac or cb_parse_osinfo_mac. These parsers match lines
 * by case-insensitive key prefix and store values through StoreValue into the fixed-size fields of
 * the caller's record. Graphics, time zone and the MAC address come from the platform layer
 * instead. dr_pick_network_mac takes its interface lookup as a parameter, so a lookup other than
 * PlatformInterfaceLookup can be passed in.
 */
#include "dr_device.h"

#include <cstring>
#include <ctime>
#include <string>

#include "dr_exec.h"
#include "dr_log.h"
#include "dr_string.h"
#include "dr_tools.h"
#include "platform/device_facts.h"

namespace {

constexpr size_t kLinePieceSize = 1024;  // lines are read in pieces of at most 1023 characters
constexpr size_t kCommandSize = 4096;
constexpr char kTrailingSpace[] = " \t\r\n";

// The registry listing writes "key" = value; only the bare key "model" (not "model-number"
// and the like) names the model, whether or not spaces stand before the "=".
bool IsModelLine(const char* line) {
  // "model = x" and "model   = x" match, but "model-number = x" does not, because '-' is neither a
  // blank nor '='.
  if (!str_startswith_case(line, "model")) return false;
  const char* rest = line + std::strlen("model");
  while (*rest == ' ' || *rest == '\t') ++rest;
  return *rest == '=';
}

// Stores what follows the separator, without its leading `lead` characters, so a value that
// fills the field is kept whole.
void StoreValue(const char* line, char separator, char* field, size_t size, const char* lead) {
  // The buffer is as large as a line piece, so any value split from a line fits before it is cut
  // to the field.
  char value[kLinePieceSize] = {};
  str_getvalue_split(line, separator, value, sizeof value);
  // The leading characters are dropped before the copy so the field's room goes to the value
  // itself.
  str_trim_left(value, lead);
  // At most size - 1 characters are requested, leaving room for the field's terminator.
  uni_strncpy_s(field, size, value, size - 1);
  // Trimming comes after the copy because a cut value can end in a blank.
  str_trim_right(field, kTrailingSpace);
}

bool PlatformInterfaceLookup(int index, char* address, size_t size) {
  const auto mac = platform::InterfaceMacAddress(index);
  // An empty result means the interface at this index gave no address, and the caller moves on to
  // the next index.
  if (!mac) return false;
  uni_strncpy_s(address, size, mac->c_str(), mac->size());
  return true;
}

// Parses "aa:bb:cc:dd:ee:ff" and writes it back in the canonical lower-case form.
bool FormatMac(const char* text, char* field, size_t size) {
  unsigned int bytes[6];
  char tail = '\0';
  // The trailing %c catches extra text: "aa:bb:cc:dd:ee:ff0" converts 7 items and is refused. %2x
  // accepts one or two hex digits, so "a:b:c:d:e:f" passes and is written "0a:0b:0c:0d:0e:0f".
  if (std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                  &bytes[4], &bytes[5], &tail) != 6) {
    return false;
  }
  std::snprintf(field, size, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                bytes[3], bytes[4], bytes[5]);
  return true;
}

}  // namespace

int32_t cb_parse_system_mac(FILE* stream, void* record) {
  auto* system = static_cast<dr_system_mac*>(record);
  if (system == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "dr_system_mac is NULL");
    return KX_UG_DR_ERR_SYSTEM_PARSER_NULL;
  }
  char line[kLinePieceSize];
  while (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[cb_parse_system_mac] content: %s", line);
    // Quote and angle-bracket characters are trimmed before the prefix checks so that a quoted key
    // can match its name.
    str_trim(line, "\"<>");
    str_trim_left(line, " ");
    str_trim_right(line, " ");
    // Only the first matching branch stores. A later line with the same key overwrites the earlier
    // value, and any key that starts with "version" fills the version field.
    if (str_startswith_case(line, "manufacturer")) {
      StoreValue(line, '=', system->manufacturer, sizeof system->manufacturer, " ");
    } else if (IsModelLine(line)) {
      StoreValue(line, '=', system->model, sizeof system->model, " ");
    } else if (str_startswith_case(line, "version")) {
      StoreValue(line, '=', system->version, sizeof system->version, " ");
    } else if (str_startswith_case(line, "ioplatformserialnumber")) {
      StoreValue(line, '=', system->serial_number, sizeof system->serial_number, " ");
    } else if (str_startswith_case(line, "ioplatformuuid")) {
      StoreValue(line, '=', system->uuid, sizeof system->uuid, " ");
    } else if (str_startswith_case(line, "board-id")) {
      StoreValue(line, '=', system->sku_number, sizeof system->sku_number, " ");
    }
  }
  // Only the uuid decides the outcome; the other fields may stay empty.
  if (system->uuid[0] == '\0') {
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[cb_parse_system_mac] uuid is null");
    return KX_UG_DR_ERR_NO_UUID;
  }
  return KX_UG_DR_OK;
}

int32_t cb_parse_osinfo_mac(FILE* stream, void* record) {
  auto* info = static_cast<dr_osinfo*>(record);
  if (info == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[cb_parse_osinfo_mac]dr_osinfo_mac is NULL");
    return -1;
  }
  char line[kLinePieceSize];
  while (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[cb_parse_osinfo_mac] content: %s", line);
    str_trim_left(line, " ");
    // Trimming kTrailingSpace also removes the line end that fgets keeps.
    str_trim_right(line, kTrailingSpace);
    if (str_startswith_case(line, "ProductName")) {
      // The key and value are split at ':' for both tools' output, and blanks or tabs after the
      // colon are dropped.
      StoreValue(line, ':', info->product_name, sizeof info->product_name, " \t");
    } else if (str_startswith_case(line, "ProductVersion")) {
      StoreValue(line, ':', info->product_version, sizeof info->product_version, " \t");
    } else if (str_startswith_case(line, "BuildVersion")) {
      StoreValue(line, ':', info->build_version, sizeof info->build_version, " \t");
    } else if (str_startswith_case(line, "kern.uuid")) {
      StoreValue(line, ':', info->kern_uuid, sizeof info->kern_uuid, " \t");
    }
  }
  // Returns OK for any non-null record, even when no line matched.
  return KX_UG_DR_OK;
}

int32_t dr_get_system(dr_system_mac* record) {
  if (record == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_get_system] param is NULL");
    return KX_UG_DR_ERR_SYSTEM_NULL;
  }
  char ioreg[kCommandSize];
  char command[kCommandSize];
  if (dr_tool_command("ioreg", ioreg, sizeof ioreg) != 0) return KX_UG_DR_ERR_CMD_START;
  // A command that does not fit its buffer is reported like a missing tool, as
  // KX_UG_DR_ERR_CMD_START.
  if (dr_snprintf(command, sizeof command, "%s -c IOPlatformExpertDevice -d 2", ioreg) != 0) {
    return KX_UG_DR_ERR_CMD_START;
  }
  return kx_ug_dr_read_exec_cmd(command, cb_parse_system_mac, record);
}

int32_t dr_get_osinfo(dr_osinfo* record) {
  if (record == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_get_osinfo]param is NULL");
    return -1;
  }
  char sw_vers[kCommandSize];
  char sysctl[kCommandSize];
  // Room for both tool paths plus the fixed text between and after them.
  char command[2 * kCommandSize + 128];
  if (dr_tool_command("sw_vers", sw_vers, sizeof sw_vers) != 0 ||
      dr_tool_command("sysctl", sysctl, sizeof sysctl) != 0) {
    return KX_UG_DR_ERR_CMD_START;
  }
  // "; " runs both tools in one shell, so a single stream feeds cb_parse_osinfo_mac with both
  // outputs.
  if (dr_snprintf(command, sizeof command,
                  "%s; %s kern.ostype kern.osrelease kern.osrevision kern.uuid", sw_vers,
                  sysctl) != 0) {
    return KX_UG_DR_ERR_CMD_START;
  }
  return kx_ug_dr_read_exec_cmd(command, cb_parse_osinfo_mac, record);
}

int32_t dr_get_graphics(dr_graphics* record) {
  if (record == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_get_graphics]param is NULL");
    return -1;
  }
  const platform::DisplaySize size = platform::MainDisplaySize();
  // The width and height are written as decimal text and the resolution is built from them: 1920
  // and 1080 give "1920x1080".
  std::snprintf(record->width, sizeof record->width, "%u", static_cast<unsigned>(size.width));
  std::snprintf(record->height, sizeof record->height, "%u", static_cast<unsigned>(size.height));
  std::snprintf(record->resolution, sizeof record->resolution, "%sx%s", record->width,
                record->height);
  return KX_UG_DR_OK;
}

int32_t dr_pick_network_mac(dr_network* record, dr_interface_lookup lookup) {
  if (record == nullptr) return -1;
  int32_t status = KX_UG_DR_OK;
  char address[64] = {};
  bool found = false;
  // Tries indexes 0, 1 and 2 in order and stops at the first lookup that succeeds; with a null
  // lookup none is tried.
  for (int index = 0; index < 3 && lookup != nullptr && !found; ++index) {
    found = lookup(index, address, sizeof address);
  }
  if (!found) {
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS,
                 "[dr_get_network_mac] if_nametoindex en error, no en0-2, using default mac");
  } else if (!FormatMac(address, record->mac, sizeof record->mac)) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_get_network_mac] sysctl 2 error");
    status = KX_UG_DR_ERR_MAC_QUERY_DATA;
  }
  // The default fills only an empty field. A failed parse on a record that had no MAC gets the
  // default and still returns the error status.
  if (record->mac[0] == '\0') {
    uni_strncpy_s(record->mac, sizeof record->mac, kDefaultMacAddress, sizeof record->mac);
  }
  return status;
}

int32_t dr_get_network_mac(dr_network* record) {
  return dr_pick_network_mac(record, PlatformInterfaceLookup);
}

int32_t dr_get_network(dr_network* record) {
  if (record == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_get_network]param is NULL");
    return -1;
  }
  return dr_get_network_mac(record);
}

void dr_get_time_zone(dr_device_info* info, const dr_callback* callback, void* user_data) {
  if (info == nullptr) return;
  const std::string name = platform::SystemTimeZoneName();
  // A name is copied only when it fits with its terminator. Otherwise the field keeps its earlier
  // content and the callback gets the failure.
  if (!name.empty() && name.size() < sizeof info->tz_name) {
    uni_strncpy_s(info->tz_name, sizeof info->tz_name, name.c_str(), name.size());
  } else {
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[info V1] didn't get tz_name");
    dr_report(callback, user_data, "*ERROR* [info V1] get tz_name failed");
  }
  // Lower-cased in both cases, whatever the field holds.
  str_tolower(info->tz_name, sizeof info->tz_name);

  // The zone may have changed since the process started; localtime_r alone may not notice.
  ::tzset();
  const time_t now = std::time(nullptr);
  struct tm local {};
  // When the conversion fails, both offset fields keep their earlier values.
  if (::localtime_r(&now, &local) != nullptr) {
    info->tz_offset = local.tm_gmtoff;
    // tm_gmtoff is in seconds east of UTC, and the division truncates toward zero: 19800 gives 5
    // and -12600 gives -3.
    info->time_zone = static_cast<int32_t>(local.tm_gmtoff / 3600);
  }
}
