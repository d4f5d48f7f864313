/*
 * Turns each public call into one Perform run on a fresh easy handle that lives only for that
 * call. Perform builds the header list for JSON posts, applies the shared options, and wires the
 * body, response, header and error-buffer hooks. It then runs the transfer and gathers status,
 * proxy status, reason phrases, proxy and certificate names into TransferFacts. Every exit,
 * success included, goes through the fail lambda, which stores the code, fills failure when one is
 * given and returns the code as an int.
 */
#include "curl_client/http_request_client.h"

#include <curl/curl.h>

#include <map>
#include <memory>

#include "curl_client/curl_global.h"
#include "curl_client/curl_options.h"
#include "curl_client/curl_tls.h"

namespace curl_httpclient {
namespace {

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using ScopedEasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ScopedHeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl treats any count other than the one it passed as a write error.
size_t AppendToResponse(char* data, size_t size, size_t count, void* user_data) {
  auto* response = static_cast<std::string*>(user_data);
  // Returning (size_t)-1 differs from size * count, so libcurl aborts the transfer with a write
  // error.
  if (data == nullptr || response == nullptr) return static_cast<size_t>(-1);
  response->append(data, size * count);
  return size * count;
}

size_t RecordHeader(char* data, size_t size, size_t count, void* user_data) {
  static_cast<ResponseHeaderLog*>(user_data)->Add(data, size * count);
  return size * count;
}

// Appends `line` to `list`; on failure the whole list is freed and null returned.
ScopedHeaderList AppendHeader(ScopedHeaderList list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return nullptr;
  // On success grown is the head of the same list, or a new head when list was empty, so ownership
  // moves to the returned pointer. On failure list still owns the old nodes and frees them when it
  // leaves scope.
  list.release();
  return ScopedHeaderList(grown);
}

}  // namespace

HttpRequestClient::HttpRequestClient() : use_local_proxy_(ReadLocalProxySwitch()) {
  // A request may come before the engine has set libcurl up (analytics, registration), and
  // libcurl's own lazy set-up is not thread-safe.
  InitCurlOnce();
}

int HttpRequestClient::PostJson(const std::string& url,
                                const std::map<std::string, std::string>& headers,
                                const std::string& body, std::string* response) {
  return Perform(Method::kPostJson, url, &headers, &body, response, kTimeoutSeconds, nullptr);
}

int HttpRequestClient::PostBody(const std::string& url, const std::string& body,
                                std::string* response) {
  return Perform(Method::kPostBody, url, nullptr, &body, response, kTimeoutSeconds, nullptr);
}

int HttpRequestClient::Get(const std::string& url, std::string* response, long timeout_seconds,
                           TransferFailure* failure) {
  return Perform(Method::kGet, url, nullptr, nullptr, response, timeout_seconds, failure);
}

int HttpRequestClient::Perform(Method method, const std::string& url,
                               const std::map<std::string, std::string>* headers,
                               const std::string* body, std::string* response, long timeout_seconds,
                               TransferFailure* failure) {
  TransferFacts facts;
  facts.host = UrlHost(url);
  const auto fail = [&](CURLcode rc) {
    facts.curl_code = rc;
    if (failure != nullptr) *failure = DescribeFailure(facts);
    return static_cast<int>(rc);
  };
  if (failure != nullptr) *failure = TransferFailure();
  ScopedEasyHandle handle(curl_easy_init());
  if (!handle) return fail(CURLE_FAILED_INIT);
  CURL* curl = handle.get();

  // Declared before any option refers to it, so it outlives the transfer.
  ScopedHeaderList header_list;
  if (method == Method::kPostJson) {
    header_list = AppendHeader(std::move(header_list), "Content-Type: application/json");
    for (const auto& [key, value] : *headers) {
      // Once an append fails the list is already freed, so the loop stops and the request fails
      // with CURLE_OUT_OF_MEMORY below.
      if (!header_list) break;
      header_list = AppendHeader(std::move(header_list), key + ": " + value);
    }
    if (!header_list) return fail(CURLE_OUT_OF_MEMORY);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  }
  CURLcode rc = ApplyCommonOptions(curl, url, use_local_proxy_);
  if (rc != CURLE_OK) return fail(rc);
  if (method != Method::kGet) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl uses this pointer without copying it, so body must stay alive until
    // curl_easy_perform returns; it belongs to the caller, who is blocked in this call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    // Without a size libcurl sends the JSON text up to its first zero byte.
    if (method == Method::kPostBody) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToResponse);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  // Zero-filled so it reads as an empty string when libcurl writes no message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  ResponseHeaderLog response_facts;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &RecordHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response_facts);
  PeerCertificateNames certificate;
  (void)certificate.Attach(curl);  // Only for the failure's words.

  // This is the length before the transfer, so a failed GET drops only what this transfer
  // appended. For example, with 10 bytes already there and a 500-byte error page added, the text
  // is cut back to 10.
  const size_t kept = response->size();
  rc = curl_easy_perform(curl);
  long status = 0;
  // status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long proxy_status = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  // Only GET checks the HTTP status; a POST keeps CURLE_OK and the body whatever the status.
  if (rc == CURLE_OK && method == Method::kGet && status >= 400) {
    response->resize(kept);
    rc = CURLE_HTTP_RETURNED_ERROR;
  }
  facts.http_status = status;
  facts.reason_phrase = response_facts.reasons[status];
  facts.proxy_status = proxy_status;
  facts.proxy_reason_phrase = response_facts.reasons[proxy_status];
  facts.error_buffer = error_buffer;
  facts.proxy = ProxyInUse(url, use_local_proxy_);
  facts.certificate_names = certificate.names();
  facts.retry_after = response_facts.retry_after;
  // Success also goes through fail, so failure is filled from the gathered facts with curl_code
  // set to CURLE_OK.
  return fail(rc);
}

}  // namespace curl_httpclient
