#include "curl_client/curl_failure.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "curl_client/resume_record.h"

namespace curl_httpclient {
namespace {

using Kind = TransferFailure::Kind;

TEST(ResolveProxyTest, FollowsTheConventionalVariables) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string url;
    Environment environment;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {"nothing set", "https://example.test/p", {}, ""},
      {"http_proxy for http",
       "http://example.test/p",
       {{"http_proxy", "http://proxy:3128"}},
       "proxy:3128"},
      {"http_proxy is not for https",
       "https://example.test/p",
       {{"http_proxy", "http://proxy:3128"}},
       ""},
      {"upper-case HTTP_PROXY is ignored",
       "http://example.test/p",
       {{"HTTP_PROXY", "http://proxy:3128"}},
       ""},
      {"https_proxy, credentials left out",
       "https://example.test/p",
       {{"https_proxy", "http://user:secret@127.0.0.1:3128"}},
       "127.0.0.1:3128"},
      {"HTTPS_PROXY",
       "https://example.test/p",
       {{"HTTPS_PROXY", "127.0.0.1:8080"}},
       "127.0.0.1:8080"},
      {"lower case first",
       "https://example.test/p",
       {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "a:1"},
      {"ALL_PROXY as the fallback",
       "https://example.test/p",
       {{"ALL_PROXY", "http://all:9"}},
       "all:9"},
      {"default port", "http://example.test/p", {{"http_proxy", "http://proxy"}}, "proxy:1080"},
      {"NO_PROXY names the host",
       "https://example.test/p",
       {{"https_proxy", "http://proxy:3128"}, {"NO_PROXY", "other.test, example.test"}},
       ""},
      {"no_proxy domain suffix",
       "https://dl.example.test/p",
       {{"https_proxy", "http://proxy:3128"}, {"no_proxy", ".example.test"}},
       ""},
      {"no_proxy suffix needs a dot",
       "https://badexample.test/p",
       {{"https_proxy", "http://proxy:3128"}, {"no_proxy", "example.test"}},
       "proxy:3128"},
      {"no_proxy star",
       "https://example.test/p",
       {{"https_proxy", "http://proxy:3128"}, {"no_proxy", "*"}},
       ""},
      {"no_proxy address",
       "http://127.0.0.1:8080/p",
       {{"http_proxy", "http://proxy:3128"}, {"no_proxy", "localhost,127.0.0.1"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lookup = [&c](const char* name) -> std::optional<std::string> {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(ResolveProxy(c.url, lookup), c.proxy);
  }
}

TEST(DescribeFailureTest, SaysTheCauseAndTheKind) {
  struct Case {
    const char* name;
    TransferFacts facts;
    Kind kind;
    std::string cause;
  };
  TransferFacts untrusted;
  untrusted.curl_code = CURLE_PEER_FAILED_VERIFICATION;
  untrusted.error_buffer = "SSL certificate problem: unable to get local issuer certificate";
  untrusted.host = "127.0.0.1";
  TransferFacts wrong_host = untrusted;
  wrong_host.error_buffer =
      "SSL: no alternative certificate subject name matches target host name '127.0.0.1'";
  wrong_host.certificate_names = {"wrong.example"};
  TransferFacts tunnel;
  tunnel.curl_code = CURLE_RECV_ERROR;
  tunnel.proxy_status = 407;
  tunnel.proxy = "127.0.0.1:3128";
  TransferFacts tunnel_denied = tunnel;
  tunnel_denied.proxy_status = 403;
  tunnel_denied.proxy_reason_phrase = "Forbidden by policy";
  TransferFacts tunnel_target_down = tunnel;
  tunnel_target_down.proxy_status = 503;
  TransferFacts proxy_down;
  proxy_down.curl_code = CURLE_COULDNT_CONNECT;
  proxy_down.proxy = "127.0.0.1:3128";
  TransferFacts plain_proxy_auth;
  plain_proxy_auth.curl_code = CURLE_HTTP_RETURNED_ERROR;
  plain_proxy_auth.http_status = 407;
  TransferFacts disk_full;
  disk_full.curl_code = CURLE_WRITE_ERROR;
  disk_full.write_errno = ENOSPC;
  TransferFacts reset;
  reset.curl_code = CURLE_RECV_ERROR;
  reset.error_buffer = "Recv failure: Connection reset by peer";

  const std::vector<Case> cases = {
      {"unknown authority", untrusted, Kind::kPermanent,
       "TLS: the server certificate is not trusted: unable to get local issuer certificate; "
       "host 127.0.0.1"},
      {"certificate for another host", wrong_host, Kind::kPermanent,
       "TLS: certificate is for wrong.example, not 127.0.0.1"},
      {"tunnel needs credentials", tunnel, Kind::kPermanent,
       "proxy refused the tunnel: 407 Proxy Authentication Required"},
      {"tunnel forbidden", tunnel_denied, Kind::kPermanent,
       "proxy refused the tunnel: 403 Forbidden by policy"},
      {"tunnel target down", tunnel_target_down, Kind::kTransient,
       "proxy refused the tunnel: 503 Service Unavailable"},
      {"proxy down", proxy_down, Kind::kTransient, "cannot connect to proxy 127.0.0.1:3128"},
      {"plain proxy needs credentials", plain_proxy_auth, Kind::kPermanent,
       "HTTP 407 Proxy Authentication Required"},
      {"disk full", disk_full, Kind::kNoSpace, "no space left on the disk"},
      {"connection reset", reset, Kind::kTransient,
       "connection lost: Recv failure: Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferFailure failure = DescribeFailure(c.facts);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(CauseSuffix(failure), " (" + c.cause + ")");
  }
  EXPECT_EQ(DescribeFailure(TransferFacts()).kind, Kind::kNone);
  TransferFacts canceled;
  canceled.curl_code = CURLE_ABORTED_BY_CALLBACK;
  EXPECT_EQ(DescribeFailure(canceled).kind, Kind::kNone);
}

TEST(ParseRetryAfterTest, SecondsOrDateCappedAtAMinute) {
  const std::time_t now = 1'800'000'000;  // 2027-01-15 08:00:00 UTC.
  struct Case {
    const char* value;
    std::optional<int> seconds;
  };
  const Case kCases[] = {
      {"0", 0},
      {" 30 ", 30},
      {"600", 60},
      {"99999999999", 60},
      {"Fri, 15 Jan 2027 08:00:20 GMT", 20},
      {"Fri, 15 Jan 2027 09:00:00 GMT", 60},
      {"Fri, 15 Jan 2027 07:00:00 GMT", 0},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParseRetryAfter(c.value, now), c.seconds);
  }
}

TEST(UrlOriginTest, SchemeHostAndPort) {
  EXPECT_EQ(UrlOrigin("https://127.0.0.1:8443/service/settings/v3/?app=1&aid=1"),
            "https://127.0.0.1:8443");
  EXPECT_EQ(UrlOrigin("https://user:pw@Example.test/x"), "https://example.test:443");
  EXPECT_EQ(UrlOrigin("http://example.test?x=1"), "http://example.test:80");
  EXPECT_EQ(UrlOrigin("no scheme"), "");
}

TEST(ResumeRecordTest, ValidatorIsAStrongEtagElseTheDate) {
  EXPECT_EQ(ChooseValidator("\"abc\"", "Sun, 13 Dec 2026 08:00:00 GMT"), "\"abc\"");
  EXPECT_EQ(ChooseValidator("W/\"abc\"", "Sun, 13 Dec 2026 08:00:00 GMT"),
            "Sun, 13 Dec 2026 08:00:00 GMT");
  EXPECT_EQ(ChooseValidator("W/\"abc\"", ""), "");
  EXPECT_EQ(ChooseValidator("", ""), "");
}

}  // namespace
}  // namespace curl_httpclient
