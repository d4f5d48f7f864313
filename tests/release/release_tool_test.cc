// fetchkit-release run as a publisher runs it: keygen, sign, verify, with openssl checking
// what it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_shell/auto_updater/release_signature.h"
#include "openssl_cli.h"
#include "platform/subprocess.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace {

// status stays -1 unless a process result is copied in.
struct ToolRun {
  int status = -1;
  std::string output;
};

// The tool path goes in front of the caller's arguments, and stdout is captured so keygen and sign
// results can be parsed.
ToolRun RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), FETCHKIT_RELEASE_TOOL);
  platform::ProcessOptions options;
  options.capture_output = true;
  const platform::ProcessResult result = platform::RunProcess(args, options);
  return {result.exit_status, result.output};
}

// Removes only trailing newlines, so "abc\n\n" becomes "abc" and inner text is untouched.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class ReleaseToolTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.Join(name); }

  // Writes the settings answer: the signed members plus url, version and install_dir.
  void WriteAnswer(const nlohmann::json& members, const std::string& version) {
    // Starting from the signed members keeps every field exactly as the tool printed it; only the
    // fields it does not print are added.
    nlohmann::json settings = members;
    settings["url"] = "http://127.0.0.1:1/package.zip";
    settings["version"] = version;
    settings["install_dir"] = "Demo.app";
    // The result nests as data.settings.mac_update, the same shape as the settings answers in the
    // reliability tests.
    const nlohmann::json answer = {{"data", {{"settings", {{"mac_update", settings}}}}}};
    testing_support::WriteBytes(Path("answer.json"), answer.dump());
  }

  testing_support::ScopedTempDir temp_;
};

