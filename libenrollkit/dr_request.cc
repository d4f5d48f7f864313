/*
 * Builds, sends and reads the two requests of a device registration. device_registry turns the app
 * and device records into an escaped query URL and a JSON body, gzips the body, seals it with
 * vetlog_decorated and posts it, then reads device_id_str and install_id_str from the answer.
 * device_active builds a second URL carrying those identifiers, posts it with no body, and reads
 * the message and is_activated fields. Both posts go through Post, which bounds the answer, and
 * both answers go through ParseAnswer, which parses under one process-wide mutex.
 */
#include "dr_request.h"

#include <cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include <strings.h>

#include "dr_envelope.h"
#include "dr_log.h"
#include "dr_string.h"

namespace {

constexpr size_t kRegistryUrlSize = 2048;
constexpr size_t kActiveUrlSize = 4096;
constexpr size_t kQueryTailSize = 512;
constexpr size_t kJsonTextSize = 2048;
constexpr size_t kCompressedSize = 2048;
constexpr size_t kQueryValueSize = 1024;
constexpr char kMagicTag[] = "ss_vet_log";

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};

// A query value, percent-encoded so that no value can add or change query parameters.
class QueryValue {
 public:
  // ok_ records whether dr_url_encode returned 0. Both URL builders refuse to build a URL when any
  // of their values is not ok.
  explicit QueryValue(const char* text) { ok_ = dr_url_encode(text, value_, sizeof value_) == 0; }
  bool ok() const { return ok_; }
  const char* c_str() const { return value_; }

 private:
  char value_[kQueryValueSize] = {};
  bool ok_ = false;
};

// cJSON records its last parse error in a process-wide variable; parse one text at a time
// so concurrent registrations cannot trample each other's error position.
std::mutex& ParseMutex() {
  // The mutex is allocated once and never deleted, so it is never destroyed and stays usable even
  // while static objects are torn down at exit. Initialization of the function-local static is
  // thread-safe in C++.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Parses text; on failure logs the text from the point where the parser stopped.
Json ParseAnswer(const char* text, const char* log_tag) {
  std::lock_guard<std::mutex> lock(ParseMutex());
  Json json(cJSON_Parse(text));
  if (!json) {
    // The error pointer is read while the lock is still held, before another thread's parse can
    // move it.
    const char* error = cJSON_GetErrorPtr();
    if (error != nullptr) kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "%s Error before:%s", log_tag, error);
  }
  return json;
}

bool AddString(cJSON* object, const char* key, const char* value) {
  return cJSON_AddStringToObject(object, key, OrEmpty(value)) != nullptr;
}

bool AddNumber(cJSON* object, const char* key, double value) {
  return cJSON_AddNumberToObject(object, key, value) != nullptr;
}

// Calls post with a fresh zero-filled response buffer; the answer is always terminated.
int32_t Post(const dr_network_client* client, const char* url, const unsigned char* body,
             size_t body_length, char* response, void* user_data) {
  // response must hold kResponseCapacity + 1 bytes: post is offered kResponseCapacity of them, and
  // the extra byte holds the terminator. A reported length above the capacity is clamped, so the
  // terminator always lands inside the buffer.
  std::memset(response, 0, kResponseCapacity + 1);
  size_t length = kResponseCapacity;
  const int32_t status = client->post(url, body, body_length, response, &length, user_data);
  response[length < kResponseCapacity ? length : kResponseCapacity] = '\0';
  return status;
}

