// The registration flow behind kx_ug_dr_init and the library's version getters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dr_cache.h"
#include "dr_device.h"
#include "dr_log.h"
#include "dr_request.h"
#include "dr_string.h"
#include "enrollkit.h"

namespace {

// Implements kx_ug_dr_init, which validates the caller's records, reads the hardware identity, and
// then either answers from a cached earlier registration or registers and activates the device
// through the caller's network client and caches the outcome. Each step reports progress to the
// console through kx_ug_dr_log and to the caller's on_log. A failing helper's nonzero status is
// passed back unchanged, and the run stops at that step. Results reach the caller only through
// on_result and, when it is set, on_active_result. The version and platform getters return fixed
// values built from the constants below.
constexpr int32_t kVersionCode = 1;
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 2;
constexpr int kVersionPatch = 6;
constexpr char kPlatformName[] = "MAC";
constexpr char kOsName[] = "MacOS";

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Returns one zero-filled T from calloc, owned so that it is freed when the owner goes out of
// scope on any return. The pointer is null when allocation fails, so callers must test it before
// use. Because of the zero fill, any string field that a collector leaves untouched reads as an
// empty string.
template <typename T>
Owned<T> ZeroedRecord() {
  return Owned<T>(static_cast<T*>(std::calloc(1, sizeof(T))));
}

// The version name never changes, so it is written once and then only read; concurrent
// callers never race on it.
const char* VersionName() {
  // With these constants the text is "1.2.6". The buffer is static, so the pointer the lambda
  // returns stays valid after it returns.
  static const char* const name = [] {
    static char buffer[15];
    std::snprintf(buffer, sizeof buffer, "%i.%i.%i", kVersionMajor, kVersionMinor, kVersionPatch);
    return buffer;
  }();
  return name;
}

// Logs a progress line to the console and hands the same text to on_log.
void Announce(const dr_callback* callback, void* user_data, const char* text) {
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "%s", text);
  dr_report(callback, user_data, text);
}

// Checks the three records before any field of them is read. A missing record, a missing on_result
// or a missing post gives KX_UG_DR_ERR_PARAM. on_log and on_active_result may be null. callback
// itself may be null in the first test, and the report still works because dr_report returns
// without calling anything when callback is null.
int32_t CheckRecords(const dr_app_info* app_info, const dr_callback* callback,
                     const dr_network_client* network_client, void* user_data) {
  if (app_info == nullptr || callback == nullptr || network_client == nullptr) {
    dr_report(callback, user_data,
              "*ERROR* [dr_init] app_info or callback or network_client is NULL");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] app_info or callback or network_client is NULL");
    return KX_UG_DR_ERR_PARAM;
  }
  if (callback->on_result == nullptr) {
    dr_report(callback, user_data, "*ERROR* [dr_init] callback->on_result is NULL");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] callback->on_result is NULL");
    return KX_UG_DR_ERR_PARAM;
  }
  if (network_client->post == nullptr) {
    dr_report(callback, user_data, "*ERROR* [dr_init] network_client->post is NULL");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] network_client->post is NULL");
    return KX_UG_DR_ERR_PARAM;
  }
  return KX_UG_DR_OK;
}

// on_result is called without a null test because CheckRecords has already required it.
// DeliverActiveResult below tests its hook, since on_active_result is optional.
void DeliverResult(const dr_callback* callback, uint64_t did, uint64_t iid, const char* message,
                   void* user_data) {
  const dr_result result = {1, did, iid};
  callback->on_result(&result, message, user_data);
}

void DeliverActiveResult(const dr_callback* callback, int32_t active_success, int32_t activated,
                         const char* message, void* user_data) {
  if (callback->on_active_result == nullptr) return;
  const dr_active_result result = {active_success, activated};
  callback->on_active_result(&result, message, user_data);
}

// Reads the hardware identity and reports it. Returns the collector's status.
int32_t ReadIdentity(const dr_callback* callback, void* user_data, dr_system_mac* system) {
  Announce(callback, user_data, "[dr_init] start get uuid for detect old cache");
  const int32_t status = dr_get_system(system);
  if (status != 0) {
    g_callback(callback, user_data, "*ERROR* [dr_init] dr_get_system failed, ret: %d", status);
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] dr_get_system failed, ret %d", status);
    return status;
  }
  // The serial number is masked unless the console threshold is at progress or below.
  // Manufacturer, model, SKU and version are relayed whole.
  char shown[kDrShownIdentifierSize];
  g_callback(callback, user_data, "[serial_number] %s",
             dr_shown_identifier(system->serial_number, shown));
  g_callback(callback, user_data, "[manufacturer] %s", system->manufacturer);
  g_callback(callback, user_data, "[model] %s", system->model);
  g_callback(callback, user_data, "[sku_number] %s", system->sku_number);
  g_callback(callback, user_data, "[version] %s", system->version);
  // shown is reused here: the masked UUID overwrites the masked serial, which has already been
  // handed to on_log.
  dr_shown_identifier(system->uuid, shown);
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_init] UUID: %s", shown);
  g_callback(callback, user_data, "[cache_uuid] %s", shown);
  dr_report(callback, user_data, "[dr_init] get uuid successful");
  return KX_UG_DR_OK;
}

