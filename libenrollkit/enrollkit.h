/*
 * libenrollkit: registers this machine with the device-registration service.
 *
 * One synchronous entry point, kx_ug_dr_init, collects the device facts, asks the service
 * for a device id (did) and an install id (iid) through the caller's POST function,
 * activates the application and caches the answer in the user's keychain. Later runs on
 * the same machine are answered from that cache without any request.
 *
 * Every record below is owned by the caller and only read during the call; texts are
 * NUL-terminated UTF-8. Every operation returns a signed 32-bit status: 0 for success,
 * a small negative number naming the failing step (see the KX_UG_DR_ERR_* values), or a
 * non-zero value handed up unchanged from the caller's POST function or an external tool.
 *
 * The library starts no threads; all callbacks run on the thread that called
 * kx_ug_dr_init, before it returns.
 */
#ifndef LIBENROLLKIT_ENROLLKIT_H_
#define LIBENROLLKIT_ENROLLKIT_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define KX_UG_DR_EXPORT __attribute__((visibility("default")))
#define KX_UG_DR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KX_UG_DR_EXPORT
#define KX_UG_DR_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---------------------------------------------------------------------- */

/* Facts about the application being registered. */
typedef struct dr_app_info {
  uint64_t aid;             /* application identifier */
  const char* channel;      /* distribution channel */
  const char* package;      /* package name */
  const char* display_name; /* display name; also names the keychain cache item */
  const char* app_version;  /* application version ("version_code" in the requests) */
  const char* language;     /* application language */
  const char* app_region;   /* application region */
} dr_app_info;

/* The registration answer. success is always 1 when a result is delivered. */
typedef struct dr_result {
  int32_t success;
  uint64_t did;
  uint64_t iid;
} dr_result;

/* The activation answer: active_success is 1 when the service answered "success". */
typedef struct dr_active_result {
  int32_t active_success;
  int32_t activated;
} dr_active_result;

typedef void (*dr_log_callback)(const char* message, void* user_data);
typedef void (*dr_result_callback)(const dr_result* result, const char* message, void* user_data);
typedef void (*dr_active_result_callback)(const dr_active_result* result, const char* message,
                                          void* user_data);

/* The caller's callbacks. on_result is required; on_log and on_active_result may be null. */
typedef struct dr_callback {
  dr_log_callback on_log;                     /* every progress and error line */
  dr_result_callback on_result;               /* did and iid, once per successful run */
  dr_active_result_callback on_active_result; /* the activation outcome */
} dr_callback;

/*
 * Performs one HTTP POST of body_length bytes (body may be null when body_length is 0).
 * On entry *response_length holds the capacity of response; on success the function
 * writes at most that many bytes of the answer into response, stores their count in
 * *response_length and returns 0. Any non-zero return is a failure and becomes the
 * status of kx_ug_dr_init unchanged.
 */
typedef int32_t (*dr_post_function)(const char* url, const unsigned char* body, size_t body_length,
                                    char* response, size_t* response_length, void* user_data);

/* The caller's network client. Null URLs count as empty texts. */
typedef struct dr_network_client {
  dr_post_function post;
  const char* registry_url; /* registration endpoint, without query */
  const char* active_url;   /* activation endpoint, without query */
} dr_network_client;

/* Parser handed to kx_ug_dr_read_exec_cmd: reads the command's output stream. */
typedef int32_t (*kx_ug_dr_cmd_parser)(FILE* stream, void* context);

/* ---- Status values ---------------------------------------------------------------- */

#define KX_UG_DR_OK 0

/* Record checks (kx_ug_dr_init): a record, on_result or post is missing. */
#define KX_UG_DR_ERR_PARAM (-2)

/* Command runner (kx_ug_dr_read_exec_cmd); otherwise parser status plus exit code. */
#define KX_UG_DR_ERR_CMD_START (-2)
#define KX_UG_DR_ERR_CMD_WAIT (-3)

/* Hardware identity (registry listing). */
#define KX_UG_DR_ERR_SYSTEM_NULL (-1)
#define KX_UG_DR_ERR_SYSTEM_PARSER_NULL (-4)
#define KX_UG_DR_ERR_NO_UUID (-5)

