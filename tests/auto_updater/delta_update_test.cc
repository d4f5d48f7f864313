// Updates that come as a delta: a real installed bundle in a temporary applications folder,
// zip packages of generated bundles and the delta between them, all served on
// loopback. Whatever goes wrong with the delta, the run must end with the new version
// installed from the full package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app_shell/auto_updater/auto_updater.h"
#include "app_shell/auto_updater/release_signature.h"
#include "app_shell/delta/delta_create.h"
#include "auto_updater/engine_harness.h"
#include "platform/subprocess.h"
#include "release/openssl_cli.h"
#include "runtime/md5.h"
#include "shell_config/log_capture.h"
#include "support/file_digest.h"
#include "support/scoped_env.h"
#include "support/tree_snapshot.h"
#include "support/wait_until.h"

namespace engine_testing {
namespace {

namespace fs = std::filesystem;

constexpr char kAppName[] = "QEOverseas.app";
constexpr char kFullPath[] = "/packages/QEOverseas-2.0.0.zip";
constexpr char kDeltaPath[] = "/packages/QEOverseas-1.0.0-2.0.0.delta";

// Builds deterministic pseudo-random content: the same seed always gives the same bytes, so files
// made with one seed match byte for byte across both bundles. Each char keeps only the low byte of
// one generator output.
std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Builds a minimal Info.plist whose CFBundleShortVersionString carries `version`. One table row
// also uses it to overwrite the installed copy with a third version.
std::string Plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleExecutable</key><string>QEOverseas</string>\n"
         "<key>CFBundleIdentifier</key><string>test.qe</string>\n"
         "<key>CFBundleShortVersionString</key><string>" +
         version + "</string>\n</dict></plist>\n";
}

// A bundle of `version` under `folder`: most files the same in both versions, one edited,
// one only in 1.0.0, one only in 2.0.0, a link and an empty file.
void MakeBundle(const std::string& folder, const std::string& version) {
  // Every path sits under folder/kAppName/Contents. `v2` picks the 2.0.0 variants of the edited,
  // added and removed files.
  const std::string root = folder + "/" + kAppName + "/Contents";
  const bool v2 = version == "2.0.0";
  testing_support::WriteBytes(root + "/Info.plist", Plist(version));
  // The executable is a script that echoes its version, so it differs between versions. Mode 0755
  // gives the bundle a file mode that must survive besides its bytes.
  testing_support::WriteBytes(root + "/MacOS/QEOverseas", "#!/bin/sh\necho " + version + "\n");
  ::chmod((root + "/MacOS/QEOverseas").c_str(), 0755);
  // Eight 64 KiB files, seeded 0 to 7, come out identical in both versions.
  for (uint32_t i = 0; i < 8; ++i) {
    testing_support::WriteBytes(root + "/Resources/same" + std::to_string(i) + ".bin",
                                Bytes(64 * 1024, i));
  }
  // edited.bin is 256 KiB with seed 100 in both versions. In 2.0.0 the 16 bytes at offset 1000 are
  // replaced by the 16-character text, so only that span differs.
  std::string edited = Bytes(256 * 1024, 100);
  if (v2) edited.replace(1000, 16, "a little change.");
  testing_support::WriteBytes(root + "/Resources/edited.bin", edited);
  // Seeds 200 and 201 give the version-only files different content.
  testing_support::WriteBytes(root + (v2 ? "/Resources/added.bin" : "/Resources/removed.bin"),
                              Bytes(32 * 1024, v2 ? 200 : 201));
  testing_support::WriteBytes(root + "/Resources/empty", "");
  // The link is relative, naming same0.bin in the same folder. create_symlink throws if the link
  // already exists, so each folder can take only one bundle.
  fs::create_symlink("same0.bin", root + "/Resources/link");
}

// Runs zip from inside `folder` so archive entries begin with kAppName. -r recurses, -y stores
// symlinks as links and -q silences output. The result is whether the process succeeded.
bool Zip(const std::string& folder, const std::string& zip) {
  platform::ProcessOptions options;
  options.working_directory = folder;
  return platform::RunProcess({"zip", "-qry", zip, kAppName}, options).succeeded();
}

// The signed lines of a delta entry, written out here rather than built by the library.
std::string DeltaMessage(const nlohmann::json& update) {
  // Each field goes on its own line in fixed order after the header, with aid fixed at 1001.
  // update's top-level expires is read too, so it must be set before this is called.
  const nlohmann::json& delta = update["delta"];
  return "fetchkit-delta-v1\naid=1001\nfrom_version=" + delta["from_version"].get<std::string>() +
         "\nversion=" + update["version"].get<std::string>() +
         "\nsize=" + std::to_string(delta["size"].get<int64_t>()) +
         "\nsha256=" + delta["sha256"].get<std::string>() +
         "\nexpires=" + std::to_string(update["expires"].get<int64_t>()) + "\n";
}

class DeltaUpdateTest : public EngineTest {
 protected:
  // Packages and the delta are made once for the suite.
  static void SetUpTestSuite() {
    // The folder belongs to the whole suite and is freed in TearDownTestSuite.
    files_ = new testing_support::ScopedTempDir();
    // Each version gets bundle-<version>/kAppName and package-<version>.zip in the same temp
    // folder.
    for (const char* version : {"1.0.0", "2.0.0"}) {
      const std::string folder = files_->Join(std::string("bundle-") + version);
      MakeBundle(folder, version);
      // An ASSERT in a static void function returns from SetUpTestSuite only, so a failed zip
      // skips the remaining setup steps.
      ASSERT_TRUE(Zip(folder, files_->Join(std::string("package-") + version + ".zip")));
    }
    std::string error;
    app_shell::delta::DeltaStats stats;
    // The delta runs from the 1.0.0 bundle to the 2.0.0 bundle and is written to update.delta.
    // `error` is printed when creation fails.
    ASSERT_TRUE(app_shell::delta::CreateDelta(files_->Join("bundle-1.0.0/") + kAppName, NewBundle(),
                                              files_->Join("update.delta"), &stats, &error))
        << error;
  }
  static void TearDownTestSuite() { delete files_; }