// True when the cache answered the run (results delivered).
bool AnswerFromCache(const dr_app_info* app_info, const dr_callback* callback,
                     const char* cache_path, const char* machine_uuid, void* user_data) {
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_init] start load cache");
  dr_report(callback, user_data, "[dr_init] load did from cache ...");
  dr_cache_record cached{};
  // A load failure falls through to the network without a report; only an empty did or iid is
  // reported.
  if (dr_cache_load(&cached, app_info->display_name, cache_path) != 0) return false;
  if (cached.did == 0 || cached.iid == 0) {
    dr_report(callback, user_data, "[dr_init] load cache failed, attempt to use network");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] load cache failed");
    return false;
  }
  // The stored UUID must begin with this machine's UUID.
  const size_t length = std::strlen(machine_uuid);
  // This is a prefix match. For example, a machine UUID "ABC" accepts a stored "ABC" or "ABC-1"
  // but rejects "AB" (too short) and "ABD". strnlen keeps the length test inside the record's
  // array. An empty machine UUID never matches, so the cache is skipped.
  if (length == 0 || strnlen(cached.uuid, sizeof cached.uuid) < length ||
      std::strncmp(cached.uuid, machine_uuid, length) != 0) {
    dr_report(callback, user_data, "[dr_init] different uuid in cache, attempt to use network");
    return false;
  }
  // Both results come from the stored values, so apart from the messages a cached run looks to the
  // caller like a network run.
  DeliverResult(callback, cached.did, cached.iid, "[dr_init] load from cache success", user_data);
  DeliverActiveResult(callback, cached.active_success, cached.activated,
                      "[dr_init] load from cache success", user_data);
  return true;
}

// Collects the OS, display, network and time-zone facts into info.
int32_t CollectDeviceInfo(const dr_callback* callback, void* user_data, dr_device_info* info) {
  // sdk_version carries the same text that kx_ug_dr_get_version_name returns.
  uni_strncpy_s(info->sdk_version, sizeof info->sdk_version, VersionName(),
                sizeof info->sdk_version);

  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[info V1] get os info");
  const Owned<dr_osinfo> os = ZeroedRecord<dr_osinfo>();
  if (!os) {
    dr_report(callback, user_data, "*ERROR* [info V1] dr_osinfo malloc failed");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[info V1] dr_osinfo malloc failed");
    return KX_UG_DR_ERR_NO_MEMORY;
  }
  dr_get_osinfo(os.get());  // fields stay empty when the tools fail

  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[info V1] get graphics info");
  const Owned<dr_graphics> graphics = ZeroedRecord<dr_graphics>();
  if (!graphics) {
    dr_report(callback, user_data, "*ERROR* [info V1] dr_graphics malloc failed");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[info V1] dr_graphics malloc failed");
    return KX_UG_DR_ERR_NO_MEMORY;
  }
  dr_get_graphics(graphics.get());

  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[info V1] get network info");
  const Owned<dr_network> network = ZeroedRecord<dr_network>();
  if (!network) {
    dr_report(callback, user_data, "*ERROR* [info V1] dr_network malloc failed");
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[info V1] dr_network malloc failed");
    return KX_UG_DR_ERR_NO_MEMORY;
  }
  // The OS and graphics reads have their status ignored, but a failed network read ends the
  // collection, and its status is returned to kx_ug_dr_init.
  const int32_t mac_status = dr_get_network(network.get());
  if (mac_status != 0) {
    g_callback(callback, user_data, "*ERROR* [info V1] get mac address failed, ret: %d",
               mac_status);
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[info V1] get mac address failed");
    return mac_status;
  }

  // os and device_platform both get the fixed OS name. The platform name "MAC" is used only by
  // kx_ug_dr_get_platform.
  uni_strncpy_s(info->os, sizeof info->os, kOsName, sizeof info->os);
  uni_strncpy_s(info->device_platform, sizeof info->device_platform, kOsName,
                sizeof info->device_platform);
  uni_strncpy_s(info->os_version, sizeof info->os_version, os->product_version, 127);
  uni_strncpy_s(info->resolution, sizeof info->resolution, graphics->resolution, 127);
  uni_strncpy_s(info->mc, sizeof info->mc, network->mac, 31);
  char shown[kDrShownIdentifierSize];
  g_callback(callback, user_data, "[mac_address] %s", dr_shown_identifier(info->mc, shown));
  // dr_get_time_zone fills the time-zone fields of info and reports through the callback. Its
  // outcome does not change the returned status.
  dr_get_time_zone(info, callback, user_data);
  return KX_UG_DR_OK;
}

}  // namespace

extern "C" KX_UG_DR_EXPORT int32_t kx_ug_dr_get_version_code(void) { return kVersionCode; }

extern "C" KX_UG_DR_EXPORT const char* kx_ug_dr_get_version_name(void) { return VersionName(); }

