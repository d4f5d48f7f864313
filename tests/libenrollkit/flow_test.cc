// kx_ug_dr_init end to end against a registration service of our own on loopback, with
// the stand-in tools and a keychain store in a temporary folder.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dr_cache.h"
#include "dr_log.h"
#include "flow_fixture.h"
#include "platform/device_facts.h"
#include "platform/enroll_machine_model.h"
#include "test_util.h"

namespace enrollkit_test {
namespace {

using ordered_json = nlohmann::ordered_json;

// One test covers the whole life cycle because the keychain store persists between runs in a
// fixture: network registration and activation, a cache hit, then skip_cache.
TEST_F(FlowTest, RegistersActivatesThenAnswersFromCache) {
  // The step log names the machine only at the most detailed level.
  const int32_t saved_threshold = dr_log_threshold();
  kx_ug_dr_log_set_prio(KX_UG_DR_PRIO_PROGRESS);
  const int32_t first_run = Run();
  // Restored before the first ASSERT, so a failing run cannot leave the global threshold raised
  // for later tests.
  kx_ug_dr_log_set_prio(saved_threshold);
  ASSERT_EQ(first_run, 0);
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.results[0].first.success, 1);
  EXPECT_EQ(recorder_.results[0].first.did, 7012345678901u);
  EXPECT_EQ(recorder_.results[0].first.iid, 99887766u);
  EXPECT_EQ(recorder_.results[0].second, "access from network success");
  ASSERT_EQ(recorder_.active_results.size(), 1u);
  EXPECT_EQ(recorder_.active_results[0].first.active_success, 1);
  EXPECT_EQ(recorder_.active_results[0].first.activated, 1);
  EXPECT_EQ(recorder_.active_results[0].second, "active result");
  EXPECT_TRUE(recorder_.Logged("[dr_init] store info successful"));
  EXPECT_TRUE(recorder_.Logged("[cache_uuid] " + platform::HardwareUuid()));

  // The registration: query and the opened body.
  const auto registrations = service_.RequestsFor(kRegisterPath);
  ASSERT_EQ(registrations.size(), 1u);
  const ServiceRequest& registration = registrations[0];
  const std::string uuid = platform::HardwareUuid();
  EXPECT_EQ(registration.Query("aid"), "359289");
  EXPECT_EQ(registration.Query("channel"), "stable");
  EXPECT_EQ(registration.Query("os"), "MacOS");
  EXPECT_EQ(registration.Query("device_platform"), "MacOS");
  EXPECT_EQ(registration.Query("os_version"), platform::OsProductVersion());
  EXPECT_EQ(registration.Query("version_code"), "3.4.5");
  EXPECT_EQ(registration.Query("macos_uuid"), uuid);
  EXPECT_EQ(registration.Query("macos_serial"), platform::HardwareSerial());
  // Everything below reads the JSON the service recovered from the body.
  ASSERT_TRUE(registration.opened) << "the body is not a sealed gzip document";
  const ordered_json body = ordered_json::parse(registration.json);
  std::vector<std::string> top_keys;
  for (const auto& item : body.items()) top_keys.push_back(item.key());
  // ordered_json keeps keys in the order they arrived, so this checks the serialisation order and
  // not just presence.
  EXPECT_EQ(top_keys, (std::vector<std::string>{"header", "_gen_time", "magic_tag"}));
  EXPECT_EQ(body["magic_tag"], "ss_vet_log");
  // _gen_time is seconds since the epoch and changes each run, so only its magnitude is checked.
  EXPECT_GT(body["_gen_time"].get<double>(), 1.6e9);
  const ordered_json& header = body["header"];
  std::vector<std::string> header_keys;
  for (const auto& item : header.items()) header_keys.push_back(item.key());
  EXPECT_EQ(header_keys,
            (std::vector<std::string>{
                "device_id",   "install_id",   "os",           "device_platform", "sdk_version",
                "aid",         "mc",           "channel",      "package",         "language",
                "app_version", "os_version",   "device_model", "time_zone",       "tz_name",
                "tz_offset",   "resolution",   "app_region",   "app_language",    "display_name",
                "macos_uuid",  "macos_serial", "sku"}));
  // The ids are 0 because none has been assigned yet.
  EXPECT_EQ(header["device_id"], 0);
  EXPECT_EQ(header["install_id"], 0);
  EXPECT_EQ(header["sdk_version"], "1.2.6");
  EXPECT_EQ(header["aid"], 359289);
  EXPECT_EQ(header["package"], "com.example.quorlen");
  EXPECT_EQ(header["language"], "en");
  EXPECT_EQ(header["app_language"], "en");
  EXPECT_EQ(header["app_region"], "us");
  EXPECT_EQ(header["display_name"], "quorlen");
  EXPECT_EQ(header["macos_uuid"], uuid);
  // The model name is cut to 31 characters.
  EXPECT_EQ(header["device_model"], platform::MachineModel().substr(0, 31));
  const auto en0 = platform::InterfaceMacAddress(0);
  // With no address for interface 0, the fixed fallback address is sent.
  EXPECT_EQ(header["mc"], en0 ? *en0 : std::string("02:00:00:00:00:00"));
  // time_zone is tz_offset in whole hours, truncated toward zero: 19800 gives 5 and -12600 gives
  // -3.
  EXPECT_EQ(header["time_zone"].get<int64_t>(), header["tz_offset"].get<int64_t>() / 3600);