  void SetUp() override {
    // The base SetUp runs first because PrepareApplications joins onto temp_.
    EngineTest::SetUp();
    PrepareApplications();
  }
  // Fresh parts for the next row of a table, with an empty applications folder.
  void RebuildAll() {
    // The old ScopedEnv is dropped before Rebuild, and a new one is made afterwards by
    // PrepareApplications.
    apps_env_.reset();
    Rebuild();
    PrepareApplications();
  }
  void PrepareApplications() {
    // The path is always temp_/Applications. create_directories does not fail when the folder
    // already exists.
    apps_ = temp_->Join("Applications");
    fs::create_directories(apps_);
    apps_env_ = std::make_unique<testing_support::ScopedEnv>("FETCHKIT_APPLICATIONS_DIR", apps_);
  }
  void TearDown() override {
    // The engine is torn down while FETCHKIT_APPLICATIONS_DIR still points at the test folder; the
    // variable goes after.
    EngineTest::TearDown();
    apps_env_.reset();
  }

  static std::string Package(const char* version) {
    // Reads the zip bytes from disk on every call.
    return testing_support::ReadFile(files_->Join(std::string("package-") + version + ".zip"));
  }
  static std::string Delta() { return testing_support::ReadFile(files_->Join("update.delta")); }
  static std::string NewBundle() { return files_->Join("bundle-2.0.0/") + kAppName; }
  // The install target: InstallOld copies 1.0.0 here and the tests compare it with the 2.0.0
  // bundle.
  std::string Installed() const { return apps_ + "/" + kAppName; }

  void InstallOld() {
    // cp -a keeps modes, links and times, so the installed copy matches the generated 1.0.0
    // bundle.
    ASSERT_TRUE(
        platform::RunProcess({"cp", "-a", files_->Join("bundle-1.0.0/") + kAppName, Installed()})
            .succeeded());
  }

  std::string Sha256(const std::string& bytes) {
    // Returns the hex SHA-256 from the openssl helper, which is given temp_'s path.
    return testing_support::OpensslSha256Hex(bytes, temp_->path().string());
  }

