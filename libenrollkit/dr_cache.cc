/*
 * Keeps a registration record in the keychain by running the "security" tool. dr_cache_store
 * formats the record with kRecordFormat, seals the text with vetlog_decorated, Base64-encodes it
 * and passes it on standard input to add-generic-password. dr_cache_load runs
 * find-generic-password and hands its output to cb_parse_keychain_load, which decodes and opens
 * each line and fills the record through ReadRecord. Both build the item name through QuotedLabel,
 * so a store and a later load with the same display name address the same item.
 * dr_cache_load_state carries the caller's record and the version read from the line parser to the
 * final check.
 */
#include "dr_cache.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dr_base64.h"
#include "dr_envelope.h"
#include "dr_exec.h"
#include "dr_string.h"
#include "dr_tools.h"
#include "enrollkit.h"

namespace {

// fgets reads longer lines in pieces, and each piece is decoded as if it were a line of its own.
constexpr size_t kLinePieceSize = 1024;
constexpr size_t kRecordTextSize = 384;
constexpr size_t kOpenedTextSize = 1024;
constexpr size_t kWordSize = 2048;
constexpr size_t kCommandSize = 8192;
constexpr char kAccount[] = "Info";
// The fields run together without separators. The sscanf pattern in ReadRecord spells the same
// literal words, so a change to one must be made in both.
constexpr char kRecordFormat[] =
    "version=%ddr_did=%lluiid=%lluactive_success=%dactivated=%duuid=%s";

// Frees calloc'd buffers on every return path, including the early error returns.
struct FreeDeleter {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// Label and service of the item, "KXdr_" + display name, as one shell word.
bool QuotedLabel(const char* display_name, char* word, size_t size) {
  char label[kWordSize] = {};
  return dr_snprintf(label, sizeof label, "KXdr_%s", display_name != nullptr ? display_name : "") ==
             0 &&
         dr_shell_quote(label, word, size) == 0;
}

// Reads one opened record text; true when it was a complete record.
bool ReadRecord(const char* text, dr_cache_load_state* state) {
  unsigned long long did = 0;
  unsigned long long iid = 0;
  int active_success = 0;
  int activated = 0;
  int version = 0;
  char uuid[256] = {};
  // sscanf stops at the first mismatch, so a count of 6 means every literal word and value
  // matched. The uuid is read up to white space and at most 255 characters.
  const int fields = std::sscanf(text,
                                 "version=%ddr_did=%lluiid=%lluactive_success=%dactivated=%duuid="
                                 "%255s",
                                 &version, &did, &iid, &active_success, &activated, uuid);
  // The version is stored even for an incomplete text so the caller's version check sees what was
  // read. The record itself is written only on a full match.
  state->version = version;
  if (fields != 6 || version != kCacheRecordVersion) return false;
  state->record->did = did;
  state->record->iid = iid;
  state->record->active_success = active_success;
  state->record->activated = activated;
  // The record's uuid field and the local buffer both hold 256 bytes.
  uni_strncpy_s(state->record->uuid, sizeof state->record->uuid, uuid, sizeof uuid);
  return true;
}

}  // namespace

int32_t cb_parse_keychain_load(FILE* stream, void* context) {
  auto* state = static_cast<dr_cache_load_state*>(context);
  if (state == nullptr || state->record == nullptr) return -1;
  bool complete = false;
  char line[kLinePieceSize];
  while (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr) {
    // The line is the stored secret; only its size goes to the console.
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_cache_load] read %zu characters", std::strlen(line));
    // The trimming removes surrounding white space and the line end; left in place, they would
    // make the length fail the decoder's multiple-of-four rule.
    str_trim_left(line, " ");
    str_trim_right(line, " \t\r\n");
    const size_t decoded_size = b64_decoded_size(line);
    // The extra zeroed byte keeps the buffer non-empty even when the decoded size is 0.
    Owned<unsigned char> decoded(static_cast<unsigned char*>(std::calloc(decoded_size + 1, 1)));
    // Any line that is not Base64 ends the whole read with -1, even when a later line would hold
    // the record.
    if (!decoded || dr_base64_decode(line, std::strlen(line), decoded.get(), decoded_size) != 0) {
      kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_keychain_load] base64 decode failed");
      kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_cache_load] b64_decode_data freed");
      return -1;
    }
    char opened[kOpenedTextSize] = {};
    size_t opened_length = 0;
    // An envelope no longer than its prefix has no payload, so opened_length stays 0 and the line
    // is skipped. The cap of 1023 leaves the last byte of the zero-filled buffer as a terminator.
    if (decoded_size > kEnvelopePrefixSize) {
      opened_length = decoded_size - kEnvelopePrefixSize;
      if (opened_length > sizeof opened - 1) opened_length = sizeof opened - 1;
      vetlog_decrypt(decoded.get(), decoded_size, reinterpret_cast<unsigned char*>(opened),
                     &opened_length);
    }
    decoded.reset();
    kx_ug_dr_log(KX_UG_DR_PRIO_PROGRESS, "[dr_cache_load] b64_decode_data freed");
    // Only the first line that opens to a "version" text is parsed, and reading stops there
    // whether or not the record is complete.
    if (opened_length > 0 && str_startswith_case(opened, "version")) {
      complete = ReadRecord(opened, state);
      break;
    }
  }
  // Fails when no line matched, when the version differs, or when the text stopped short of the
  // uuid.
  if (state->version != kCacheRecordVersion || !complete) {
    kx_ug_dr_log(KX_UG_DR_PRIO_ERROR, "[dr_cache_load] version not match");
    return -1;
  }
  return 0;
}