  // The activation: empty body, the new ids in the query.
  const auto activations = service_.RequestsFor(kActivePath);
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_TRUE(activations[0].raw_body.empty());
  EXPECT_EQ(activations[0].Query("app_name"), "quorlen");
  EXPECT_EQ(activations[0].Query("device_id"), "7012345678901");
  EXPECT_EQ(activations[0].Query("iid"), "99887766");
  EXPECT_EQ(activations[0].Query("version_code"), "3.4.5");
  EXPECT_EQ(activations[0].Query("macos_uuid"), uuid);

  // A second run is answered by the keychain: no request at all.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(recorder_.posts, 0);
  // Still two requests, the first run's registration and activation.
  EXPECT_EQ(service_.Requests().size(), 2u);
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.results[0].first.did, 7012345678901u);
  EXPECT_EQ(recorder_.results[0].first.iid, 99887766u);
  EXPECT_EQ(recorder_.results[0].second, "[dr_init] load from cache success");
  ASSERT_EQ(recorder_.active_results.size(), 1u);
  EXPECT_EQ(recorder_.active_results[0].first.active_success, 1);
  EXPECT_EQ(recorder_.active_results[0].first.activated, 1);
  EXPECT_EQ(recorder_.active_results[0].second, "[dr_init] load from cache success");

  // skip_cache registers again and rewrites the cache.
  service_.SetRegisterAnswer({200, R"({"device_id_str":"5","install_id_str":"6"})"});
  // skip_cache=1 forces registration and activation again, hence 2 posts, and the ids 5 and 6
  // replace the stored ones, as the next cached run shows.
  ASSERT_EQ(Run(1), 0);
  EXPECT_EQ(recorder_.posts, 2);
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.results[0].first.did, 5u);
  EXPECT_EQ(recorder_.results[0].first.iid, 6u);
}