  // The answer offering 2.0.0 as a zip package and `delta` (served at kDeltaPath) from 1.0.0.
  nlohmann::json Offer(const std::string& delta, testing_support::FileFaults delta_faults = {}) {
    // Both files are registered on the server on every call. The top-level md5 and size describe
    // the full package, while the delta object is computed from the bytes actually served, so a
    // corrupt delta still carries matching digests. `delta_faults` applies only to the delta path.
    const std::string full = Package("2.0.0");
    server_->AddFile(kFullPath, full);
    server_->AddFile(kDeltaPath, delta, delta_faults);
    return nlohmann::json{{"enable", 1},
                          {"version", "2.0.0"},
                          {"url", server_->Url(kFullPath)},
                          {"md5", runtime::Md5Hex(full)},
                          {"size", static_cast<int64_t>(full.size())},
                          {"install_dir", kAppName},
                          {"delta",
                           {{"from_version", "1.0.0"},
                            {"url", server_->Url(kDeltaPath)},
                            {"size", static_cast<int64_t>(delta.size())},
                            {"md5", runtime::Md5Hex(delta)},
                            {"sha256", Sha256(delta)}}}};
  }

  // Check, download and install; waits for the end of the installation stage.
  void RunUpdate(app_shell::AutoUpdaterParams params, app_shell::AutoUpdaterOptions options,
                 const std::function<void()>& before_install = nullptr) {
    // The order is check, download, install. The download must end with "downloaded 2.0.0".
    // `before_install` runs between download and install, after any delta has been fetched.
    // Completion is judged by the shell_install_end envelope, not by a delegate event.
    StartEngine(std::move(params), std::move(options));
    CheckAndWait();
    engine_->Download();
    ASSERT_TRUE(delegate_->WaitForAnyEvent({"downloaded", "error"}));
    ASSERT_EQ(delegate_->EventsWithoutProgress().back(), "downloaded 2.0.0");
    if (before_install) before_install();
    engine_->Install();
    ASSERT_TRUE(testing_support::WaitUntil([this] { return InstallEnd() != nullptr; }))
        << "no install end event";
  }

  // The params of the install end event, or null before it.
  std::unique_ptr<nlohmann::json> InstallEnd() const {
    // Scans the envelopes in order and returns the params of the first whose first event is
    // shell_install_end. A heap copy lets null mean the event has not arrived yet.
    for (const nlohmann::json& envelope : sink_->Envelopes()) {
      if (envelope["events"][0]["event"] == "shell_install_end") {
        return std::make_unique<nlohmann::json>(testing_support::EventParams(envelope));
      }
    }
    return nullptr;
  }