extern "C" KX_UG_DR_EXPORT const char* kx_ug_dr_get_platform(void) { return kPlatformName; }

extern "C" KX_UG_DR_EXPORT int32_t kx_ug_dr_init(const dr_app_info* app_info,
                                                 const dr_callback* callback,
                                                 const dr_network_client* network_client,
                                                 int32_t skip_cache, const char* cache_path,
                                                 void* user_data) {
  // 1-2. The records.
  Announce(callback, user_data, "[dr_init] start check params");
  // callback may still be null at this point. The Announce call above relies on dr_report
  // returning without a call when it is.
  const int32_t checked = CheckRecords(app_info, callback, network_client, user_data);
  if (checked != 0) return checked;
  dr_report(callback, user_data, "[dr_init] check params successful");

  // 3. The hardware identity, which also keys the cache.
  dr_system_mac system{};
  const int32_t identity = ReadIdentity(callback, user_data, &system);
  if (identity != 0) return identity;
  // system.uuid is copied into its own buffer so that the cache check, the request fields and the
  // stored record all read one terminated copy that fits 256 bytes.
  char machine_uuid[256] = {};
  uni_strncpy_s(machine_uuid, sizeof machine_uuid, system.uuid, 255);

  // 4. A registration made earlier on this machine answers without any request.
  if (skip_cache == 0 && AnswerFromCache(app_info, callback, cache_path, machine_uuid, user_data)) {
    return KX_UG_DR_OK;
  }

  // 5. The remaining device facts.
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_init] start init device info");
  dr_report(callback, user_data, "[dr_init] start init device info ...");
  dr_device_info info{};
  const int32_t collected = CollectDeviceInfo(callback, user_data, &info);
  if (collected != 0) {
    g_callback(callback, user_data, "*ERROR* [dr_init] init mac device info failed, ret: %d",
               collected);
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] init mac dev info failed");
    return collected;
  }
  // The identity read in step 3 is merged into info only here, after CollectDeviceInfo, so that
  // the request builders see the UUID, serial, SKU and model.
  uni_strncpy_s(info.macos_uuid, sizeof info.macos_uuid, machine_uuid, 255);
  uni_strncpy_s(info.macos_serial, sizeof info.macos_serial, system.serial_number, 255);
  uni_strncpy_s(info.sku, sizeof info.sku, system.sku_number, 255);
  uni_strncpy_s(info.device_model, sizeof info.device_model, system.model, 127);
  dr_report(callback, user_data, "[dr_init] init device info successful");
  dr_report(callback, user_data, "[dr_init] start device registry ...");

  // 6. Registration.
  uint64_t did = 0;
  uint64_t iid = 0;
  const int32_t registered =
      device_registry(app_info, &info, network_client, user_data, &did, &iid);
  if (registered != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] device registry failed");
    g_callback(callback, user_data, "*ERROR* [dr_init] device registry failed, ret: %d",
               registered);
    return registered;
  }
  // A zero identifier counts as failure even when device_registry returned success. This happens,
  // for example, when the server's text has no leading digits and strtoull yields 0.
  if (did == 0 || iid == 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] device registry did == 0");
    dr_report(callback, user_data, "*ERROR* [dr_init] device registry did == 0");
    return KX_UG_DR_ERR_ZERO_ID;
  }
  // info carried zero identifiers until this point. Setting them now keeps info consistent, though
  // the activation URL also takes did and iid as separate arguments.
  info.device_id = did;
  info.install_id = iid;
  // on_result fires here, before activation, so the caller already holds the identifiers if
  // activation or the cache store fails afterwards.
  DeliverResult(callback, did, iid, "access from network success", user_data);
  dr_report(callback, user_data, "[dr_init] start device active ...");

  // 7. Activation.
  int32_t active_success = 0;
  int32_t activated = 0;
  const int32_t active = device_active(app_info, &info, network_client, user_data, did, iid,
                                       &active_success, &activated);
  if (active != 0) {
    g_callback(callback, user_data, "*ERROR* [dr_init] device active failed, ret: %d", active);
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] device active failed");
    return active;
  }

  // 8. Cache the outcome for the next run.
  dr_cache_record record{};
  record.did = did;
  record.iid = iid;
  record.active_success = active_success;
  record.activated = activated;
  uni_strncpy_s(record.uuid, sizeof record.uuid, machine_uuid, 255);
  // The activation outcome is delivered before the store. A store failure therefore still leaves
  // the caller with both results, but nothing is cached for the next run.
  DeliverActiveResult(callback, active_success, activated, "active result", user_data);
  dr_report(callback, user_data, "[dr_init] start store registry info ...");
  const int32_t stored = dr_cache_store(&record, app_info->display_name, cache_path);
  if (stored != 0) {
    g_callback(callback, user_data, "*ERROR* [dr_init] store cache failed, ret: %d", stored);
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_init] cache store failed");
    return stored;
  }
  Announce(callback, user_data, "[dr_init] store info successful");
  return KX_UG_DR_OK;
}
