// The environment a registration test runs in: a registration service on loopback, a
// keychain store and a tools folder of its own (the real stand-in tools, with an "ioreg"
// that also counts its runs), and a recorder of every callback.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enrollkit.h"
#include "registration_service.h"
#include "support/scoped_temp_dir.h"

namespace enrollkit_test {

// Everything one kx_ug_dr_init run handed back.
struct Recorder {
  std::vector<std::string> logs;
  std::vector<std::pair<dr_result, std::string>> results;
  std::vector<std::pair<dr_active_result, std::string>> active_results;
  int posts = 0;

  bool Logged(const std::string& line) const;
};

// The POST function a host would supply, over libcurl. The HTTP status is not examined;
// the answer body is passed on, cut to the buffer's capacity.
int32_t CurlPost(const char* url, const unsigned char* body, size_t body_length, char* response,
                 size_t* response_length, void* user_data);

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs kx_ug_dr_init with the fixture's records; the recorder is cleared first.
  int32_t Run(int32_t skip_cache = 0);

  int IoregRuns() const;
  // Exit status of "security find-generic-password" for the cache item of display_name.
  int CacheItemStatus(const std::string& display_name) const;

  testing_support::ScopedTempDir dir_;
  RegistrationService service_;
  std::string registry_url_;
  std::string active_url_;
  dr_app_info app_{};
  dr_callback callback_{};
  dr_network_client client_{};
  Recorder recorder_;
  std::string real_tools_;

 private:
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

}  // namespace enrollkit_test