/* Device facts. */
#define KX_UG_DR_ERR_NO_MEMORY (-1)
#define KX_UG_DR_ERR_MAC_QUERY_SIZE (-3)
#define KX_UG_DR_ERR_MAC_NO_MEMORY (-4)
#define KX_UG_DR_ERR_MAC_QUERY_DATA (-5)

/* Registration request. */
#define KX_UG_DR_ERR_ZERO_ID (-1)       /* the service answered a did or iid of 0 */
#define KX_UG_DR_ERR_REGISTER_BODY (-2) /* URL or JSON body cannot be built */
#define KX_UG_DR_ERR_GZIP_INIT (-3)
#define KX_UG_DR_ERR_GZIP_DEFLATE (-4)
#define KX_UG_DR_ERR_GZIP_FINISH (-5) /* also: compressed body too large */
#define KX_UG_DR_ERR_GZIP_END (-6)
#define KX_UG_DR_ERR_SEAL_NO_MEMORY (-7)
#define KX_UG_DR_ERR_SEAL (-8) /* the body could not be sealed */
#define KX_UG_DR_ERR_REGISTER_NOT_JSON (-9)
#define KX_UG_DR_ERR_REGISTER_NO_DID (-10) /* no string "device_id_str" */
#define KX_UG_DR_ERR_REGISTER_NO_IID (-11) /* no string "install_id_str" */

/* Activation request. */
#define KX_UG_DR_ERR_ACTIVE_URL (-2) /* app name not convertible, or URL too long */
#define KX_UG_DR_ERR_ACTIVE_NOT_JSON (-5)
#define KX_UG_DR_ERR_ACTIVE_NO_MESSAGE (-6)

/* Keychain cache: load failures add the tool's exit code; store failures too. */
#define KX_UG_DR_ERR_CACHE (-1)

/* Console log priorities. */
#define KX_UG_DR_PRIO_PROGRESS 2
#define KX_UG_DR_PRIO_IDENTITY 3
#define KX_UG_DR_PRIO_DEFAULT_THRESHOLD 4
#define KX_UG_DR_PRIO_ERROR 5

/* ---- Exports ---------------------------------------------------------------------- */

/*
 * Registers the machine. skip_cache non-zero skips the keychain lookup (the cache is still
 * rewritten at the end); cache_path is accepted and not consulted; user_data is handed back
 * as the last argument of every callback and of post.
 */
KX_UG_DR_EXPORT int32_t kx_ug_dr_init(const dr_app_info* app_info, const dr_callback* callback,
                                      const dr_network_client* network_client, int32_t skip_cache,
                                      const char* cache_path, void* user_data);

/* 1. */
KX_UG_DR_EXPORT int32_t kx_ug_dr_get_version_code(void);
/* "1.2.6", in a static buffer. */
KX_UG_DR_EXPORT const char* kx_ug_dr_get_version_name(void);
/* "MAC". */
KX_UG_DR_EXPORT const char* kx_ug_dr_get_platform(void);

/* Console threshold with a range check: 0 to 6 are taken, anything else becomes 4. */
KX_UG_DR_EXPORT void kx_ug_dr_set_log_priority(int32_t priority);
/* Console threshold without a check. */
KX_UG_DR_EXPORT void kx_ug_dr_log_set_prio(int32_t priority);
/* Writes one line to standard output when priority reaches the threshold (at most 2047
 * characters; priority 5 lines carry the prefix "*ERROR* "). */
KX_UG_DR_EXPORT void kx_ug_dr_log(int32_t priority, const char* format, ...) KX_UG_DR_PRINTF(2, 3);

/*
 * Runs command through the system shell, feeds its standard output to parser (may be
 * null) and returns the parser's status plus the command's exit code; KX_UG_DR_ERR_CMD_START
 * when the command cannot be started, KX_UG_DR_ERR_CMD_WAIT when it cannot be waited for.
 */
KX_UG_DR_EXPORT int32_t kx_ug_dr_read_exec_cmd(const char* command, kx_ug_dr_cmd_parser parser,
                                               void* context);

#ifdef __cplusplus
}
#endif

#endif /* LIBENROLLKIT_ENROLLKIT_H_ */
