// What went wrong with a transfer, in plain words, and whether trying again can help.
//
// Both clients collect the facts of a failed transfer (libcurl's code and error buffer, the
// HTTP status and its reason phrase, the proxy's answer to a tunnel request, the proxy in
// use, the names of the server's certificate, a failed write's errno) and hand them to
// DescribeFailure, so a download and a settings request explain the same failure alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace curl_httpclient {

// How a caller should treat a failed transfer.
struct TransferFailure {
  enum class Kind {
    kNone,       // Not a failure (success or cancel).
    kTransient,  // The network, the server or a proxy may recover: trying again can help.
    kPermanent,  // The same request would fail the same way (certificate, 4xx, proxy auth).
    kNoSpace,    // The destination's disk or the file size limit is full.
  };

  Kind kind = Kind::kNone;
  int curl_code = 0;
  long http_status = 0;  // Of the last response; 0 when none arrived.
  // Seconds the server asked us to wait (Retry-After on 429/503), capped at
  // kMaxRetryAfterSeconds; -1 when it did not ask.
  int retry_after_seconds = -1;
  // Plain words, e.g. "HTTP 404 Not Found"; empty when nothing is known beyond the code.
  std::string cause;
};

inline constexpr int kMaxRetryAfterSeconds = 60;

// What the header lines of a transfer said. Each response (a proxy's answer to CONNECT,
// redirects, the final one) starts with its status line; the fields other than the reason
// phrases belong to the latest response.
struct ResponseHeaderLog {
  std::map<long, std::string> reasons;  // Reason phrase by status code.
  std::string etag;
  std::string last_modified;
  std::string retry_after;

  // Takes one header line as libcurl's header callback hands it over.
  void Add(const char* data, size_t length);
};

// Everything a client knows about a transfer that ended.
struct TransferFacts {
  int curl_code = 0;
  long http_status = 0;
  std::string reason_phrase;  // Of `http_status`'s status line.
  long proxy_status = 0;      // The proxy's answer to a tunnel (CONNECT) request; 0: none.
  std::string proxy_reason_phrase;
  std::string error_buffer;  // libcurl's CURLOPT_ERRORBUFFER text.
  std::string host;          // The URL's host.
  std::string proxy;         // "host:port" of the proxy in use; empty: direct.
  // DNS names and addresses of the server's own certificate, when a handshake got that far.
  std::vector<std::string> certificate_names;
  int write_errno = 0;      // errno of a failed write into the destination; 0: none.
  std::string retry_after;  // The Retry-After header of the last response, as sent.
};

// The failure the facts describe; kind kNone for a transfer that succeeded (code 0, no
// error status) or was cancelled (code 42). `now` dates an HTTP-date Retry-After.
TransferFailure DescribeFailure(const TransferFacts& facts, std::time_t now = std::time(nullptr));

// Seconds to wait from a Retry-After value (delta seconds or an HTTP date), at most
// kMaxRetryAfterSeconds and at least 0; nullopt when the value is neither.
std::optional<int> ParseRetryAfter(const std::string& value, std::time_t now);

// " (<cause>)" when the failure has a cause, else "". Appended to a failure's text.
std::string CauseSuffix(const TransferFailure& failure);

// The scheme, host and port of `url` ("https://127.0.0.1:8443"); the default port is
// written out. Empty when the URL has no "scheme://".
std::string UrlOrigin(const std::string& url);
// The host of `url`, without brackets, user or port; empty when there is none.
std::string UrlHost(const std::string& url);

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy libcurl uses for `url` when no proxy option is set, as "host:port" (no user or
// password; port 1080 when the variable names none); empty for a direct connection. Reads,
// as libcurl does: "http_proxy" (lower case only) for http, "https_proxy" then
// "HTTPS_PROXY" for https, then "all_proxy" / "ALL_PROXY"; "no_proxy" / "NO_PROXY" ("*", or
// a comma-separated list of host names, domain suffixes and addresses) exempts a host.
std::string ResolveProxy(const std::string& url, const EnvironmentLookup& environment);
// ResolveProxy with the process environment, or the local proxy when `use_local_proxy`.
std::string ProxyInUse(const std::string& url, bool use_local_proxy);

}  // namespace curl_httpclient
