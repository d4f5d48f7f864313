// Signed answers checked against keys and signatures made by the openssl command line.
#include "app_shell/auto_updater/release_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "openssl_cli.h"
#include "runtime/json_reader.h"
#include "support/scoped_env.h"
#include "support/scoped_temp_dir.h"

namespace app_shell {
namespace {

using testing_support::OpensslKey;

// A fixed clock passed as the current time, so expiry results do not depend on when the tests run.
constexpr int64_t kNow = 1'800'000'000;

std::string HexBytes(std::string_view hex) {
  std::string bytes;
  // Two hex digits make one byte, e.g. "0aff" gives 0x0a then 0xff; a trailing odd digit is
  // dropped by the i + 1 bound.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

Ed25519PublicKey ToKey(const std::string& raw) {
  Ed25519PublicKey key{};
  // Assumes raw fits the key array; callers pass the raw key bytes from MakeOpensslKey or the hex
  // vector.
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

// The signed message written out by hand, not by the code under test.
std::string HandWrittenMessage(const ReleaseAnswer& answer) {
  // Dereferences size, sha256 and expires, so the answer must have them set, as Unsigned() does;
  // these names and this order are what BuildReleaseMessage must reproduce for openssl's
  // signatures to check.
  return "fetchkit-release-v1\naid=" + answer.aid + "\nversion=" + answer.version +
         "\nsize=" + std::to_string(*answer.fields.size) + "\nsha256=" + *answer.fields.sha256 +
         "\nmd5=" + answer.md5 + "\ninstall_dir=" + answer.install_dir +
         "\nexpires=" + std::to_string(*answer.fields.expires) + "\n";
}

class ReleaseSignatureTest : public ::testing::Test {
 protected:
  // Keys are made once for the suite because each takes openssl runs; the temp folder lives until
  // TearDownTestSuite so the key files stay readable for signing.
  static void SetUpTestSuite() {
    temp_ = std::make_unique<testing_support::ScopedTempDir>();
    key_a_ = testing_support::MakeOpensslKey(temp_->path().string(), "a");
    key_b_ = testing_support::MakeOpensslKey(temp_->path().string(), "b");
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // An answer that every check accepts once it is signed.
  static ReleaseAnswer Unsigned() {
    ReleaseAnswer answer;
    answer.aid = "1234";
    answer.version = "2.10.1";
    answer.md5 = "0123456789abcdef0123456789abcdef";
    answer.install_dir = "Demo.app";
    answer.fields.sha256 = std::string(64, 'a');
    answer.fields.size = 160'000'000;
    // An hour past kNow, so the answer is unexpired when checked at kNow.
    answer.fields.expires = kNow + 3600;
    return answer;
  }

  // `answer` with its signature by `key`, made by openssl over the hand-written message.
  static ReleaseAnswer SignedBy(ReleaseAnswer answer, const OpensslKey& key) {
    const std::string signature =
        testing_support::SignWithOpenssl(key, HandWrittenMessage(answer), temp_->path());
    EXPECT_EQ(signature.size(), 64u);
    // Stored as base64 text, the form the signature field holds.
    answer.fields.signature = testing_support::OpensslBase64(signature, temp_->path());
    return answer;
  }

  // Keys keep the order given, so the index FindSigner returns is the position in this list.
  static TrustedKeys Keys(const std::vector<const OpensslKey*>& keys) {
    TrustedKeys trusted;
    for (const OpensslKey* key : keys) trusted.Add(ToKey(key->public_raw));
    return trusted;
  }

  static std::unique_ptr<testing_support::ScopedTempDir> temp_;
  static OpensslKey key_a_;
  static OpensslKey key_b_;
};

std::unique_ptr<testing_support::ScopedTempDir> ReleaseSignatureTest::temp_;
OpensslKey ReleaseSignatureTest::key_a_;
OpensslKey ReleaseSignatureTest::key_b_;

TEST_F(ReleaseSignatureTest, MessageIsTheEightLines) {
  const std::optional<std::string> message =
      BuildReleaseMessage({"1234", "2.10.1", 42, std::string(64, 'f'), "00ff", "", 1'800'000'000});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, "fetchkit-release-v1\naid=1234\nversion=2.10.1\nsize=42\nsha256=" +
                          std::string(64, 'f') + "\nmd5=00ff\ninstall_dir=\nexpires=1800000000\n");
  // A value with a line break could pose as further lines: never signed.
  EXPECT_FALSE(BuildReleaseMessage({"1234", "2\nsize=1", 42, "", "", "", 0}));
  // A negative size yields no message either.
  EXPECT_FALSE(BuildReleaseMessage({"1234", "2", -1, "", "", "", 0}));
}

TEST_F(ReleaseSignatureTest, DeltaMessageIsTheSevenLines) {
  const std::optional<std::string> message =
      BuildDeltaMessage({"1234", "1.9.0", "2.0.0", 42, std::string(64, 'f'), 1'800'000'000});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message,
            "fetchkit-delta-v1\naid=1234\nfrom_version=1.9.0\nversion=2.0.0\nsize=42\n"
            "sha256=" +
                std::string(64, 'f') + "\nexpires=1800000000\n");
  // The same refusals hold for the delta message: a line break in from_version, or a negative
  // size.
  EXPECT_FALSE(BuildDeltaMessage({"1234", "1.9\nversion=3", "2.0.0", 42, "", 0}));
  EXPECT_FALSE(BuildDeltaMessage({"1234", "1.9.0", "2.0.0", -1, "", 0}));
}

TEST_F(ReleaseSignatureTest, VerifiesTheStandardTestVector) {
  // The first test vector of the Ed25519 definition: the empty message.
  const Ed25519PublicKey key =
      ToKey(HexBytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  std::string signature = HexBytes(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
      "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(VerifyEd25519(key, "", signature));
  EXPECT_FALSE(VerifyEd25519(key, "x", signature));
  // One flipped bit in the signature must be enough to fail.
  signature[10] ^= 1;
  EXPECT_FALSE(VerifyEd25519(key, "", signature));
}

TEST_F(ReleaseSignatureTest, AcceptsAnAnswerSignedByOpenssl) {
  const ReleaseAnswer answer = SignedBy(Unsigned(), key_a_);
  EXPECT_EQ(CheckRelease(answer, "2.9", Keys({&key_a_}), kNow), ReleaseVerdict::kOk);
  // An empty installed version does not block the release.
  EXPECT_EQ(CheckRelease(answer, "", Keys({&key_a_}), kNow), ReleaseVerdict::kOk);
}

TEST_F(ReleaseSignatureTest, RefusesTamperedAnswers) {
  const ReleaseAnswer good = SignedBy(Unsigned(), key_a_);
  struct Case {
    const char* name;
    std::function<void(ReleaseAnswer&)> tamper;
    ReleaseVerdict expected;
  };
  using V = ReleaseVerdict;
  // Each change to a signed value below gives kSignatureInvalid, as does a broken or missing
  // signature or expiry, while a missing sha256 or size gives kMissingFields; a 64-byte signature
  // is 88 characters of base64, so resizing to 87 leaves text that no longer decodes.
  const Case cases[] = {
      {"aid", [](ReleaseAnswer& a) { a.aid = "1235"; }, V::kSignatureInvalid},
      {"version", [](ReleaseAnswer& a) { a.version = "2.10.2"; }, V::kSignatureInvalid},
      {"size", [](ReleaseAnswer& a) { *a.fields.size += 1; }, V::kSignatureInvalid},
      {"sha256", [](ReleaseAnswer& a) { (*a.fields.sha256)[63] = 'b'; }, V::kSignatureInvalid},
      {"md5", [](ReleaseAnswer& a) { a.md5[0] = '1'; }, V::kSignatureInvalid},
      {"install_dir", [](ReleaseAnswer& a) { a.install_dir = "Other.app"; }, V::kSignatureInvalid},
      {"install_dir emptied", [](ReleaseAnswer& a) { a.install_dir.clear(); },
       V::kSignatureInvalid},
      {"expires", [](ReleaseAnswer& a) { *a.fields.expires += 86400; }, V::kSignatureInvalid},
      {"signature of another message",
       [](ReleaseAnswer& a) {
         ReleaseAnswer other = Unsigned();
         other.version = "9.9";
         a.fields.signature = SignedBy(other, key_a_).fields.signature;
       },
       V::kSignatureInvalid},
      {"other key",
       [](ReleaseAnswer& a) { a.fields.signature = SignedBy(Unsigned(), key_b_).fields.signature; },
       V::kSignatureInvalid},
      {"signature truncated to 63 bytes",
       [](ReleaseAnswer& a) {
         // The 63 bytes are re-encoded as valid base64, so the refusal comes from the length, not
         // from decoding.
         a.fields.signature = EncodeBase64(DecodeBase64(*a.fields.signature).value().substr(0, 63));
       },
       V::kSignatureInvalid},
      {"signature text cut", [](ReleaseAnswer& a) { a.fields.signature->resize(87); },
       V::kSignatureInvalid},
      {"signature not base64", [](ReleaseAnswer& a) { (*a.fields.signature)[5] = '*'; },
       V::kSignatureInvalid},
      {"signature with a line break", [](ReleaseAnswer& a) { *a.fields.signature += "\n"; },
       V::kSignatureInvalid},
      {"no signature", [](ReleaseAnswer& a) { a.fields.signature.reset(); }, V::kSignatureInvalid},
      {"no expires", [](ReleaseAnswer& a) { a.fields.expires.reset(); }, V::kSignatureInvalid},
      {"no sha256", [](ReleaseAnswer& a) { a.fields.sha256.reset(); }, V::kMissingFields},
      {"no size", [](ReleaseAnswer& a) { a.fields.size.reset(); }, V::kMissingFields},
      {"expired a second ago",
       [](ReleaseAnswer& a) {
         ReleaseAnswer old = Unsigned();
         old.fields.expires = kNow - 1;
         a = SignedBy(old, key_a_);
       },
       V::kExpired},
      {"expires now",
       [](ReleaseAnswer& a) {
         ReleaseAnswer old = Unsigned();
         old.fields.expires = kNow;
         // Expiry at exactly now is refused, so expires must lie strictly after the check time.
         a = SignedBy(old, key_a_);
       },
       V::kExpired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseAnswer answer = good;
    c.tamper(answer);
    EXPECT_EQ(CheckRelease(answer, "", Keys({&key_a_}), kNow), c.expected);
    // Without a trusted key nothing is checked: the deployment has not opted in.
    EXPECT_EQ(CheckRelease(answer, "", TrustedKeys(), kNow), ReleaseVerdict::kOk);
  }
}

TEST_F(ReleaseSignatureTest, EitherOfTwoKeysMaySign) {
  const ReleaseAnswer answer = SignedBy(Unsigned(), key_b_);
  const TrustedKeys both = Keys({&key_a_, &key_b_});
  EXPECT_EQ(CheckRelease(answer, "", both, kNow), ReleaseVerdict::kOk);
  // key_b_ is second in the list, so FindSigner answers index 1.
  EXPECT_EQ(
      both.FindSigner(HandWrittenMessage(answer), DecodeBase64(*answer.fields.signature).value()),
      1u);
  EXPECT_EQ(CheckRelease(answer, "", Keys({&key_a_}), kNow), ReleaseVerdict::kSignatureInvalid);
}

TEST_F(ReleaseSignatureTest, RefusesASignedDowngrade) {
  ReleaseAnswer older = Unsigned();
  older.version = "2.9";
  older = SignedBy(older, key_a_);
  const TrustedKeys keys = Keys({&key_a_});
  // 2.9 is below 2.10 because parts compare as numbers; 2.9.0 equals 2.9, so the same version
  // passes.
  EXPECT_EQ(CheckRelease(older, "2.10", keys, kNow), ReleaseVerdict::kDowngrade);
  EXPECT_EQ(CheckRelease(older, "2.9.0", keys, kNow), ReleaseVerdict::kOk);
  EXPECT_EQ(CheckRelease(older, "", keys, kNow), ReleaseVerdict::kOk);
}

TEST(ReleaseVersionTest, ComparesDottedNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Parts between dots compare as numbers of any length, missing or empty parts count as 0,
  // leading zeros are ignored, and within a part only the digits before the first other character
  // count, so "3rc1.1" reads as 3.1 and "beta" as 0.
  const Case cases[] = {
      {"2.10", "2.9", 1},
      {"2.9", "2.10", -1},
      {"1.2", "1.2.0", 0},
      {"1.2.0.1", "1.2", 1},
      {"01.2", "1.02", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"10", "9.99.99", 1},
      {"123456789012345678901234567890", "123456789012345678901234567889", 1},
      {"3-beta", "3", 0},
      {"3rc1.1", "3.1", 0},
      {"beta", "0", 0},
      {"1..2", "1.0.2", 0},
      {"2.0", "1.9-final", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected);
    // Swapping the operands must flip the sign.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected);
  }
}

TEST_F(ReleaseSignatureTest, Base64IsStrictAndMatchesOpenssl) {
  // Sizes 0 to 5 cover each padding case; 32 and 64 are the key and signature lengths. Byte i is
  // (i*37 + 251) cut to a char, e.g. byte 1 is 288, which wraps to 32.
  for (const size_t size : {0, 1, 2, 3, 4, 5, 32, 64}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 37 + 251);
    const std::string text = testing_support::OpensslBase64(bytes, temp_->path());
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
  // Refused: wrong or missing padding, a line break or space, characters outside the standard
  // alphabet, and text after padding.
  for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zm9v\n", " Zm9v", "Zm-v",
                          "Zm_v", "Zg==Zg==", "Zg=a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeBase64(bad));
  }
}

TEST_F(ReleaseSignatureTest, ParsesKeyListsSkippingBadEntries) {
  const std::string a = key_a_.public_base64;
  const std::string b = key_b_.public_base64;
  struct Case {
    std::string list;
    std::vector<const OpensslKey*> expected;
  };
  // Entries split on commas with surrounding spaces and tabs trimmed; a repeated key is kept once;
  // entries that are not strict base64 or not a full key are skipped without dropping the rest;
  // empty entries add nothing.
  const Case cases[] = {
      {a + "," + b, {&key_a_, &key_b_}},
      {" " + a + " ,\t" + b + " ,", {&key_a_, &key_b_}},
      {a + "," + a, {&key_a_}},
      {"not base64!," + b, {&key_b_}},
      {"Zm9v," + a, {&key_a_}},  // Three bytes, not a key.
      {a + "=," + b, {&key_b_}},
      {b.substr(0, 40), {}},
      {"", {}},
      {",,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // The keys() lists are compared, so order counts: a stays before b.
    EXPECT_EQ(TrustedKeys::Parse(c.list, "test").keys(), Keys(c.expected).keys());
  }

  const testing_support::ScopedEnv env(kReleaseKeysVariable, b + "," + a);
  const TrustedKeys from_environment = TrustedKeys::FromEnvironment();
  // Keys from the environment are added to the built-in ones; both are new here, hence two more.
  EXPECT_EQ(from_environment.size(), TrustedKeys::BuiltIn().size() + 2);
}

TEST(ReleaseFieldsTest, ReadsTheMembersOfTheirKindOnly) {
  const auto read = [](const char* json) {
    // Each JSON text here parses, so value() has a value.
    return ReadReleaseFields(runtime::ParseJson(json).value.value());
  };
  const ReleaseFields all =
      read(R"({"url":"u","sha256":"ab","size":5,"expires":7,"signature":"c2ln"})");
  // Members other than sha256, size, expires and signature, such as url, are ignored.
  EXPECT_EQ(all, (ReleaseFields{"ab", 5, 7, "c2ln"}));
  // A member of the wrong JSON type is left unset, not converted: a number for sha256, text for
  // size, a fraction for expires, null for signature.
  EXPECT_EQ(read(R"({"sha256":1,"size":"5","expires":1.5,"signature":null})"), ReleaseFields{});
  // Sizes beyond 32 bits are kept.
  EXPECT_EQ(read(R"({"size":5000000000})").size, 5'000'000'000);
  // A JSON array yields empty fields even if it holds the names.
  EXPECT_EQ(read(R"(["sha256","ab"])"), ReleaseFields{});
}

TEST(ReleaseErrorsTest, EachRefusalHasItsCodeAndText) {
  struct Case {
    ReleaseVerdict verdict;
    int32_t code;
    const char* text;
  };
  // Each refusal verdict maps to its own code, 30 to 33, and its text; kOk maps to no error.
  const Case cases[] = {
      {ReleaseVerdict::kSignatureInvalid, 30, "app updater release signature invalid"},
      {ReleaseVerdict::kExpired, 31, "app updater release expired"},
      {ReleaseVerdict::kMissingFields, 32, "app updater release incomplete"},
      {ReleaseVerdict::kDowngrade, 33, "app updater release downgrade"},
  };
  for (const Case& c : cases) {
    const std::optional<UpdaterError> error = ReleaseVerdictError(c.verdict);
    ASSERT_TRUE(error);
    EXPECT_EQ(ToCode(*error), c.code);
    EXPECT_EQ(UpdaterErrorText(c.code), c.text);
  }
  EXPECT_FALSE(ReleaseVerdictError(ReleaseVerdict::kOk));
}

}  // namespace
}  // namespace app_shell
