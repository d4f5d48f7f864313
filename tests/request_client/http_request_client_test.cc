#include "curl_client/http_request_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "request_client/local_proxy_stub.h"
#include "runtime/switches.h"
#include "shell_config/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"
#include "support/self_signed_cert.h"

namespace curl_httpclient {
namespace {

using testing_support::LoopbackServer;
using testing_support::RecordedRequest;
using testing_support::ScopedEnv;

enum class Kind { kPostJson, kPostBody, kGet };

struct RequestCase {
  const char* name;
  Kind kind;
  std::map<std::string, std::string> headers;  // PostJson only
  std::string body;
  // What the server must see.
  const char* method;
  std::string received_body;
  const char* content_type;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class HttpRequestClientTest : public ::testing::TestWithParam<RequestCase> {
 protected:
  void SetUp() override {
    runtime::SetCommandLineForTesting({"request_client_tests"});
    server_.AddHandler(GetParam().method, "/echo",
                       [](const httplib::Request&, httplib::Response& response) {
                         // Not examined by the POSTs: the body still counts.
                         response.status = 500;
                         response.set_content("answer body", "text/plain");
                       });
    ASSERT_TRUE(server_.Start());
  }

  int Send(HttpRequestClient& client, const RequestCase& c, std::string* response) {
    const std::string url = server_.Url("/echo");
    switch (c.kind) {
      case Kind::kPostJson:
        return client.PostJson(url, c.headers, c.body, response);
      case Kind::kPostBody:
        return client.PostBody(url, c.body, response);
      case Kind::kGet:
        return client.Get(url, response, 10);
    }
    return -1;
  }

  LoopbackServer server_;
};

TEST_P(HttpRequestClientTest, ServerSeesTheRequestAndAnyStatusIsACompletedPost) {
  const RequestCase& c = GetParam();
  HttpRequestClient client;
  std::string response = "kept:";
  if (c.kind == Kind::kGet) {
    // A settings answer with an error status is a failed request, never a body to parse.
    ASSERT_EQ(Send(client, c, &response), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(response, "kept:");
  } else {
    ASSERT_EQ(Send(client, c, &response), CURLE_OK);
    EXPECT_EQ(response, "kept:answer body") << "the body is appended to the response text";
  }

  const std::vector<RecordedRequest> requests = server_.RequestsFor("/echo");
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, c.method);
  EXPECT_EQ(seen.body, c.received_body);
  EXPECT_EQ(seen.Header("Content-Type"), c.content_type);
  EXPECT_EQ(seen.Header("User-Agent"), "") << "no user agent is set";
  for (const auto& [key, value] : c.headers) EXPECT_EQ(seen.Header(key), value) << key;
  if (c.kind != Kind::kGet) {
    EXPECT_EQ(seen.Header("Content-Length"), std::to_string(c.received_body.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HttpRequestClientTest,
    ::testing::Values(RequestCase{"PostJson",
                                  Kind::kPostJson,
                                  {{"X-Trace", "t-1"}, {"Accept-Language", "en"}},
                                  R"({"event":"a"})",
                                  "POST",
                                  R"({"event":"a"})",
                                  "application/json"},
                      RequestCase{"PostJsonStopsAtZeroByte",
                                  Kind::kPostJson,
                                  {},
                                  std::string("{\"a\":1}\0tail", 12),
                                  "POST",
                                  "{\"a\":1}",
                                  "application/json"},
                      RequestCase{"PostBodySendsEveryByte",
                                  Kind::kPostBody,
                                  {},
                                  std::string("\x1f\x8b\0body\0", 8),
                                  "POST",
                                  std::string("\x1f\x8b\0body\0", 8),
                                  "application/x-www-form-urlencoded"},
                      RequestCase{"PostBodyEmpty",
                                  Kind::kPostBody,
                                  {},
                                  "",
                                  "POST",
                                  "",
                                  "application/x-www-form-urlencoded"},
                      RequestCase{"Get", Kind::kGet, {}, "", "GET", "", ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(HttpRequestClient, GetWithAnErrorStatusFailsWithItsCause) {
  using FailureKind = TransferFailure::Kind;
  struct Case {
    int status;
    const char* retry_after;
    int result;
    FailureKind kind;
    int retry_after_seconds;
    const char* cause;
  };
  const Case kCases[] = {
      {200, "", CURLE_OK, FailureKind::kNone, -1, ""},
      // A plain-HTTP proxy's own page.
      {407, "", CURLE_HTTP_RETURNED_ERROR, FailureKind::kPermanent, -1,
       "HTTP 407 Proxy Authentication Required"},
      {403, "", CURLE_HTTP_RETURNED_ERROR, FailureKind::kPermanent, -1, "HTTP 403 Forbidden"},
      {500, "", CURLE_HTTP_RETURNED_ERROR, FailureKind::kTransient, -1,
       "HTTP 500 Internal Server Error"},
      {503, "5", CURLE_HTTP_RETURNED_ERROR, FailureKind::kTransient, 5,
       "HTTP 503 Service Unavailable"},
  };
  LoopbackServer server;
  for (const Case& c : kCases) {
    server.AddHandler("GET", "/settings" + std::to_string(c.status),
                      [c](const httplib::Request&, httplib::Response& response) {
                        response.status = c.status;
                        if (*c.retry_after != '\0') {
                          response.set_header("Retry-After", c.retry_after);
                        }
                        response.set_content("<html><body>page</body></html>", "text/html");
                      });
  }
  ASSERT_TRUE(server.Start());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    HttpRequestClient client;
    std::string response;
    TransferFailure failure;
    EXPECT_EQ(
        client.Get(server.Url("/settings" + std::to_string(c.status)), &response, 10, &failure),
        c.result);
    EXPECT_EQ(response.empty(), c.result != CURLE_OK);
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.cause, c.cause);
    EXPECT_EQ(failure.retry_after_seconds, c.retry_after_seconds);
  }
}

TEST(HttpRequestClient, RedirectsAreNotFollowed) {
  LoopbackServer server;
  server.AddHandler("GET", "/moved", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/target");
    response.set_content("moved", "text/plain");
  });
  server.AddStatus("/target", 200, "target");
  ASSERT_TRUE(server.Start());

  HttpRequestClient client;
  std::string response;
  EXPECT_EQ(client.Get(server.Url("/moved"), &response, 10), CURLE_OK);
  EXPECT_EQ(response, "moved");
  EXPECT_TRUE(server.RequestsFor("/target").empty());
}

TEST(HttpRequestClient, TransportFailuresReturnTheLibcurlCode) {
  LoopbackServer down;
  ASSERT_TRUE(down.Start());
  const std::string refused_url = down.Url("/v1/json");
  down.Stop();

  // Answers only once the test is done with it.
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  LoopbackServer silent;
  silent.AddHandler("GET", "/slow", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait_for(guard, std::chrono::seconds(60), [&] { return open; });
    response.set_content("late", "text/plain");
  });
  ASSERT_TRUE(silent.Start());

  HttpRequestClient client;
  std::string response;
  EXPECT_EQ(client.PostJson(refused_url, {}, "{}", &response), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(client.Get(silent.Url("/slow"), &response, 1), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(client.Get("no-scheme://x", &response, 10), CURLE_UNSUPPORTED_PROTOCOL);
  {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
  }
  opened.notify_all();
}

TEST(HttpRequestClient, VerifiesTlsAndTrustsTheExtraCaFile) {
  testing_support::ScopedTempDir dir;
  const std::string cert = dir.Join("cert.pem");
  ASSERT_TRUE(testing_support::WriteSelfSignedCertificate(cert, dir.Join("key.pem")));
  LoopbackServer server(cert, dir.Join("key.pem"));
  server.AddStatus("/v1/json", 200, "collected");
  ASSERT_TRUE(server.Start());

  {
    ScopedEnv no_extra_ca("FETCHKIT_CA_FILE", std::nullopt);
    HttpRequestClient client;
    std::string response;
    EXPECT_EQ(client.PostJson(server.Url("/v1/json"), {}, "{}", &response),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(response, "");
  }
  {
    ScopedEnv extra_ca("FETCHKIT_CA_FILE", cert);
    HttpRequestClient client;
    std::string response;
    EXPECT_EQ(client.PostJson(server.Url("/v1/json"), {}, "{}", &response), CURLE_OK);
    EXPECT_EQ(response, "collected");
  }
}

TEST(HttpRequestClient, LocalProxySwitchSendsEveryKindThroughTheProxy) {
  testing_support::LocalProxyStub proxy;
  ASSERT_TRUE(proxy.Start()) << "127.0.0.1:8899 stayed busy";
  LoopbackServer origin;  // Never reached: the proxy answers.
  ASSERT_TRUE(origin.Start());

  testing_support::LogCapture log;
  runtime::SetCommandLineForTesting({"request_client_tests", "--use_local_proxy"});
  HttpRequestClient client;
  runtime::SetCommandLineForTesting({"request_client_tests"});
  EXPECT_TRUE(client.uses_local_proxy());
  EXPECT_TRUE(log.Contains("curl enable local proxy")) << log.Text();

  std::string json_response, body_response, get_response;
  EXPECT_EQ(client.PostJson(origin.Url("/json"), {}, "{}", &json_response), CURLE_OK);
  EXPECT_EQ(client.PostBody(origin.Url("/body"), "raw", &body_response), CURLE_OK);
  EXPECT_EQ(client.Get(origin.Url("/get"), &get_response, 10), CURLE_OK);
  for (const std::string* response : {&json_response, &body_response, &get_response}) {
    EXPECT_EQ(*response, testing_support::LocalProxyStub::kBody);
  }
  const std::vector<std::string> heads = proxy.RequestHeads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].rfind("POST " + origin.Url("/json") + " HTTP/1.1", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("POST " + origin.Url("/body") + " HTTP/1.1", 0), 0u) << heads[1];
  EXPECT_EQ(heads[2].rfind("GET " + origin.Url("/get") + " HTTP/1.1", 0), 0u) << heads[2];
  EXPECT_TRUE(origin.Requests().empty());

  HttpRequestClient direct;
  EXPECT_FALSE(direct.uses_local_proxy());
}

TEST(HttpRequestClient, EnvironmentProxiesWorkAndTheLocalProxyComesFirst) {
  testing_support::LocalProxyStub proxy;
  ASSERT_TRUE(proxy.Start()) << "127.0.0.1:8899 stayed busy";
  LoopbackServer origin;  // Never reached: the proxy answers.
  ASSERT_TRUE(origin.Start());
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string closed_proxy = "http://" + closed.Origin().substr(7);
  closed.Stop();
  ScopedEnv no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);

  struct Case {
    const char* name;
    std::string http_proxy;
    bool local_proxy_switch;
    std::string authorization;  // Expected Proxy-Authorization line; empty: none.
  };
  const std::vector<Case> cases = {
      {"http_proxy with credentials", "http://user:secret@127.0.0.1:8899", false,
       "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="},
      {"the switch beats the environment", closed_proxy, true, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    ScopedEnv http_proxy("http_proxy", c.http_proxy);
    runtime::SetCommandLineForTesting(
        c.local_proxy_switch ? std::vector<std::string>{"request_client_tests", "--use_local_proxy"}
                             : std::vector<std::string>{"request_client_tests"});
    HttpRequestClient client;
    runtime::SetCommandLineForTesting({"request_client_tests"});
    std::string response;
    EXPECT_EQ(client.Get(origin.Url("/get"), &response, 10), CURLE_OK);
    EXPECT_EQ(response, testing_support::LocalProxyStub::kBody);
    const std::vector<std::string> heads = proxy.RequestHeads();
    ASSERT_EQ(heads.size(), i + 1);
    EXPECT_EQ(heads[i].find("Proxy-Authorization") != std::string::npos, !c.authorization.empty());
    if (!c.authorization.empty()) {
      EXPECT_NE(heads[i].find(c.authorization), std::string::npos) << heads[i];
    }
  }
  EXPECT_TRUE(origin.Requests().empty());
}

}  // namespace
}  // namespace curl_httpclient
