// The libcurl options every transfer of the library shares, whichever client runs it.
// Each client adds the options of its own kind of transfer on top.
#pragma once

#include <curl/curl.h>

#include <string>

namespace curl_httpclient {

// The HTTP proxy transfers go through when the process runs with "use_local_proxy".
inline constexpr char kLocalProxyHost[] = "127.0.0.1";
inline constexpr long kLocalProxyPort = 8899;

// Whether the process runs with the "use_local_proxy" switch; logged when it does. A
// client reads it once, when it is created.
bool ReadLocalProxySwitch();

// Sets the address and what every transfer needs: HTTP and HTTPS only (redirects
// included), verified TLS, no signals (transfers run on worker threads) and, when
// `use_local_proxy`, the local proxy. Returns the first libcurl error, CURLE_OK when all
// were applied. Thread-safe.
CURLcode ApplyCommonOptions(CURL* handle, const std::string& url, bool use_local_proxy);

}  // namespace curl_httpclient
