// Connection safety settings shared by every libcurl transfer of the library.
#pragma once

#include <curl/curl.h>

namespace curl_httpclient {

// Turns on verification of the server's certificate chain and host name against the
// system's trusted authorities. When the platform names an extra CA bundle
// (platform::ExtraCaFile), its authorities are trusted as well, beside the system's.
// An extra bundle that cannot be read is logged and left out. Returns the first
// libcurl error, CURLE_OK when everything was applied. Thread-safe.
CURLcode ApplyTlsVerification(CURL* handle);

}  // namespace curl_httpclient