TEST_F(FlowTest, RefusedRegistrationAnswersDeliverAndCacheNothing) {
  struct Case {
    ServiceAnswer answer;
    int32_t status;
  };
  // -9 covers bodies that are not complete JSON, the 500 page included, since CurlPost ignores the
  // HTTP status; -10 covers a device_id_str that is missing or not a string; -11 a missing
  // install_id_str; -1 an id text that is zero or not a number.
  const Case cases[] = {
      {{500, "Internal Server Error"}, -9},
      {{200, "{\"device_id_str\": \"1\", "}, -9},
      {{200, ""}, -9},
      {{200, R"({"device_id_str":123,"install_id_str":"5"})"}, -10},
      {{200, R"({"install_id_str":"5"})"}, -10},
      {{200, R"({"device_id_str":"5"})"}, -11},
      {{200, R"({"device_id_str":"0","install_id_str":"5"})"}, -1},
      {{200, R"({"device_id_str":"5","install_id_str":"abc"})"}, -1},
  };
  for (const Case& c : cases) {
    service_.SetRegisterAnswer(c.answer);
    // The service keeps requests across iterations, so activations are compared with the count
    // before this run.
    const size_t before = service_.RequestsFor(kActivePath).size();
    EXPECT_EQ(Run(), c.status) << c.answer.body;
    EXPECT_TRUE(recorder_.results.empty()) << c.answer.body;
    EXPECT_TRUE(recorder_.active_results.empty()) << c.answer.body;
    EXPECT_EQ(service_.RequestsFor(kActivePath).size(), before) << c.answer.body;
    // Exit 44 means no item exists, so nothing was stored.
    EXPECT_EQ(CacheItemStatus("quorlen"), 44) << c.answer.body;
  }
}

TEST_F(FlowTest, IdTextsTakeTheirBaseFromTheirPrefix) {
  // "0x10" is read as hex and "010" as octal, giving 16 and 8; the unknown key x is ignored.
  service_.SetRegisterAnswer({200, R"({"device_id_str":"0x10","install_id_str":"010","x":1})"});
  ASSERT_EQ(Run(), 0);
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.results[0].first.did, 16u);
  EXPECT_EQ(recorder_.results[0].first.iid, 8u);
}

TEST_F(FlowTest, ActivationOutcomesAreDeliveredAndCached) {
  struct Case {
    const char* answer;
    int32_t active_success;
    int32_t activated;
  };
  // The message matches without regard to case; is_activated is truncated (2.9 gives 2), and a
  // missing or string value gives 0. Any other message, or a non-string one, gives 0 and 0 even
  // when is_activated is 1.
  const Case cases[] = {
      {R"({"message":"SUCCESS","data":{"is_activated":1}})", 1, 1},
      {R"({"message":"success"})", 1, 0},
      {R"({"message":"Success","data":{"is_activated":2.9}})", 1, 2},
      {R"({"message":"success","data":{"is_activated":"yes"}})", 1, 0},
      {R"({"message":"denied","data":{"is_activated":1}})", 0, 0},
      {R"({"message":7})", 0, 0},
  };
  for (const Case& c : cases) {
    service_.SetActiveAnswer({200, c.answer});
    // Skipping the cache makes each case register and activate anew and overwrite the stored
    // record.
    ASSERT_EQ(Run(1), 0) << c.answer;
    ASSERT_EQ(recorder_.active_results.size(), 1u) << c.answer;
    EXPECT_EQ(recorder_.active_results[0].first.active_success, c.active_success) << c.answer;
    EXPECT_EQ(recorder_.active_results[0].first.activated, c.activated) << c.answer;
    dr_cache_record cached{};
    // The same empty third argument that Run passes to kx_ug_dr_init.
    ASSERT_EQ(dr_cache_load(&cached, "quorlen", ""), 0) << c.answer;
    EXPECT_EQ(cached.active_success, c.active_success) << c.answer;
    EXPECT_EQ(cached.activated, c.activated) << c.answer;
  }
}

TEST_F(FlowTest, FailedActivationKeepsDeliveredIdsButCachesNothing) {
  struct Case {
    ServiceAnswer answer;
    int32_t status;
  };
  // -5 for an answer that is not JSON, whatever the HTTP status; -6 for JSON without a message
  // key.
  const Case cases[] = {
      {{200, "not json"}, -5},
      {{500, "<html>busy</html>"}, -5},
      {{200, R"({"msg":"success"})"}, -6},
  };
  for (const Case& c : cases) {
    service_.SetActiveAnswer(c.answer);
    EXPECT_EQ(Run(), c.status) << c.answer.body;
    // The registration ids are delivered before activation is tried, so one result arrives even
    // when activation fails.
    ASSERT_EQ(recorder_.results.size(), 1u) << c.answer.body;
    EXPECT_EQ(recorder_.results[0].second, "access from network success");
    EXPECT_TRUE(recorder_.active_results.empty()) << c.answer.body;
    EXPECT_EQ(CacheItemStatus("quorlen"), 44) << c.answer.body;
  }
  // Nothing was cached, so the next run registers again.
  service_.SetActiveAnswer({200, R"({"message":"success"})"});
  const size_t registrations = service_.RequestsFor(kRegisterPath).size();
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(service_.RequestsFor(kRegisterPath).size(), registrations + 1);
}

