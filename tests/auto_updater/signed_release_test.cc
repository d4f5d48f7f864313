// The engine with and without trusted release keys: which answers it uses, and which
// downloaded packages it accepts. Keys, digests and signatures come from the openssl command
// line, so the engine is checked against an independent implementation.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app_shell/auto_updater/release_signature.h"
#include "auto_updater/engine_harness.h"
#include "release/openssl_cli.h"
#include "support/scoped_temp_dir.h"

namespace engine_testing {
namespace {

using testing_support::OpensslKey;
using Lines = std::vector<std::string>;
using Edit = std::function<void(nlohmann::json& update)>;

// The delegate line for a refused release signature.
constexpr char kInvalid[] = "error 30 app updater release signature invalid";
// The delegate line when the downloaded package does not match the digests it was offered with.
constexpr char kMismatch[] = "error 11 app updater md5 not the same";

std::string RandomBytes(size_t size) {
  // Seeded with the size, so each size yields the same bytes on every run, while the cases of
  // different tests (50, 40, 30 KiB) get different packages.
  std::mt19937 generator(static_cast<uint32_t>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The signed lines of `update` for the fixture's aid, written out here rather than built by
// the library.
std::string SignedMessage(const nlohmann::json& update) {
  // Fields appear in a fixed order, one per line. A missing install_dir is signed as an empty
  // value, and size and expires are signed as decimal text.
  return "fetchkit-release-v1\naid=1001\nversion=" + update["version"].get<std::string>() +
         "\nsize=" + std::to_string(update["size"].get<int64_t>()) +
         "\nsha256=" + update["sha256"].get<std::string>() +
         "\nmd5=" + update["md5"].get<std::string>() +
         "\ninstall_dir=" + update.value("install_dir", std::string()) +
         "\nexpires=" + std::to_string(update["expires"].get<int64_t>()) + "\n";
}

class SignedReleaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The keys folder is a member and Rebuild does not touch it, so these three keys are made once
    // per test and shared by every row of its table.
    first_ = testing_support::MakeOpensslKey(keys_folder_.path().string(), "first");
    second_ = testing_support::MakeOpensslKey(keys_folder_.path().string(), "second");
    untrusted_ = testing_support::MakeOpensslKey(keys_folder_.path().string(), "untrusted");
  }

  // Serves `content` with its digests, length and an hour to live; `edit` changes the answer
  // before `signer` (null: nobody) signs it.
  nlohmann::json ServeRelease(const std::string& content, const Edit& edit,
                              const OpensslKey* signer) {
    nlohmann::json update = ServePackage(content);
    update["sha256"] = testing_support::OpensslSha256Hex(content, keys_folder_.path().string());
    update["size"] = static_cast<int64_t>(content.size());
    // One hour from now, so a row whose edit runs before signing can set an earlier expiry and
    // still be signed.
    update["expires"] = static_cast<int64_t>(std::time(nullptr)) + 3600;
    // The edit runs before the signature, so the signature covers the edited values.
    if (edit) edit(update);
    if (signer != nullptr) {
      update["signature"] = testing_support::OpensslBase64(
          testing_support::SignWithOpenssl(*signer, SignedMessage(update),
                                           keys_folder_.path().string()),
          keys_folder_.path().string());
    }
    return update;
  }

  app_shell::AutoUpdaterOptions KeyedOptions() {
    app_shell::AutoUpdaterOptions options = DefaultOptions();
    // Only the first and second keys are trusted; the untrusted key is never listed.
    options.trusted_keys = app_shell::TrustedKeys::Parse(
        first_.public_base64 + "," + second_.public_base64, "the test");
    EXPECT_EQ(options.trusted_keys->size(), 2u);
    return options;
  }

  // Checks, downloads, and returns the host's events without progress.
  Lines CheckAndDownload() {
    CheckAndWait();
    engine_->Download();
    // Three lines: "checking", the check's outcome and the download's outcome.
    EXPECT_TRUE(delegate_->WaitForEventsWithoutProgress(3));
    return delegate_->EventsWithoutProgress();
  }

  testing_support::ScopedTempDir keys_folder_;
  OpensslKey first_;
  OpensslKey second_;
  OpensslKey untrusted_;
};

TEST_F(SignedReleaseTest, TrustedKeysDecideWhichAnswersAndPackagesAreUsed) {
  struct Case {
    const char* name;
    const OpensslKey* signer;
    Edit before_signing;
    Edit after_signing;
    // The check's outcome ("available 2.0.0" or the refusal), then the download's.
    Lines outcome;
    size_t transfers;
  };
  // Builds an edit that overwrites one field of the answer with a fixed value.
  const auto set = [](const char* key, nlohmann::json value) -> Edit {
    return [key, value](nlohmann::json& update) { update[key] = value; };
  };
  const auto erase = [](const char* key) -> Edit {
    return [key](nlohmann::json& update) { update.erase(key); };
  };
  const Lines accepted = {"available 2.0.0", "downloaded 2.0.0"};
  const std::string other_sha256 =
      testing_support::OpensslSha256Hex("other", keys_folder_.path().string());
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // before_signing edits are signed and model what the issuer meant; after_signing edits model a
  // changed answer, so the signature no longer covers them.
  const std::vector<Case> cases = {
      {"signed by the first key", &first_, nullptr, nullptr, accepted, 1},
      {"signed by the second key after a rotation", &second_, nullptr, nullptr, accepted, 1},
      {"install folder named after signing",
       &first_,
       nullptr,
       set("install_dir", "Other.app"),
       {kInvalid, kInvalid},
       0},
      {"signed by a key nobody trusts", &untrusted_, nullptr, nullptr, {kInvalid, kInvalid}, 0},
      {"unsigned", nullptr, nullptr, nullptr, {kInvalid, kInvalid}, 0},
      {"version changed after signing",
       &first_,
       nullptr,
       set("version", "2.0.1"),
       {kInvalid, kInvalid},
       0},
      {"md5 changed after signing",
       &first_,
       nullptr,
       set("md5", std::string(32, '0')),
       {kInvalid, kInvalid},
       0},
      {"expired",
       &first_,
       set("expires", now - 60),
       nullptr,
       {"error 31 app updater release expired", kInvalid},
       0},
      {"without sha256",
       &first_,
       nullptr,
       erase("sha256"),
       {"error 32 app updater release incomplete", kInvalid},
       0},
      {"older than the installed version",
       &first_,
       set("version", "0.9.0"),
       nullptr,
       {"error 33 app updater release downgrade", kInvalid},
       0},
      {"signed with the wrong size",
       &first_,
       set("size", 50 * 1024 + 1),
       nullptr,
       {"available 2.0.0", kMismatch},
       3},
      {"signed with another package's sha256",
       &first_,
       set("sha256", other_sha256),
       nullptr,
       {"available 2.0.0", kMismatch},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a fresh server, sink, engine and delegate, so request counts and lines never
    // carry over from an earlier row.
    Rebuild();
    nlohmann::json update = ServeRelease(RandomBytes(50 * 1024), c.before_signing, c.signer);
    // Applied to the served copy only after ServeRelease has signed it.
    if (c.after_signing) c.after_signing(update);
    ServeSettings(update);
    StartEngine(DefaultParams(), KeyedOptions());

    Lines expected = {"checking"};
    expected.insert(expected.end(), c.outcome.begin(), c.outcome.end());
    // When the check refuses, the download step reports the invalid signature too.
    EXPECT_EQ(CheckAndDownload(), expected);
    // A refused answer leaves nothing behind to fetch.
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
  }
}

TEST_F(SignedReleaseTest, WithoutKeysSha256IsCheckedWhenNamedAndTheSizeIsNot) {
  struct Case {
    const char* name;
    Edit edit;
    std::string outcome;
    size_t transfers;
  };
  const auto set = [](const char* key, nlohmann::json value) -> Edit {
    return [key, value](nlohmann::json& update) { update[key] = value; };
  };
  const std::vector<Case> cases = {
      {"md5 only", [](nlohmann::json& update) { update.erase("sha256"); }, "downloaded 2.0.0", 1},
      {"right sha256", nullptr, "downloaded 2.0.0", 1},
      {"upper-case sha256",
       [](nlohmann::json& update) {
         std::string digest = update["sha256"].get<std::string>();
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         update["sha256"] = digest;
       },
       "downloaded 2.0.0", 1},
      {"wrong sha256", set("sha256", std::string(64, 'a')), kMismatch, 3},
      {"wrong size", set("size", 1), "downloaded 2.0.0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    // Unsigned: without keys no signature is asked for.
    ServeSettings(ServeRelease(RandomBytes(40 * 1024), c.edit, nullptr));
    StartEngine();

    EXPECT_EQ(CheckAndDownload(), (Lines{"checking", "available 2.0.0", c.outcome}));
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
  }
}

TEST_F(SignedReleaseTest, HandedOverConfigurationMustBeSignedToo) {
  const std::string content = RandomBytes(30 * 1024);
  struct Case {
    const char* name;
    const OpensslKey* signer;
    std::string outcome;
    size_t transfers;
  };
  const std::vector<Case> cases = {
      {"signed", &first_, "downloaded 2.0.0", 1},
      {"unsigned", nullptr, kInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rebuild();
    // ServeSettings is never called; the engine receives the release only through SetUpdateInfo
    // below.
    const nlohmann::json update = ServeRelease(content, nullptr, c.signer);
    StartEngine(DefaultParams(), KeyedOptions());
    app_shell::UpdateInfo info;
    info.enable = 1;
    info.version = update["version"];
    info.url = update["url"];
    info.md5 = update["md5"];
    info.size = update["size"];
    info.sha256 = update["sha256"].get<std::string>();
    info.expires = update["expires"].get<int64_t>();
    // The signature is copied only when the release was signed, so the "unsigned" row hands over
    // none.
    if (update.contains("signature")) info.signature = update["signature"].get<std::string>();
    engine_->SetUpdateInfo(info);

    engine_->Download();
    // One line only, because without a check no "checking" or "available" line is recorded.
    ASSERT_TRUE(delegate_->WaitForEventsWithoutProgress(1));
    EXPECT_EQ(delegate_->EventsWithoutProgress(), Lines{c.outcome});
    EXPECT_EQ(server_->RequestsFor(kPackagePath).size(), c.transfers);
  }
}

}  // namespace
}  // namespace engine_testing