TEST_F(ReleaseToolTest, KeygenSignVerifyRoundTrip) {
  const ToolRun keygen = RunTool({"keygen", Path("release.pem")});
  ASSERT_EQ(keygen.status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(Path("release.pem").c_str(), &info), 0);
  // Only the owner may read or write the private key file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string public_key = Trimmed(keygen.output);
  // The printed key is the one openssl finds in the private key file.
  std::string der;
  ASSERT_TRUE(testing_support::RunChecked({"openssl", "pkey", "-in", Path("release.pem"), "-pubout",
                                           "-outform", "DER", "-out", Path("pub.der")}));
  der = testing_support::ReadFile(Path("pub.der"));
  // The printed base64 must decode to the last 32 bytes of openssl's DER public key; a failed
  // decode gives an empty optional, which compares unequal.
  EXPECT_EQ(app_shell::DecodeBase64(public_key), der.substr(der.size() - 32));
  // Never over an existing key.
  EXPECT_EQ(RunTool({"keygen", Path("release.pem")}).status, 2);

  // A 3,000,000-byte package whose bytes follow i*7 + i/1000, so byte 1000 is 7001 mod 256 = 89,
  // and one flipped byte changes every digest.
  std::string package(3'000'000, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + i / 1000);
  testing_support::WriteBytes(Path("package.zip"), package);
  const ToolRun sign =
      RunTool({"sign", "--key", Path("release.pem"), "--aid", "1234", "--version", "2.10.1",
               "--install-dir", "Demo.app", "--expires-in", "30d", Path("package.zip")});
  ASSERT_EQ(sign.status, 0);
  const nlohmann::json members = nlohmann::json::parse(sign.output);
  std::string sha256;
  // sha256sum prints the hex digest and then the file name, so the first 64 characters are the
  // digest.
  ASSERT_TRUE(testing_support::RunChecked({"sha256sum", Path("package.zip")}, &sha256));
  EXPECT_EQ(members.at("md5"), testing_support::Md5Hex(package));
  EXPECT_EQ(members.at("sha256"), sha256.substr(0, 64));
  EXPECT_EQ(members.at("size"), package.size());
  const int64_t expires = members.at("expires");
  // openssl accepts the signature over the eight lines.
  const std::string message =
      "fetchkit-release-v1\naid=1234\nversion=2.10.1\nsize=3000000\n"
      "sha256=" +
      sha256.substr(0, 64) + "\nmd5=" + testing_support::Md5Hex(package) +
      "\ninstall_dir=Demo.app\nexpires=" + std::to_string(expires) + "\n";
  const std::optional<std::string> signature =
      app_shell::DecodeBase64(members.at("signature").get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(testing_support::VerifyWithOpenssl(Path("release.pem"), message, *signature,
                                                 temp_.path().string()));

  WriteAnswer(members, "2.10.1");
  const std::string answer = Path("answer.json");
  const ToolRun verified =
      RunTool({"verify", "--aid", "1234", "--keys", public_key, answer, Path("package.zip")});
  EXPECT_EQ(verified.status, 0) << verified.output;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const std::string other_key =
      testing_support::MakeOpensslKey(temp_.path(), "other").public_base64;
  // Exit status 1 means the update was refused and 2 means unusable input. A comma-separated key
  // list is accepted when any key in it matches, and an installed 2.11 is newer than the offered
  // 2.10.1 because 11 > 10.
  const Case refusals[] = {
      {"other aid", {"--aid", "1235", "--keys", public_key}, 1},
      {"other key", {"--aid", "1234", "--keys", other_key}, 1},
      {"rotation: second of two keys",
       {"--aid", "1234", "--keys", other_key + "," + public_key},
       0},
      {"downgrade", {"--aid", "1234", "--keys", public_key, "--installed-version", "2.11"}, 1},
      {"no key at all", {"--aid", "1234", "--keys", ""}, 2},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    // Each case becomes verify, then its own flags, then the answer file and the package, in that
    // order.
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(answer);
    args.push_back(Path("package.zip"));
    EXPECT_EQ(RunTool(args).status, c.status);
  }

  // The package must be the one signed: one byte changed, or one byte more.
  std::string tampered = package;
  // The flip lands mid-file, past the 1 MiB boundary, while the size stays 3,000,000; the appended
  // "x" instead makes the size 3,000,001.
  tampered[1'500'000] ^= 0x20;
  testing_support::WriteBytes(Path("tampered.zip"), tampered);
  testing_support::WriteBytes(Path("longer.zip"), package + "x");
  for (const char* name : {"tampered.zip", "longer.zip"}) {
    SCOPED_TRACE(name);
    const ToolRun run =
        RunTool({"verify", "--aid", "1234", "--keys", public_key, answer, Path(name)});
    EXPECT_EQ(run.status, 1);
    // rfind at position 0 returns 0 only when the output starts with "refused: ".
    EXPECT_EQ(run.output.rfind("refused: ", 0), 0u) << run.output;
  }
}

// With --delta the answer's "delta" entry comes out signed over its own lines, with the
// release's expiry, and the installer's check takes it under the publisher's key only.
TEST_F(ReleaseToolTest, SignsTheDeltaEntryWithTheRelease) {
  const std::string public_key = Trimmed(RunTool({"keygen", Path("release.pem")}).output);
  testing_support::WriteBytes(Path("package.zip"), std::string(100'000, 'p'));
  const std::string delta(4'321, 'd');
  testing_support::WriteBytes(Path("update.delta"), delta);
  const ToolRun sign = RunTool({"sign", "--key", Path("release.pem"), "--aid", "1234", "--version",
                                "2.0.0", "--expires-in", "1d", "--delta", Path("update.delta"),
                                "--delta-from", "1.0.0", Path("package.zip")});
  ASSERT_EQ(sign.status, 0) << sign.output;
  const nlohmann::json members = nlohmann::json::parse(sign.output);
  const nlohmann::json& entry = members.at("delta");
  EXPECT_EQ(entry.at("from_version"), "1.0.0");
  EXPECT_EQ(entry.at("md5"), testing_support::Md5Hex(delta));
  EXPECT_EQ(entry.at("size"), delta.size());
  // Fields in order are aid, from version, target version, size, sha256 and expiry, built from the
  // tool's own output so only the signature decides the outcome.
  const app_shell::DeltaStatement statement{
      "1234", "1.0.0", "2.0.0", 4'321, entry.at("sha256"), members.at("expires")};
  const std::optional<std::string> signature = entry.at("signature").get<std::string>();
  // An empty string means accepted; any other string is the reason for the refusal.
  EXPECT_EQ(app_shell::RefuseDelta(statement, signature,
                                   app_shell::TrustedKeys::Parse(public_key, "test")),
            "");
  const std::string other_key =
      testing_support::MakeOpensslKey(temp_.path(), "other").public_base64;
  EXPECT_NE(app_shell::RefuseDelta(statement, signature,
                                   app_shell::TrustedKeys::Parse(other_key, "test")),
            "");
  app_shell::DeltaStatement other_release = statement;
  // Changing only the target version must break the signature, which binds the delta to one
  // release.
  other_release.version = "2.0.1";
  EXPECT_NE(app_shell::RefuseDelta(other_release, signature,
                                   app_shell::TrustedKeys::Parse(public_key, "test")),
            "");
}

TEST_F(ReleaseToolTest, SignRefusesBadInput) {
  testing_support::WriteBytes(Path("package.zip"), "package");
  ASSERT_EQ(RunTool({"keygen", Path("release.pem")}).status, 0);
  testing_support::WriteBytes(Path("not-a-key.pem"), "not a key");
  // The base has no --key; each case adds its own key, expiry and delta flags before the package
  // path.
  const std::vector<std::string> base = {"sign", "--aid", "1", "--version", "1"};
  const std::vector<std::vector<std::string>> cases = {
      {"--key", Path("release.pem"), "--expires-in", "soon"},
      {"--key", Path("release.pem"), "--expires-in", "0d"},
      {"--key", Path("not-a-key.pem"), "--expires-in", "1d"},
      {"--key", Path("missing.pem"), "--expires-in", "1d"},
      {"--key", Path("release.pem")},
      {"--key", Path("release.pem"), "--expires-in", "1d", "--delta", Path("package.zip")},
      {"--key", Path("release.pem"), "--expires-in", "1d", "--delta-from", "0.9"},
      {"--key", Path("release.pem"), "--expires-in", "1d", "--delta", Path("missing.delta"),
       "--delta-from", "0.9"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(Path("package.zip"));
    // args[6] is the value given after --key.
    SCOPED_TRACE(args[6]);
    // Unparsable or zero expiry, a bad or missing key, a missing expiry, --delta or --delta-from
    // alone, and a missing delta file all exit with 2.
    EXPECT_EQ(RunTool(args).status, 2);
  }
}

}  // namespace
