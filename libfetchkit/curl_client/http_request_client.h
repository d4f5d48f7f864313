// One-shot HTTP requests over libcurl: the JSON POST of analytics envelopes, the raw POST of
// registration bodies and the GET of the update configuration.
//
// Every call is synchronous on the calling thread. A client belongs to the thread that
// created it; create one per request on the stack and throw it away afterwards. Any number of
// clients may run at once on different threads.
//
// Results are libcurl result codes: 0 when the transfer completed, 2 when no easy handle
// could be created, otherwise the code of the failure. For the POSTs the HTTP status is not
// examined: the body of any status lands in the response text and the result is 0. A GET
// answered with a status of 400 or more fails (22, CURLE_HTTP_RETURNED_ERROR) and appends
// nothing to the response text: an error page, a proxy's included, is never an answer to parse. TLS
// peers and host names are verified (system CA bundle plus the extra CA file the platform layer
// names). Redirects are not followed and nothing is retried here.
#pragma once

#include <map>
#include <string>

#include "curl_client/curl_failure.h"

namespace curl_httpclient {

class HttpRequestClient {
 public:
  // The connect time-out of every request, and the total time-out of both POSTs.
  static constexpr long kTimeoutSeconds = 10;

  // Reads the "use_local_proxy" switch: when given, every request goes through the HTTP
  // proxy at 127.0.0.1:8899.
  HttpRequestClient();
  HttpRequestClient(const HttpRequestClient&) = delete;
  HttpRequestClient& operator=(const HttpRequestClient&) = delete;

  // POST with "Content-Type: application/json" followed by one "key: value" header per entry
  // of `headers` in key order. The body is sent up to its first zero byte. The response body
  // is appended to `response`.
  int PostJson(const std::string& url, const std::map<std::string, std::string>& headers,
               const std::string& body, std::string* response);

  // POST of exactly the bytes of `body` (an empty body sends a zero-length POST), no extra
  // headers. The response body is appended to `response`.
  int PostBody(const std::string& url, const std::string& body, std::string* response);

  // GET with a total time-out of `timeout_seconds`. The response body is appended to
  // `response`. `failure` (optional) receives what went wrong, kind kNone on success.
  int Get(const std::string& url, std::string* response, long timeout_seconds,
          TransferFailure* failure = nullptr);

  bool uses_local_proxy() const { return use_local_proxy_; }

 private:
  enum class Method { kPostJson, kPostBody, kGet };

  int Perform(Method method, const std::string& url,
              const std::map<std::string, std::string>* headers, const std::string* body,
              std::string* response, long timeout_seconds, TransferFailure* failure);

  const bool use_local_proxy_;
};

}  // namespace curl_httpclient
