/*
 * Brings libcurl up once per process, giving it the C allocator and a strdup wrapper as its memory
 * functions.
 */
#include "curl_client/curl_global.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace curl_httpclient {
namespace {

char* DuplicateString(const char* text) { return ::strdup(text); }

}  // namespace

int InitCurlOnce() {
  static std::mutex lock;
  static int init_count = 0;
  std::lock_guard<std::mutex> guard(lock);
  // The lock is held across curl_global_init_mem, so concurrent first callers wait, then see the
  // count.
  if (init_count > 0) return 0;
  ++init_count;
  const CURLcode rc = curl_global_init_mem(CURL_GLOBAL_ALL, std::malloc, std::free, std::realloc,
                                           DuplicateString, std::calloc);
  if (rc != CURLE_OK) {
    --init_count;
    return 2;
  }
  return 0;
}

}  // namespace curl_httpclient
