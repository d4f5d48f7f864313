// What the library keeps from other local users and from the servers it talks to: a cache
// folder only its owner can enter, transfers limited to HTTP(S) even when the server names
// another scheme or redirects to one, and registration ids and keychain values kept out of
// the log.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "facade/host_process.h"
#include "facade/recording_host.h"
#include "reliability/install_harness.h"
#include "reliability/library_fixture.h"
#include "support/loopback_server.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

constexpr char kSettingsPath[] = "/service/settings/v3/";
constexpr char kPackagePath[] = "/packages/QEOverseas.dmg";

int Mode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

class SecurityTest : public LoadedLibraryTest {
 protected:
  void Start(bool enable_log = false) { CreateDownloader(&host_, enable_log); }

  facade_test::RecordingHost host_;
};

TEST_F(SecurityTest, CacheFolderIsTheOwnersAlone) {
  const std::string stage = env_.Join("stage");
  ASSERT_TRUE(MakeApp(stage, "2.0.0", 1024, 3));
  ASSERT_TRUE(MakeDiskImage(stage, stage + "/QEOverseas.dmg"));
  const std::string image = ReadFile(stage + "/QEOverseas.dmg");
  server_.AddFile(kPackagePath, image);
  server_.AddStatus(kSettingsPath, 200,
                    SettingsAnswer("2.0.0", server_.Url(kPackagePath), Md5Hex(image)),
                    "application/json");
  // Left open to everyone by an earlier version, with the package already in it.
  fs::create_directories(env_.cache());
  ::chmod(env_.cache().c_str(), 0777);
  std::ofstream(env_.cache() + "/app_package_" + Md5Hex(image).substr(0, 10) + ".zip") << image;

  Start();
  downloader_->CheckForDownloads();
  ASSERT_TRUE(host_.WaitForAny({"available", "error"}));
  downloader_->Download();
  ASSERT_TRUE(host_.WaitForAny({"downloaded", "error"}));
  EXPECT_EQ(Mode(env_.cache()), 0700);

  // A fresh download makes the folder anew.
  downloader_->CleanUpCache();
  downloader_->Download();
  ASSERT_TRUE(WaitUntil([&] {
    size_t count = 0;
    for (const std::string& line : host_.Lines()) count += line == "downloaded" ? 1 : 0;
    return count == 2;
  })) << testing::PrintToString(host_.Lines());
  EXPECT_EQ(Mode(env_.cache()), 0700);
}

TEST_F(SecurityTest, TransfersStayOnHttp) {
  const std::string secret = env_.Join("secret.txt");
  std::ofstream(secret) << "local secret";
  server_.AddHandler("GET", "/banners/moved.png",
                     [&](const httplib::Request&, httplib::Response& response) {
                       response.status = 302;
                       response.set_header("Location", "file://" + secret);
                     });
  Start();
  const std::string tmp = env_.tmp();
  const struct {
    std::string url;
    std::string file;
  } cases[] = {
      {"file://" + secret, tmp + "/secret.txt"},
      {server_.Url("/banners/moved.png"), tmp + "/moved.png"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    downloader_->DownloadResource(test.url.c_str());
    ASSERT_TRUE(host_.WaitForAny({"resource 0 " + test.url, "resource 1 " + test.url}));
    EXPECT_TRUE(host_.WaitFor("resource 0 " + test.url)) << testing::PrintToString(host_.Lines());
    EXPECT_NE(ReadFile(test.file), "local secret");
  }
}

TEST_F(SecurityTest, RegistrationIdsAndKeychainValuesStayOutOfTheLog) {
  const std::string log_file = fs::read_symlink("/proc/self/exe").replace_extension(".log");
  std::error_code ignored;
  fs::remove(log_file, ignored);
  server_.AddStatus("/service/2/desktop/device_register/", 200,
                    R"({"device_id_str":"7012345678901","install_id_str":"99887766"})",
                    "application/json");
  server_.AddStatus("/service/2/app_alert_check/", 200,
                    R"({"message":"success","data":{"is_activated":1}})", "application/json");
  Start(/*enable_log=*/true);
  const downloader::DeviceRegisterParams params{
      2020, "QEGiven", "1.0.0", "stable", "com.example.qe", "en", "us", nullptr, nullptr, nullptr};
  ASSERT_TRUE(downloader_->RegisterDevice(&params));
  ASSERT_EQ(host_.Lines().back(), "register 1 7012345678901 99887766");

  // The registration was cached in the keychain stand-in, in a file of the user's own.
  const std::string keychain = env_.Join("keychain");
  EXPECT_EQ(Mode(keychain), 0600);
  std::string password;
  const std::string security = std::string(std::getenv("FETCHKIT_TOOLS_DIR")) + "/security";
  ASSERT_EQ(
      facade_test::RunProgram(
          {security, "find-generic-password", "-l", "KXdr_QEGiven", "-a", "Info", "-w"}, &password),
      0);
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  ASSERT_FALSE(password.empty());

  const std::string log = ReadFile(log_file);
  ASSERT_FALSE(log.empty()) << log_file;
  for (const std::string& secret :
       {std::string("7012345678901"), std::string("99887766"), password}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }
}

}  // namespace
}  // namespace reliability
