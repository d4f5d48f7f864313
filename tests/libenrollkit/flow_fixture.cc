/*
 * Builds a private world for each registration test and wires kx_ug_dr_init to it. SetUp saves the
 * two FETCHKIT variables and reads the outer tools folder. It then builds a tools folder of links
 * plus a counting ioreg wrapper, points the variables at that folder and at a keychain store under
 * dir_, and starts the loopback service with default answers. Run passes &recorder_ as user_data,
 * and both CurlPost and the callback lambdas cast it back through RecorderOf, so every post, log
 * and result of one run lands in one fresh Recorder. TearDown puts the variables back, while
 * IoregRuns and CacheItemStatus read side effects from disk.
 */
#include "flow_fixture.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/paths.h"
#include "test_util.h"

namespace enrollkit_test {
namespace {

// libcurl write callback that appends each chunk to the std::string given as CURLOPT_WRITEDATA;
// returning the full size*count is required, since a smaller return makes libcurl abort the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* user_data) {
  static_cast<std::string*>(user_data)->append(data, size * count);
  return size * count;
}

// Lets unique_ptr call curl_easy_cleanup on every return path, the early error return included.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// user_data is the Recorder that Run hands to kx_ug_dr_init.
Recorder* RecorderOf(void* user_data) { return static_cast<Recorder*>(user_data); }

}  // namespace

bool Recorder::Logged(const std::string& line) const {
  return std::find(logs.begin(), logs.end(), line) != logs.end();
}

int32_t CurlPost(const char* url, const unsigned char* body, size_t body_length, char* response,
                 size_t* response_length, void* user_data) {
  // Counted before the request, so a post whose connection fails still counts.
  ++RecorderOf(user_data)->posts;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  std::string answer;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  // A null body becomes an empty string, because with CURLOPT_POST and no POSTFIELDS libcurl would
  // read the body through its read callback.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS,
                   body != nullptr ? body : reinterpret_cast<const unsigned char*>(""));
  // An explicit size lets a binary body contain zero bytes; without it libcurl measures the body
  // with strlen.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_length));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  // Keeps libcurl from using signals for its timeouts, which matters in a threaded test binary.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  const CURLcode result = curl_easy_perform(curl.get());
  // A transport failure returns the CURLcode itself, so CURLE_COULDNT_CONNECT arrives as 7.
  if (result != CURLE_OK) {
    *response_length = 0;
    return result;
  }
  // The answer is cut to the caller's capacity and not NUL-terminated: a 300-byte answer into a
  // 100-byte buffer delivers 100 bytes.
  const size_t length = std::min(answer.size(), *response_length);
  std::memcpy(response, answer.data(), length);
  *response_length = length;
  return 0;
}

void FlowTest::SetUp() {
  // Read before FETCHKIT_TOOLS_DIR is overwritten below, so real_tools_ names the outer tools
  // folder.
  real_tools_ = platform::GetEnv("FETCHKIT_TOOLS_DIR").value_or(ENROLLKIT_TOOLS_DIR);
  for (const char* name : {"FETCHKIT_TOOLS_DIR", "FETCHKIT_KEYCHAIN_FILE"}) {
    const char* value = std::getenv(name);
    // An unset variable is saved as an empty string, and TearDown unsets every variable saved
    // empty.
    saved_env_.emplace_back(name, value != nullptr ? value : "");
  }
  const std::string tools = dir_.Join("tools");
  ASSERT_EQ(::mkdir(tools.c_str(), 0700), 0);
  for (const char* tool : {"security", "sw_vers", "sysctl"}) {
    ASSERT_EQ(::symlink((real_tools_ + "/" + tool).c_str(), (tools + "/" + tool).c_str()), 0);
  }
  {
    // The wrapper appends one line per run to ioreg-runs, then execs the real tool with the same
    // arguments.
    std::ofstream script(tools + "/ioreg");
    script << "#!/bin/sh\necho run >> '" << dir_.Join("ioreg-runs") << "'\nexec '" << real_tools_
           << "/ioreg' \"$@\"\n";
  }
  // ofstream creates the script without execute permission.
  ASSERT_EQ(::chmod((tools + "/ioreg").c_str(), 0700), 0);
  ::setenv("FETCHKIT_TOOLS_DIR", tools.c_str(), 1);
  ::setenv("FETCHKIT_KEYCHAIN_FILE", dir_.Join("keychain/store").c_str(), 1);

  ASSERT_TRUE(service_.Start());
  service_.SetRegisterAnswer(
      {200, R"({"device_id_str":"7012345678901","install_id_str":"99887766"})"});
  service_.SetActiveAnswer({200, R"({"message":"success","data":{"is_activated":1}})"});
  registry_url_ = service_.RegistryUrl();
  active_url_ = service_.ActiveUrl();

  app_ = {359289, "stable", "com.example.quorlen", "quorlen", "3.4.5", "en", "us"};
  // Captureless lambdas convert to the plain function pointers the callback record holds; each
  // copies the result struct and the message into the recorder.
  callback_.on_log = [](const char* message, void* user_data) {
    RecorderOf(user_data)->logs.emplace_back(message);
  };
  callback_.on_result = [](const dr_result* result, const char* message, void* user_data) {
    RecorderOf(user_data)->results.emplace_back(*result, message);
  };
  callback_.on_active_result = [](const dr_active_result* result, const char* message,
                                  void* user_data) {
    RecorderOf(user_data)->active_results.emplace_back(*result, message);
  };
  // client_ keeps c_str pointers into registry_url_ and active_url_, so those members must outlive
  // every run.
  client_ = {CurlPost, registry_url_.c_str(), active_url_.c_str()};
}

void FlowTest::TearDown() {
  for (const auto& [name, value] : saved_env_) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

int32_t FlowTest::Run(int32_t skip_cache) {
  recorder_ = Recorder();
  StdoutCapture quiet;  // the console's error lines are checked through on_log instead
  return kx_ug_dr_init(&app_, &callback_, &client_, skip_cache, "", &recorder_);
}

int FlowTest::IoregRuns() const {
  std::ifstream in(dir_.Join("ioreg-runs"));
  int runs = 0;
  std::string line;
  while (std::getline(in, line)) ++runs;
  return runs;
}

int FlowTest::CacheItemStatus(const std::string& display_name) const {
  const std::string command = "'" + real_tools_ + "/security' find-generic-password -s 'KXdr_" +
                              display_name + "' -a Info >/dev/null 2>&1";
  // Calls the real security tool directly rather than the wrapper folder; the tests expect exit 44
  // when no item exists, and a run ended by a signal gives -1.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace enrollkit_test