// Truncates toward zero into the 32-bit range; anything else (not a number) gives 0.
int32_t ToInt32(double value) {
  // For example, 3.9 gives 3, -3.9 gives -3, 1e10 gives 2147483647, -1e10 gives -2147483648, and
  // NaN or an infinity gives 0. The clamping runs before the cast because converting an
  // out-of-range double to int32_t is undefined behaviour.
  if (!std::isfinite(value)) return 0;
  value = std::trunc(value);
  if (value > 2147483647.0) return 2147483647;
  if (value < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t gen_registry_request_url(const dr_app_info* app, const dr_device_info* info,
                                 const char* registry_url, char* url, size_t size) {
  // Every text value is percent-encoded before formatting. app->aid is a number and goes into the
  // URL unescaped.
  const QueryValue channel(app->channel);
  const QueryValue os(info->os);
  const QueryValue os_version(info->os_version);
  const QueryValue platform(info->device_platform);
  const QueryValue version(app->app_version);
  const QueryValue uuid(info->macos_uuid);
  const QueryValue serial(info->macos_serial);
  char tail[kQueryTailSize] = {};
  // The URL is built in two pieces, and the combined length is checked before uni_strncat_s, so
  // the tail is appended only when it fits whole. Any failed encoding, any nonzero dr_snprintf
  // result or an overlong total gives KX_UG_DR_ERR_REGISTER_BODY.
  if (!channel.ok() || !os.ok() || !os_version.ok() || !platform.ok() || !version.ok() ||
      !uuid.ok() || !serial.ok() ||
      dr_snprintf(url, size,
                  "%s?aid=%llu&channel=%s&os=%s&os_version=%s&device_platform=%s&version_code=%s",
                  OrEmpty(registry_url), static_cast<unsigned long long>(app->aid), channel.c_str(),
                  os.c_str(), os_version.c_str(), platform.c_str(), version.c_str()) != 0 ||
      dr_snprintf(tail, sizeof tail, "&macos_uuid=%s&macos_serial=%s", uuid.c_str(),
                  serial.c_str()) != 0 ||
      std::strlen(url) + std::strlen(tail) >= size) {
    return KX_UG_DR_ERR_REGISTER_BODY;
  }
  uni_strncat_s(url, size, tail, sizeof tail);
  return KX_UG_DR_OK;
}

int32_t gen_registry_request_body(const dr_app_info* app, const dr_device_info* info, char* json,
                                  size_t size) {
  Json root(cJSON_CreateObject());
  cJSON* header = cJSON_CreateObject();
  if (!root || header == nullptr) {
    cJSON_Delete(header);
    return KX_UG_DR_ERR_REGISTER_BODY;
  }
  cJSON_AddItemToObject(root.get(), "header", header);
  // The && chain stops at the first field cJSON fails to add. Numbers are stored as double. When
  // called from device_registry, device_id and install_id are still 0, because kx_ug_dr_init sets
  // them only after registration.
  bool ok = AddNumber(header, "device_id", static_cast<double>(info->device_id)) &&
            AddNumber(header, "install_id", static_cast<double>(info->install_id)) &&
            AddString(header, "os", info->os) &&
            AddString(header, "device_platform", info->device_platform) &&
            AddString(header, "sdk_version", info->sdk_version) &&
            AddNumber(header, "aid", static_cast<double>(app->aid)) &&
            AddString(header, "mc", info->mc) && AddString(header, "channel", app->channel) &&
            AddString(header, "package", app->package) &&
            AddString(header, "language", app->language) &&
            AddString(header, "app_version", app->app_version) &&
            AddString(header, "os_version", info->os_version) &&
            AddString(header, "device_model", info->device_model) &&
            AddNumber(header, "time_zone", info->time_zone) &&
            AddString(header, "tz_name", info->tz_name) &&
            AddNumber(header, "tz_offset", static_cast<double>(info->tz_offset)) &&
            AddString(header, "resolution", info->resolution) &&
            AddString(header, "app_region", app->app_region) &&
            AddString(header, "app_language", app->language) &&
            AddString(header, "display_name", app->display_name);
  // The identity fields are added one at a time so that each can be logged first at the identity
  // priority. The UUID and serial pass through dr_shown_identifier; the SKU is logged as stored.
  if (ok) {
    char shown[kDrShownIdentifierSize];
    kx_ug_dr_log(KX_UG_DR_PRIO_IDENTITY, "macos uuid:%s",
                 dr_shown_identifier(info->macos_uuid, shown));
    ok = AddString(header, "macos_uuid", info->macos_uuid);
  }
  if (ok) {
    char shown[kDrShownIdentifierSize];
    kx_ug_dr_log(KX_UG_DR_PRIO_IDENTITY, "macos serial:%s",
                 dr_shown_identifier(info->macos_serial, shown));
    ok = AddString(header, "macos_serial", info->macos_serial);
  }
  if (ok) {
    kx_ug_dr_log(KX_UG_DR_PRIO_IDENTITY, "macos sku:%s", info->sku);
    ok = AddString(header, "sku", info->sku);
  }
  // _gen_time is the current time in seconds since the epoch, from std::time.
  ok = ok && AddNumber(root.get(), "_gen_time", static_cast<double>(std::time(nullptr))) &&
       AddString(root.get(), "magic_tag", kMagicTag);
  if (!ok) return KX_UG_DR_ERR_REGISTER_BODY;
  // cJSON_Print returns text allocated with malloc, which the deleter releases with free.
  std::unique_ptr<char, FreeDeleter> printed(cJSON_Print(root.get()));
  // A cut document would not parse on the other side: refuse it instead of sending it.
  if (!printed || dr_snprintf(json, size, "%s", printed.get()) != 0) {
    if (size > 0) json[0] = '\0';
    return KX_UG_DR_ERR_REGISTER_BODY;
  }
  return KX_UG_DR_OK;
}

int32_t parse_registry_response(const char* text, uint64_t* did, uint64_t* iid) {
  const Json json = ParseAnswer(text, "[parse_registry_response]");
  if (!json) return KX_UG_DR_ERR_REGISTER_NOT_JSON;
  const cJSON* did_text = cJSON_GetObjectItemCaseSensitive(json.get(), "device_id_str");
  // Both identifiers must arrive as JSON strings; for example, a numeric device_id_str is refused
  // with KX_UG_DR_ERR_REGISTER_NO_DID.
  if (!cJSON_IsString(did_text) || did_text->valuestring == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[parse_registry_response] json did is NULL");
    return KX_UG_DR_ERR_REGISTER_NO_DID;
  }
  const cJSON* iid_text = cJSON_GetObjectItemCaseSensitive(json.get(), "install_id_str");
  if (!cJSON_IsString(iid_text) || iid_text->valuestring == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[parse_registry_response] json iid is NULL");
    return KX_UG_DR_ERR_REGISTER_NO_IID;
  }
  *did = std::strtoull(did_text->valuestring, nullptr, 0);
  *iid = std::strtoull(iid_text->valuestring, nullptr, 0);
  // The values were converted just above with base 0, so a 0x prefix is honoured. Text with no
  // leading digits gives 0, which kx_ug_dr_init rejects as KX_UG_DR_ERR_ZERO_ID.
  return KX_UG_DR_OK;
}

int32_t device_registry(const dr_app_info* app, const dr_device_info* info,
                        const dr_network_client* client, void* user_data, uint64_t* did,
                        uint64_t* iid) {
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_registry] start create register url");
  char url[kRegistryUrlSize] = {};
  if (gen_registry_request_url(app, info, client->registry_url, url, sizeof url) != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] register url too long");
    return KX_UG_DR_ERR_REGISTER_BODY;
  }
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_registry] url is:");
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "%s", url);

  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_registry] start create register body");
  char json[kJsonTextSize] = {};
  if (gen_registry_request_body(app, info, json, sizeof json) != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] gen registry request body failed");
    return KX_UG_DR_ERR_REGISTER_BODY;
  }
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_registry] body is:");
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "%s\n", json);

  // compressed_length is passed in holding the capacity of compressed and is read afterwards as
  // the compressed size.
  unsigned char compressed[kCompressedSize] = {};
  size_t compressed_length = sizeof compressed;
  const int32_t gzip_status = gzip_compress_data(reinterpret_cast<const unsigned char*>(json),
                                                 std::strlen(json), compressed, &compressed_length);
  if (gzip_status != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] gzip compress data failed");
    return gzip_status;
  }

  // The sealed buffer's size comes from vetlog_sealed_size for this input. The return of
  // vetlog_decorated is not checked, so the code treats a sealed_length of 0 as a failed seal.
  const size_t sealed_capacity = vetlog_sealed_size(compressed_length);
  std::unique_ptr<unsigned char, FreeDeleter> sealed(
      static_cast<unsigned char*>(std::calloc(sealed_capacity, 1)));
  if (!sealed) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] malloc failed");
    return KX_UG_DR_ERR_SEAL_NO_MEMORY;
  }
  size_t sealed_length = sealed_capacity;
  vetlog_decorated(compressed, compressed_length, sealed.get(), &sealed_length);
  if (sealed_length == 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] seal body failed");
    return KX_UG_DR_ERR_SEAL;
  }

  char response[kResponseCapacity + 1];
  const int32_t post_status = Post(client, url, sealed.get(), sealed_length, response, user_data);
  // The sealed body is freed as soon as the post returns, before the answer is parsed.
  sealed.reset();
  if (post_status != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] http post failed");
    return post_status;
  }
  const int32_t parse_status = parse_registry_response(response, did, iid);
  if (parse_status != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_registry] parse registry response failed");
  }
  return parse_status;
}

