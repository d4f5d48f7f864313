#include "curl_client/curl_options.h"

#include "curl_client/curl_tls.h"
#include "runtime/logging.h"
#include "runtime/switches.h"

namespace curl_httpclient {
namespace {

// Addresses come from the settings server and its configuration (packages, banners);
// without this limit a "file:", "scp:" or "dict:" address would read local files or
// reach other services.
CURLcode LimitToHttp(CURL* handle) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  return rc;
}

CURLcode UseLocalProxy(CURL* handle) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_PROXY, kLocalProxyHost);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_PROXYPORT, kLocalProxyPort);
  return rc;
}

}  // namespace

bool ReadLocalProxySwitch() {
  const bool use_local_proxy = runtime::HasSwitch("use_local_proxy");
  if (use_local_proxy) LOG(INFO) << "curl enable local proxy";
  return use_local_proxy;
}

CURLcode ApplyCommonOptions(CURL* handle, const std::string& url, bool use_local_proxy) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = LimitToHttp(handle);
  if (rc == CURLE_OK) rc = ApplyTlsVerification(handle);
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK && use_local_proxy) rc = UseLocalProxy(handle);
  return rc;
}

}  // namespace curl_httpclient