int32_t dr_cache_load(dr_cache_record* record, const char* display_name, const char* cache_path) {
  (void)cache_path;  // the cache lives in the keychain
  if (record == nullptr) return KX_UG_DR_ERR_CACHE;
  char security[kWordSize] = {};
  char label[kWordSize] = {};
  char command[kCommandSize] = {};
  // The tool path, the quoted label and the command are built in that order, and any failure
  // returns before anything runs.
  if (dr_tool_command("security", security, sizeof security) != 0 ||
      !QuotedLabel(display_name, label, sizeof label) ||
      dr_snprintf(command, sizeof command, "%s -i find-generic-password -l %s -a %s -w", security,
                  label, kAccount) != 0) {
    return KX_UG_DR_ERR_CACHE;
  }
  // The version starts at 0, so output with no usable line fails the parser's version check.
  dr_cache_load_state state = {record, 0};
  return kx_ug_dr_read_exec_cmd(command, cb_parse_keychain_load, &state);
}

int32_t dr_cache_store(const dr_cache_record* record, const char* display_name,
                       const char* cache_path) {
  (void)cache_path;  // the cache lives in the keychain
  if (record == nullptr) return KX_UG_DR_ERR_CACHE;
  char text[kRecordTextSize] = {};
  if (dr_snprintf(text, sizeof text, kRecordFormat, kCacheRecordVersion,
                  static_cast<unsigned long long>(record->did),
                  static_cast<unsigned long long>(record->iid), record->active_success,
                  record->activated, record->uuid) != 0) {
    return KX_UG_DR_ERR_CACHE;
  }
  const size_t text_length = std::strlen(text);
  size_t sealed_length = vetlog_sealed_size(text_length);
  Owned<unsigned char> sealed(static_cast<unsigned char*>(std::calloc(sealed_length, 1)));
  if (!sealed) return KX_UG_DR_ERR_CACHE;
  // The sealing call may lower sealed_length to the length actually written, and the encoding
  // below uses that value.
  vetlog_decorated(reinterpret_cast<const unsigned char*>(text), text_length, sealed.get(),
                   &sealed_length);
  // The +1 leaves room for the terminator, so strlen can measure the encoded text passed to the
  // tool.
  const size_t encoded_size = b64_encoded_size(sealed_length) + 1;
  Owned<char> encoded(static_cast<char*>(std::calloc(encoded_size, 1)));
  if (!encoded || dr_base64_encode(sealed.get(), sealed_length, encoded.get(), encoded_size) != 0) {
    return KX_UG_DR_ERR_CACHE;
  }

  char security[kWordSize] = {};
  char label[kWordSize] = {};
  char command[kCommandSize] = {};
  // "-w" last, without a value: the tool reads the password from standard input, where no
  // other user can see it (a command line can be read by anyone from the process list).
  if (dr_tool_command("security", security, sizeof security) != 0 ||
      !QuotedLabel(display_name, label, sizeof label) ||
      dr_snprintf(command, sizeof command, "%s add-generic-password -s %s -a %s -U -w", security,
                  label, kAccount) != 0) {
    return KX_UG_DR_ERR_CACHE;
  }
  // A keychain write that fails is reported: the next run must not believe it was cached.
  return dr_exec_cmd_with_input(command, encoded.get(), std::strlen(encoded.get()));
}