int32_t gen_active_request_url(const dr_app_info* app, const dr_device_info* info,
                               const char* active_url, uint64_t did, uint64_t iid, char* url,
                               size_t size) {
  const char* display_name = OrEmpty(app->display_name);
  std::unique_ptr<char, FreeDeleter> converted;
  const char* app_name = display_name;
  // A display name containing Chinese characters must be valid UTF-8. It is then converted into a
  // buffer of three bytes per input byte plus a terminator, so a 6-byte name gets 19 bytes. Other
  // names are used unchanged.
  if (str_has_chinese(display_name)) {
    if (!str_with_utf8(display_name)) return KX_UG_DR_ERR_ACTIVE_URL;
    const size_t length = std::strlen(display_name);
    const size_t capacity = 3 * length + 1;
    converted.reset(static_cast<char*>(std::calloc(capacity, 1)));
    if (!converted ||
        str_with_chinese_to_unicode(display_name, length, converted.get(), capacity) != 0) {
      return KX_UG_DR_ERR_ACTIVE_URL;
    }
    app_name = converted.get();
  }
  const QueryValue name(app_name);
  const QueryValue version(app->app_version);
  const QueryValue channel(app->channel);
  const QueryValue os(info->os);
  const QueryValue platform(info->device_platform);
  const QueryValue uuid(info->macos_uuid);
  const QueryValue serial(info->macos_serial);
  char tail[kQueryTailSize] = {};
  // This uses the same two-piece build and length check as the registry URL. did and iid are
  // numbers and go into the URL unescaped.
  if (!name.ok() || !version.ok() || !channel.ok() || !os.ok() || !platform.ok() || !uuid.ok() ||
      !serial.ok() ||
      dr_snprintf(url, size,
                  "%s?aid=%llu&app_name=%s&version_code=%s&channel=%s&os=%s&device_platform=%s"
                  "&device_id=%llu&iid=%llu",
                  OrEmpty(active_url), static_cast<unsigned long long>(app->aid), name.c_str(),
                  version.c_str(), channel.c_str(), os.c_str(), platform.c_str(),
                  static_cast<unsigned long long>(did),
                  static_cast<unsigned long long>(iid)) != 0 ||
      dr_snprintf(tail, sizeof tail, "&macos_uuid=%s&macos_serial=%s", uuid.c_str(),
                  serial.c_str()) != 0 ||
      std::strlen(url) + std::strlen(tail) >= size) {
    return KX_UG_DR_ERR_ACTIVE_URL;
  }
  uni_strncat_s(url, size, tail, sizeof tail);
  return KX_UG_DR_OK;
}