TEST_F(FlowTest, FailedPostStatusIsPassedUpUnchanged) {
  // A port that was just free: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose a free port, which getsockname reads back; closing the socket
  // leaves nothing listening there.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string dead_url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + kRegisterPath;
  client_.registry_url = dead_url.c_str();
  // The connect error reaches kx_ug_dr_init as 7 from CurlPost, and it is returned and logged
  // unchanged.
  EXPECT_EQ(Run(), CURLE_COULDNT_CONNECT);
  EXPECT_TRUE(recorder_.results.empty());
  EXPECT_TRUE(recorder_.Logged("*ERROR* [dr_init] device registry failed, ret: 7"));
}

TEST_F(FlowTest, MissingRecordsAreRefusedBeforeAnyCommandRuns) {
  // Fields are in the order on_log, on_result, on_active_result, so only on_result is blanked.
  const dr_callback no_result = {callback_.on_log, nullptr, callback_.on_active_result};
  const dr_network_client no_post = {nullptr, registry_url_.c_str(), active_url_.c_str()};
  struct Case {
    const dr_app_info* app;
    const dr_callback* callback;
    const dr_network_client* client;
    const char* logged;
  };
  const Case cases[] = {
      {nullptr, &callback_, &client_,
       "*ERROR* [dr_init] app_info or callback or network_client is NULL"},
      {&app_, nullptr, &client_, nullptr},
      {&app_, &callback_, nullptr,
       "*ERROR* [dr_init] app_info or callback or network_client is NULL"},
      {&app_, &no_result, &client_, "*ERROR* [dr_init] callback->on_result is NULL"},
      {&app_, &callback_, &no_post, "*ERROR* [dr_init] network_client->post is NULL"},
  };
  for (const Case& c : cases) {
    recorder_ = Recorder();
    StdoutCapture quiet;
    EXPECT_EQ(kx_ug_dr_init(c.app, c.callback, c.client, 0, "", &recorder_), KX_UG_DR_ERR_PARAM);
    // With a null callback record there is no on_log to call, so that case logs nothing.
    if (c.logged != nullptr) {
      EXPECT_EQ(recorder_.logs,
                (std::vector<std::string>{"[dr_init] start check params", c.logged}));
    } else {
      EXPECT_TRUE(recorder_.logs.empty());
    }
  }
  // The wrapper never ran and nothing was sent, so parameters are checked before any tool or
  // request.
  EXPECT_EQ(IoregRuns(), 0);
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(FlowTest, HardwareIdentityFailuresEndTheRunBeforeAnyRequest) {
  struct Case {
    const char* script;  // what the registry listing tool does
    int32_t status;
  };
  const Case cases[] = {
      {"printf '    \"IOPlatformSerialNumber\" = \"C02X\"\\n'", -5},          // no UUID line
      {"printf '    \"IOPlatformSerialNumber\" = \"C02X\"\\n'; exit 2", -3},  // -5 plus 2
      {"printf '    \"IOPlatformUUID\" = \"U-1\"\\n'; exit 3", 3},            // exit code only
      {"printf '    \"IOPlatformSerialNumber\" = \"C02X\"\\n'; exit 5", -5},  // never 0
  };
  // Rewriting the wrapper in place keeps the execute bit set in SetUp.
  const std::string ioreg = dir_.Join("tools/ioreg");
  for (const Case& c : cases) {
    {
      std::ofstream script(ioreg, std::ios::trunc);
      script << "#!/bin/sh\n" << c.script << "\n";
    }
    // The failure status is both returned and written into the error line, and no result is
    // delivered.
    EXPECT_EQ(Run(), c.status) << c.script;
    EXPECT_TRUE(recorder_.Logged("*ERROR* [dr_init] dr_get_system failed, ret: " +
                                 std::to_string(c.status)))
        << c.script;
    EXPECT_TRUE(recorder_.results.empty());
  }
  EXPECT_TRUE(service_.Requests().empty());
}

// A stored record with another machine's uuid is ignored: the network is used, and the store is
// rewritten with this machine's uuid and the new ids.
TEST_F(FlowTest, CacheFromAnotherMachineIsNotUsed) {
  dr_cache_record other{};
  other.did = 11;
  other.iid = 12;
  other.active_success = 1;
  snprintf(other.uuid, sizeof other.uuid, "%s", "00000000-1111-2222-3333-444444444444");
  ASSERT_EQ(dr_cache_store(&other, "quorlen", ""), 0);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(recorder_.Logged("[dr_init] different uuid in cache, attempt to use network"));
  ASSERT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.results[0].first.did, 7012345678901u);
  dr_cache_record cached{};
  ASSERT_EQ(dr_cache_load(&cached, "quorlen", ""), 0);
  EXPECT_EQ(cached.did, 7012345678901u);
  EXPECT_EQ(std::string(cached.uuid), platform::HardwareUuid());
}

