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

#include <string>
#include <utility>
#include <vector>

namespace curl_httpclient {

// Keeps the DNS names and addresses of the server's own certificate as the handshake checks
// it, so a failure can say which host the certificate is for. Attach it to a handle before
// the transfer; it must outlive the transfer. Used by one transfer at a time.
class PeerCertificateNames {
 public:
  // Returns the libcurl error of setting the hook (CURLE_NOT_BUILT_IN without OpenSSL).
  CURLcode Attach(CURL* handle);
  const std::vector<std::string>& names() const { return names_; }
  // Called by the handshake's hook.
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }

 private:
  std::vector<std::string> names_;
};

}  // namespace curl_httpclient
