/*
 * Turns the facts of an ended transfer into a TransferFailure: a kind that tells callers whether
 * to retry, a plain-words cause and a Retry-After wait. Cause and Classify each check the facts in
 * a fixed priority: the write errno first, then the proxy's tunnel status, the HTTP status, and
 * last the libcurl code. ResponseHeaderLog::Add gathers reason phrases and validators line by line
 * while headers arrive. A small URL parser underlies UrlOrigin, UrlHost and ResolveProxy.
 * ResolveProxy picks a proxy from the environment variables listed in the header, so a cause can
 * name the proxy a transfer went through.
 */
#include "curl_client/curl_failure.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "curl_client/curl_options.h"
#include "platform/paths.h"
#include "runtime/string_util.h"

namespace curl_httpclient {
namespace {

using Kind = TransferFailure::Kind;

// HTTP/2 has no reason phrases; these stand in for the ones a user may meet.
const char* StandardReason(long status) {
  // Unlisted codes yield "", so StatusText prints the bare number.
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// A supplied reason wins over the table. Examples: (404, "") gives "404 Not Found", (404, "Nope")
// gives "404 Nope", and (418, "") gives "418".
std::string StatusText(long status, const std::string& reason) {
  std::string text = runtime::NumberToString(static_cast<int64_t>(status));
  const std::string words = reason.empty() ? StandardReason(status) : reason;
  if (!words.empty()) text += " " + words;
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Join(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

// A name mismatch is detected from libcurl's error text. For host a.test with certificate names
// {b.test, c.test} the result is "TLS: certificate is for b.test, c.test, not a.test". Any other
// verification error keeps the text after "SSL certificate problem: ", or the whole buffer when
// that prefix is absent.
std::string TlsCause(const TransferFacts& facts) {
  const std::string& error = facts.error_buffer;
  if (Contains(error, "subject name") || Contains(error, "host name")) {
    if (facts.certificate_names.empty()) return "TLS: certificate is not for " + facts.host;
    return "TLS: certificate is for " + Join(facts.certificate_names) + ", not " + facts.host;
  }
  static constexpr char kProblem[] = "SSL certificate problem: ";
  const size_t problem = error.find(kProblem);
  const std::string detail =
      problem != std::string::npos ? error.substr(problem + std::strlen(kProblem)) : error;
  std::string cause = "TLS: the server certificate is not trusted";
  if (!detail.empty()) cause += ": " + detail;
  return cause + "; host " + facts.host;
}

// ENOSPC and EDQUOT share one wording; any other errno falls back to strerror's text.
std::string WriteCause(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "no space left on the disk";
    case EFBIG:
      return "the file is larger than the disk or the file size limit allows";
    default:
      return std::string("cannot write the file: ") + std::strerror(error);
  }
}

std::string WithDetail(std::string cause, const std::string& detail) {
  if (!detail.empty()) cause += ": " + detail;
  return cause;
}

// A write errno outranks everything else: a 404 whose body write failed with ENOSPC reads "no
// space left on the disk". A proxy refusal (300 or above) is checked before the server's status.
std::string Cause(const TransferFacts& facts) {
  if (facts.write_errno != 0) return WriteCause(facts.write_errno);
  if (facts.proxy_status >= 300) {
    return "proxy refused the tunnel: " + StatusText(facts.proxy_status, facts.proxy_reason_phrase);
  }
  if (facts.http_status >= 400) return "HTTP " + StatusText(facts.http_status, facts.reason_phrase);
  switch (facts.curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return TlsCause(facts);
    case CURLE_SSL_CACERT_BADFILE:
      return WithDetail("TLS: cannot read the trusted certificates", facts.error_buffer);
    case CURLE_SSL_CONNECT_ERROR:
      return WithDetail("TLS handshake failed", facts.error_buffer);
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "cannot resolve proxy " + facts.proxy;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "cannot resolve host " + facts.host;
    case CURLE_COULDNT_CONNECT:
      // A non-empty proxy means the failed connection was to the proxy, not to the host.
      return facts.proxy.empty() ? "cannot connect to " + facts.host
                                 : "cannot connect to proxy " + facts.proxy;
    case CURLE_OPERATION_TIMEDOUT:
      // Error text containing "too slow" is reported as "stalled"; every other timeout is reported
      // as "timed out".
      return WithDetail(Contains(facts.error_buffer, "too slow") ? "stalled" : "timed out",
                        facts.error_buffer);
    case CURLE_PARTIAL_FILE:
      return "connection closed before the end of the file";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without an answer";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return WithDetail("connection lost", facts.error_buffer);
    default:
      // Without error-buffer text, libcurl's generic message for the code is used.
      return facts.error_buffer.empty()
                 ? std::string(curl_easy_strerror(static_cast<CURLcode>(facts.curl_code)))
                 : facts.error_buffer;
  }
}

// Space errors come first, then certificate codes, then a proxy 403/407, then 4xx. A 4xx is
// permanent except 408 and 429, which may pass. Everything else is transient: 5xx, network codes,
// and other write errnos. Examples: 404 is permanent, while 429 and 503 are transient.
Kind Classify(const TransferFacts& facts) {
  switch (facts.write_errno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Kind::kNoSpace;
    default:
      break;
  }
  switch (facts.curl_code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Kind::kPermanent;
    default:
      break;
  }
  if (facts.proxy_status == 407 || facts.proxy_status == 403) return Kind::kPermanent;
  const long status = facts.http_status;
  if (status >= 400 && status < 500 && status != 408 && status != 429) return Kind::kPermanent;
  return Kind::kTransient;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips only spaces and tabs at both ends; an all-blank text yields "".
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

struct ParsedUrl {
  std::string scheme;  // Lower case.
  std::string host;
  std::string port;  // Empty when the URL names none.
};

std::optional<ParsedUrl> ParseUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = Lower(url.substr(0, scheme_end));
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    parsed.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') {
      parsed.port = authority.substr(close + 2);
    }
  } else {
    // Without a colon, rfind yields npos and substr keeps the whole authority as the host; "h:80"
    // splits into "h" and "80".
    const size_t colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) parsed.port = authority.substr(colon + 1);
  }
  parsed.host = Lower(parsed.host);
  return parsed;
}

// Other schemes get no default, so UrlOrigin then writes no port.
std::string DefaultPort(const std::string& scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return std::string();
}

// Entries are trimmed and lower-cased, and leading dots are dropped, so "example.com" and
// ".example.com" both match the domain and its subdomains at a dot boundary. For example,
// "a.example.com" matches but "badexample.com" does not. The `<=` bound lets the last entry, even
// an empty one after a trailing comma, be examined before start passes the end.
bool NoProxyExempts(const std::string& host, const std::string& list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = Lower(Trim(list.substr(start, end - start)));
    start = end + 1;
    if (entry == "*") return true;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Skips set-but-empty variables, so an empty https_proxy falls through to HTTPS_PROXY.
std::optional<std::string> FirstSet(const EnvironmentLookup& environment,
                                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Drops the trailing CR/LF that libcurl hands over, then spaces and tabs at both ends.
std::string TrimLine(const char* data, size_t length) {
  std::string line(data, length);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return Trim(line);
}

// The name must end exactly at the colon and compares case-insensitively: "etag:" matches,
// "ETag-X:" does not.
bool HeaderIs(const std::string& line, size_t colon, const char* name) {
  const size_t length = std::strlen(name);
  return colon == length && strncasecmp(line.c_str(), name, length) == 0;
}

}  // namespace

// Each status line clears the validators, so they always describe the latest response. Reasons are
// keyed by code, so a later response with the same code overwrites the earlier one. Example:
// "HTTP/1.1 200 Connection established" then "HTTP/2 404" gives {200: "Connection established",
// 404: ""}.
void ResponseHeaderLog::Add(const char* data, size_t length) {
  const std::string line = TrimLine(data, length);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // "HTTP/1.1 404 Not Found": a new response begins.
    etag.clear();
    last_modified.clear();
    retry_after.clear();
    const size_t code_start = line.find(' ');
    if (code_start == std::string::npos) return;
    // strtol reads the number after the first space: "HTTP/2 200" gives 200.
    const long code = std::strtol(line.c_str() + code_start + 1, nullptr, 10);
    const size_t reason_start = line.find(' ', code_start + 1);
    reasons[code] =
        reason_start == std::string::npos ? std::string() : Trim(line.substr(reason_start + 1));
    return;
  }
  const size_t colon = line.find(':');
  // Lines without a colon, such as the blank line ending a header block, are ignored.
  if (colon == std::string::npos) return;
  const std::string value = Trim(line.substr(colon + 1));
  if (HeaderIs(line, colon, "ETag")) {
    etag = value;
  } else if (HeaderIs(line, colon, "Last-Modified")) {
    last_modified = value;
  } else if (HeaderIs(line, colon, "Retry-After")) {
    retry_after = value;
  }
}

// The code and status are copied even on success. A cancelled transfer reports kNone even with an
// error status. Retry-After is read only for 429 and 503; an unparseable value leaves -1.
TransferFailure DescribeFailure(const TransferFacts& facts, std::time_t now) {
  TransferFailure failure;
  failure.curl_code = facts.curl_code;
  failure.http_status = facts.http_status;
  const bool failed = (facts.curl_code != CURLE_OK || facts.http_status >= 400) &&
                      facts.curl_code != CURLE_ABORTED_BY_CALLBACK;
  if (!failed) return failure;
  failure.kind = Classify(facts);
  failure.cause = Cause(facts);
  if (facts.http_status == 429 || facts.http_status == 503) {
    failure.retry_after_seconds = ParseRetryAfter(facts.retry_after, now).value_or(-1);
  }
  return failure;
}

// Examples: "30" gives 30 and "120" gives 60. An HTTP date is read as UTC through timegm: a past
// date gives 0 and a date 90 s ahead gives 60. "-5" and dates followed by trailing text give
// nullopt.
std::optional<int> ParseRetryAfter(const std::string& value, std::time_t now) {
  const std::string text = Trim(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Only the cap matters for long numbers.
    if (text.size() > 6) return kMaxRetryAfterSeconds;
    return std::min(std::stoi(text), kMaxRetryAfterSeconds);
  }
  std::tm date{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date);
  if (end == nullptr || *end != '\0') return std::nullopt;
  const std::time_t when = ::timegm(&date);
  if (when <= now) return 0;
  return static_cast<int>(std::min<std::time_t>(when - now, kMaxRetryAfterSeconds));
}

std::string CauseSuffix(const TransferFailure& failure) {
  return failure.cause.empty() ? std::string() : " (" + failure.cause + ")";
}

std::string UrlOrigin(const std::string& url) {
  const std::optional<ParsedUrl> parsed = ParseUrl(url);
  if (!parsed) return std::string();
  const std::string port = parsed->port.empty() ? DefaultPort(parsed->scheme) : parsed->port;
  const bool literal_v6 = parsed->host.find(':') != std::string::npos;
  std::string origin =
      parsed->scheme + "://" + (literal_v6 ? "[" + parsed->host + "]" : parsed->host);
  if (!port.empty()) origin += ":" + port;
  return origin;
}

std::string UrlHost(const std::string& url) {
  const std::optional<ParsedUrl> parsed = ParseUrl(url);
  return parsed ? parsed->host : std::string();
}

// NO_PROXY is checked first, so an exempt host goes direct whatever proxy is set. Schemes other
// than http and https consult only all_proxy/ALL_PROXY.
std::string ResolveProxy(const std::string& url, const EnvironmentLookup& environment) {
  const std::optional<ParsedUrl> target = ParseUrl(url);
  if (!target) return std::string();
  if (const std::optional<std::string> no_proxy = FirstSet(environment, {"no_proxy", "NO_PROXY"});
      no_proxy && NoProxyExempts(target->host, *no_proxy)) {
    return std::string();
  }
  // Upper-case HTTP_PROXY is left alone on purpose: a CGI-style environment sets it from a
  // request header.
  std::optional<std::string> proxy;
  if (target->scheme == "http") proxy = FirstSet(environment, {"http_proxy"});
  if (target->scheme == "https") proxy = FirstSet(environment, {"https_proxy", "HTTPS_PROXY"});
  if (!proxy) proxy = FirstSet(environment, {"all_proxy", "ALL_PROXY"});
  if (!proxy) return std::string();

  const std::string with_scheme =
      proxy->find("://") == std::string::npos ? "http://" + *proxy : *proxy;
  const std::optional<ParsedUrl> parsed = ParseUrl(with_scheme);
  if (!parsed || parsed->host.empty()) return std::string();
  const bool literal_v6 = parsed->host.find(':') != std::string::npos;
  return (literal_v6 ? "[" + parsed->host + "]" : parsed->host) + ":" +
         (parsed->port.empty() ? "1080" : parsed->port);
}

std::string ProxyInUse(const std::string& url, bool use_local_proxy) {
  // The local proxy replaces the environment entirely; no NO_PROXY exemption applies.
  if (use_local_proxy) {
    return std::string(kLocalProxyHost) + ":" +
           runtime::NumberToString(static_cast<int64_t>(kLocalProxyPort));
  }
  return ResolveProxy(url, [](const char* name) { return platform::GetEnv(name); });
}

}  // namespace curl_httpclient