TEST_F(FlowTest, DisplayNames) {
  const std::string marker = dir_.Join("injected");
  const std::string hostile = "it's; touch '" + marker + "' #";
  struct Case {
    std::string display_name;
    int32_t status;
    bool activation_sent;
    std::string app_name;
  };
  const Case cases[] = {
      {"\xE5\x89\xAA\xE6\x98\xA0", 0, true, "\\u526a\\u6620"},
      {"\xC3\xA9t\xC3\xA9", -2, false, ""},
      {"a&b=c d", 0, true, "a&b=c d"},
      {hostile, 0, true, hostile},
  };
  for (const Case& c : cases) {
    app_.display_name = c.display_name.c_str();
    const size_t before = service_.RequestsFor(kActivePath).size();
    EXPECT_EQ(Run(), c.status) << c.display_name;
    EXPECT_EQ(recorder_.results.size(), 1u) << c.display_name;  // registration went through
    const auto activations = service_.RequestsFor(kActivePath);
    ASSERT_EQ(activations.size(), before + (c.activation_sent ? 1 : 0)) << c.display_name;
    // The cache-hit check below needs an activation, so the -2 case stops here.
    if (!c.activation_sent) continue;
    EXPECT_EQ(activations.back().Query("app_name"), c.app_name);
    EXPECT_EQ(activations.back().Query("channel"), "stable");  // no parameter was overridden
    // The name reached the keychain as one argument: the next run is a cache hit.
    ASSERT_EQ(Run(), 0) << c.display_name;
    EXPECT_EQ(recorder_.posts, 0) << c.display_name;
  }
  EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the display name ran as a command";
}

TEST_F(FlowTest, KeychainWriteFailureIsReported) {
  // The store's folder is a plain file, so the tool cannot write.
  const std::string blocker = dir_.Join("not-a-folder");
  { std::ofstream(blocker) << "x"; }
  ::setenv("FETCHKIT_KEYCHAIN_FILE", (blocker + "/store").c_str(), 1);
  // SetUp saved this variable, so TearDown restores it after the change above.
  const int32_t status = Run();
  EXPECT_NE(status, 0);
  EXPECT_TRUE(
      recorder_.Logged("*ERROR* [dr_init] store cache failed, ret: " + std::to_string(status)));
  // Both results were delivered before the store failed.
  EXPECT_EQ(recorder_.results.size(), 1u);
  EXPECT_EQ(recorder_.active_results.size(), 1u);
}

}  // namespace
}  // namespace enrollkit_test