int32_t parse_active_response(const char* text, int32_t* active_success, int32_t* activated) {
  const Json json = ParseAnswer(text, "[parse_active_response]");
  if (!json) return KX_UG_DR_ERR_ACTIVE_NOT_JSON;
  const cJSON* message = cJSON_GetObjectItemCaseSensitive(json.get(), "message");
  // Only a missing message is an error. Any other parsed answer returns KX_UG_DR_OK, with the two
  // flags either left cleared or set from the answer.
  if (message == nullptr) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[parse_active_response] message is NULL");
    return KX_UG_DR_ERR_ACTIVE_NO_MESSAGE;
  }
  *active_success = 0;
  *activated = 0;
  // A message that is not a text cannot say "success".
  if (!cJSON_IsString(message) || message->valuestring == nullptr ||
      strcasecmp(message->valuestring, "success") != 0) {
    return KX_UG_DR_OK;
  }
  *active_success = 1;
  // active_success is 1 for a message equal to "success" ignoring case, for example "SUCCESS".
  // activated stays 0 unless data.is_activated is a number, which ToInt32 truncates, so 1.0 gives
  // 1.
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(json.get(), "data");
  const cJSON* value =
      data != nullptr ? cJSON_GetObjectItemCaseSensitive(data, "is_activated") : nullptr;
  if (cJSON_IsNumber(value)) *activated = ToInt32(value->valuedouble);
  return KX_UG_DR_OK;
}

int32_t device_active(const dr_app_info* app, const dr_device_info* info,
                      const dr_network_client* client, void* user_data, uint64_t did, uint64_t iid,
                      int32_t* active_success, int32_t* activated) {
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_active] start create active url");
  char url[kActiveUrlSize] = {};
  if (gen_active_request_url(app, info, client->active_url, did, iid, url, sizeof url) != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_active] gen_active_request_url failed");
    return KX_UG_DR_ERR_ACTIVE_URL;
  }
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[device_active] url is:");
  kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "%s\n", url);

  char response[kResponseCapacity + 1];
  // The activation request carries everything in the URL and posts no body.
  const int32_t post_status = Post(client, url, nullptr, 0, response, user_data);
  if (post_status != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_active] http post failed");
    return post_status;
  }
  const int32_t parse_status = parse_active_response(response, active_success, activated);
  if (parse_status != 0) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[device_active] parse active response failed");
  }
  return parse_status;
}