  static testing_support::ScopedTempDir* files_;
  std::string apps_;
  std::unique_ptr<testing_support::ScopedEnv> apps_env_;
};

testing_support::ScopedTempDir* DeltaUpdateTest::files_ = nullptr;

TEST_F(DeltaUpdateTest, DeltaInstallsTheNewVersion) {
  InstallOld();
  const std::string delta = Delta();
  ServeSettings(Offer(delta));
  RunUpdate(DefaultParams(), DefaultOptions());

  // The whole tree must equal 2.0.0: removed.bin gone, added.bin present, and the edited file,
  // link and empty file matching.
  EXPECT_EQ(testing_support::TreeSnapshot(Installed()), testing_support::TreeSnapshot(NewBundle()));
  // The host may start the application, as after a disk image's installation.
  EXPECT_TRUE(delegate_->WaitForEvent("install finish " + Installed()));
  // Exactly one delta request and no full-package request prove the delta path was taken.
  EXPECT_EQ(server_->RequestsFor(kDeltaPath).size(), 1u);
  EXPECT_TRUE(server_->RequestsFor(kFullPath).empty());
  const std::unique_ptr<nlohmann::json> end = InstallEnd();
  EXPECT_EQ((*end)["success"], "1");
  EXPECT_EQ((*end)["delta"], "1");
  // Saved bytes are the full package size minus the delta size. For example, a 700000-byte zip and
  // a 50000-byte delta give "650000".
  EXPECT_EQ((*end)["delta_saved_bytes"], std::to_string(Package("2.0.0").size() - delta.size()));
  // The progress counted the delta's bytes.
  EXPECT_EQ(delegate_->ProgressValues().back(), 100);
  // Only the bundle may remain in the applications folder; any staging folder or old copy left
  // beside it fails.
  for (const fs::directory_entry& entry : fs::directory_iterator(apps_)) {
    EXPECT_EQ(entry.path().filename(), kAppName) << "left beside the application";
  }
}

TEST_F(DeltaUpdateTest, EveryMisfitEndsWithTheFullPackageInstalled) {
  using Edit = std::function<void(nlohmann::json & update)>;
  struct Case {
    // Defaults: 1.0.0 installed and reported, no plist rewrite, an intact delta, no edits or
    // faults, the delta fetched, and the real free-space check.
    const char* name = "";
    bool installed = true;
    std::string install_app_version = "1.0.0";
    std::string bundle_version;  // Written into the installed bundle's Info.plist when set.
    bool corrupt_delta = false;  // The delta file broken, its digests matching.
    Edit edit;
    testing_support::FileFaults delta_faults;
    std::function<void(const std::string& installed)> before_install;
    bool delta_fetched = true;
    std::optional<int64_t> applications_free_megabytes;
  };
  const std::string delta = Delta();
  // The first half of the delta followed by 64 'x' bytes. Offer hashes these same bytes, so only
  // applying the delta can reveal the damage.
  const std::string corrupt = delta.substr(0, delta.size() / 2) + std::string(64, 'x');
  // Each row: the defaults above, changed as its name says.
  const auto row = [](const char* name, const std::function<void(Case&)>& change) {
    Case c;
    c.name = name;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      row("another installed version",
          [](Case& c) {
            // A reported version other than the delta's from_version 1.0.0 rules the delta out
            // before any request.
            c.install_app_version = "0.9.0";
            c.delta_fetched = false;
          }),
      row("the installed bundle's own version, another one",
          [](Case& c) {
            // No version is reported, so the installed plist decides, and 1.5.0 does not match
            // from_version.
            c.install_app_version = "";
            c.bundle_version = "1.5.0";
            c.delta_fetched = false;
          }),
      row("no installed bundle",
          [](Case& c) {
            c.installed = false;
            c.delta_fetched = false;
          }),
      row("a file the user changed",
          [](Case& c) {
            // Runs after the download, so the delta was fetched, but the installed edited.bin no
            // longer holds what the delta builds on.
            c.before_install = [](const std::string& installed) {
              testing_support::WriteBytes(installed + "/Contents/Resources/edited.bin",
                                          "changed by the user");
            };
          }),
      row("a broken delta file", [](Case& c) { c.corrupt_delta = true; }),
      row("a wrong digest",
          [](Case& c) {
            // Thirty-two zeros cannot match the md5 of the served delta bytes.
            c.edit = [](nlohmann::json& update) { update["delta"]["md5"] = std::string(32, '0'); };
          }),
      row("a delta download failing for good",
          [](Case& c) {
            // The delta path answers 404 to up to 100 requests, enough to exhaust any retrying.
            c.delta_faults.fail_status = 404;
            c.delta_faults.fail_times = 100;
          }),
      row("too little space for the new bundle",
          [](Case& c) { c.applications_free_megabytes = 0; }),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh engine and an empty applications folder.
    RebuildAll();
    if (c.installed) InstallOld();
    if (!c.bundle_version.empty()) {
      testing_support::WriteBytes(Installed() + "/Contents/Info.plist", Plist(c.bundle_version));
    }
    nlohmann::json update = Offer(c.corrupt_delta ? corrupt : delta, c.delta_faults);
    // The edit runs after Offer has computed the digests, so it overrides them.
    if (c.edit) c.edit(update);
    ServeSettings(update);
    app_shell::AutoUpdaterParams params = DefaultParams();
    params.install_app_version = c.install_app_version;
    app_shell::AutoUpdaterOptions options = DefaultOptions();
    if (c.applications_free_megabytes) {
      const std::string apps = apps_;
      const int64_t free_megabytes = *c.applications_free_megabytes;
      // The callback reports the row's figure only for the applications folder and 100000 for any
      // other folder, so only the check there fails. Copies are captured because the options
      // outlive this block.
      options.free_disk_space = [apps, free_megabytes](const runtime::FilePath& folder,
                                                       std::string*) {
        return std::optional<int64_t>(folder.value() == apps ? free_megabytes : 100000);
      };
    }
    std::function<void()> before_install;
    // Captures `c` and `this` by reference; this holds because RunUpdate finishes within the same
    // iteration.
    if (c.before_install) before_install = [&] { c.before_install(Installed()); };
    testing_support::LogCapture log;
    RunUpdate(params, options, before_install);

    EXPECT_EQ(testing_support::TreeSnapshot(Installed()),
              testing_support::TreeSnapshot(NewBundle()));
    // Every row must fall back to exactly one full-package download.
    EXPECT_EQ(server_->RequestsFor(kFullPath).size(), 1u);
    EXPECT_EQ(!server_->RequestsFor(kDeltaPath).empty(), c.delta_fetched);
    const std::unique_ptr<nlohmann::json> end = InstallEnd();
    EXPECT_EQ((*end)["success"], "1");
    EXPECT_EQ((*end)["delta"], "0");
    // rfind with position 0 tests for a prefix: no delegate event may start with "error", since a
    // fallback is not a failure.
    for (const std::string& line : delegate_->EventsWithoutProgress()) {
      EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    }
    // One line says why the delta gave way.
    const std::string text = log.Text();
    size_t reasons = 0;
    // Counts every occurrence of "delta not ", stepping one character past each match; exactly one
    // reason must be logged.
    for (size_t at = text.find("delta not "); at != std::string::npos;
         at = text.find("delta not ", at + 1)) {
      ++reasons;
    }
    EXPECT_EQ(reasons, 1u) << text;
  }
}

TEST_F(DeltaUpdateTest, UnderTrustedKeysOnlyASignedDeltaIsUsed) {
  testing_support::ScopedTempDir keys_folder;
  const testing_support::OpensslKey key =
      testing_support::MakeOpensslKey(keys_folder.path().string(), "release");
  const testing_support::OpensslKey stranger =
      testing_support::MakeOpensslKey(keys_folder.path().string(), "stranger");
  struct Case {
    const char* name;
    // Null means the delta entry carries no signature.
    const testing_support::OpensslKey* delta_signer;
    bool delta_used;
  };
  const std::vector<Case> cases = {
      {"signed by a trusted key", &key, true},
      {"unsigned", nullptr, false},
      {"signed by another key", &stranger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RebuildAll();
    InstallOld();
    nlohmann::json update = Offer(Delta());
    const std::string full = Package("2.0.0");
    // The release message includes the full package's sha256 and an expiry set an hour ahead.
    update["sha256"] = Sha256(full);
    update["expires"] = static_cast<int64_t>(std::time(nullptr)) + 3600;
    const std::string folder = keys_folder.path().string();
    const std::string release_message =
        "fetchkit-release-v1\naid=1001\nversion=2.0.0\nsize=" + std::to_string(full.size()) +
        "\nsha256=" + update["sha256"].get<std::string>() +
        "\nmd5=" + update["md5"].get<std::string>() + "\ninstall_dir=" + kAppName +
        "\nexpires=" + std::to_string(update["expires"].get<int64_t>()) + "\n";
    // Every row signs the full release with the trusted key, so only the delta's signature decides
    // whether the delta is used.
    update["signature"] = testing_support::OpensslBase64(
        testing_support::SignWithOpenssl(key, release_message, folder), folder);
    if (c.delta_signer != nullptr) {
      // DeltaMessage reads the expires set above, so this step must follow it.
      update["delta"]["signature"] = testing_support::OpensslBase64(
          testing_support::SignWithOpenssl(*c.delta_signer, DeltaMessage(update), folder), folder);
    }
    ServeSettings(update);
    app_shell::AutoUpdaterOptions options = DefaultOptions();
    // Only the "release" key is trusted, so the stranger's signature must be refused like a
    // missing one.
    options.trusted_keys = app_shell::TrustedKeys::Parse(key.public_base64, "the test");
    RunUpdate(DefaultParams(), options);

    EXPECT_EQ(testing_support::TreeSnapshot(Installed()),
              testing_support::TreeSnapshot(NewBundle()));
    // Either only the delta or only the full package is requested, never both.
    EXPECT_EQ(!server_->RequestsFor(kDeltaPath).empty(), c.delta_used);
    EXPECT_EQ(server_->RequestsFor(kFullPath).empty(), c.delta_used);
    EXPECT_EQ((*InstallEnd())["delta"], c.delta_used ? "1" : "0");
  }
}

}  // namespace
}  // namespace engine_testing
