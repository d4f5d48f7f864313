// Signed releases: the members of a settings answer that sign the package it names, the keys
// we trust, and the one decision whether an answer may be used.
//
// A release is signed with an Ed25519 key the settings server never holds. The signature
// covers this message, eight lines each ended by one "\n", with no other bytes:
//
//   fetchkit-release-v1
//   aid=<the "from_aid" the request sent>
//   version=<version>
//   size=<size in decimal>
//   sha256=<sha256>
//   md5=<md5>
//   install_dir=<install_dir, empty when absent>
//   expires=<expires in decimal>
//
// Other tools produce the same bytes, so the format never changes; a new format gets a new
// first line. Everything here is a pure function of its arguments (the environment aside)
// and safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/auto_updater/updater_errors.h"
#include "runtime/json_value.h"

namespace app_shell {

// The first line of every signed message.
inline constexpr std::string_view kReleaseMessageTag = "fetchkit-release-v1";
// The environment variable that lists trusted public keys.
inline constexpr const char* kReleaseKeysVariable = "FETCHKIT_RELEASE_KEYS";

inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;
using Ed25519PublicKey = std::array<uint8_t, kEd25519PublicKeySize>;

// The members of a settings answer that sign a release. Each is empty when its key is
// missing or holds a value of another kind (a number for a text, a text or fraction for an
// integer); a text keeps whatever it holds, so an ill-formed "sha256" fails the comparison
// later instead of being mistaken for an absent one.
struct ReleaseFields {
  std::optional<std::string> sha256;     // 64 lower-case hex digits of the package.
  std::optional<int64_t> size;           // The package's length in bytes.
  std::optional<int64_t> expires;        // Unix time in seconds after which the answer is void.
  std::optional<std::string> signature;  // Base64 of the 64-byte signature.

  friend bool operator==(const ReleaseFields&, const ReleaseFields&) = default;
};

// Reads "sha256", "size", "expires" and "signature" from the settings dictionary that holds
// "url" and "md5". A member present with the wrong kind is logged. Anything else than a
// dictionary yields empty fields.
ReleaseFields ReadReleaseFields(const runtime::JsonValue& settings);

// What a signature covers.
struct ReleaseStatement {
  std::string aid;
  std::string version;
  int64_t size = 0;
  std::string sha256;
  std::string md5;
  std::string install_dir;
  int64_t expires = 0;
};

// The signed message of `statement`. Empty when a text holds a line break or the message
// could be read two ways otherwise (a negative size): nothing of that kind is ever signed.
std::optional<std::string> BuildReleaseMessage(const ReleaseStatement& statement);

// The first line of a signed delta entry.
inline constexpr std::string_view kDeltaMessageTag = "fetchkit-delta-v1";

// What the signature of a "delta" entry covers: seven lines, each ended by one "\n":
//   fetchkit-delta-v1 / aid= / from_version= / version= (the answer's) / size= / sha256= /
//   expires= (the answer's)
// Binding the answer's version and expiry ties the patch to that one signed release.
struct DeltaStatement {
  std::string aid;
  std::string from_version;
  std::string version;
  int64_t size = 0;
  std::string sha256;
  int64_t expires = 0;
};

// The signed message of `statement`; nullopt for what is never signed (a line break in a
// text, a negative size).
std::optional<std::string> BuildDeltaMessage(const DeltaStatement& statement);

// Standard alphabet with "=" padding, as the keys and signatures are written. Decoding is
// strict: no whitespace, no missing or extra padding, no bits set beyond the last byte, so
// one signature has exactly one spelling.
std::string EncodeBase64(std::string_view bytes);
std::optional<std::string> DecodeBase64(std::string_view text);

// Whether `signature` (64 raw bytes) is the signature of `message` under `key`.
bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature);

// The public keys a release may be signed with. Two keys let a deployment move to a new key
// without a gap: sign with the new one once every installer trusts both. A plain value.
class TrustedKeys {
 public:
  TrustedKeys() = default;

  // Parses a comma-separated list of base64 raw 32-byte Ed25519 public keys. Blanks around
  // an entry and empty entries are ignored; an entry that is not such a key is logged
  // (naming `origin`, e.g. the variable it came from) and skipped, so one typo does not
  // disarm the others.
  static TrustedKeys Parse(std::string_view list, std::string_view origin);

  // The keys built into this library plus those in FETCHKIT_RELEASE_KEYS. Reads the
  // environment: call it while no other thread changes it.
  static TrustedKeys FromEnvironment();

  // The keys built in at configure time (none unless the build asked for some).
  static TrustedKeys BuiltIn();

  // Adds `key` unless it is already there.
  void Add(const Ed25519PublicKey& key);
  void Merge(const TrustedKeys& other);

  bool empty() const { return keys_.empty(); }
  size_t size() const { return keys_.size(); }
  const std::vector<Ed25519PublicKey>& keys() const { return keys_; }

  // The index of the first key under which `signature` (raw bytes) signs `message`.
  std::optional<size_t> FindSigner(std::string_view message, std::string_view signature) const;

 private:
  std::vector<Ed25519PublicKey> keys_;
};

// Compares dotted versions part by part as numbers: "2.10" > "2.9", "1.2" == "1.2.0" (a
// missing part is 0), "01.2" == "1.2". A part's number is its leading decimal digits; what
// follows them ("3-beta", "3rc1") is ignored and a part without leading digits counts as 0,
// so such versions never look newer than their plain number. Numbers of any length compare
// exactly. Returns <0, 0 or >0 like strcmp.
int CompareVersions(std::string_view a, std::string_view b);

// Why a delta entry may not be used under `keys`, or empty when it may (always, without
// keys): no signature, one that is not base64, or one no trusted key made.
std::string RefuseDelta(const DeltaStatement& statement,
                        const std::optional<std::string>& signature_base64,
                        const TrustedKeys& keys);

// The outcome of checking an answer against the trusted keys.
enum class ReleaseVerdict {
  kOk,                // Usable: no key is trusted, or every check passed.
  kSignatureInvalid,  // No signature, or none of the trusted keys made it.
  kMissingFields,     // Signed answers must name the package's "sha256" and "size".
  kExpired,           // Correctly signed, but "expires" has passed: a replayed answer.
  kDowngrade,         // Correctly signed, but older than the installed version.
};

// The members of an answer the signature covers.
struct ReleaseAnswer {
  std::string aid;  // The "from_aid" the request sent, not a member of the answer.
  std::string version;
  std::string md5;
  std::string install_dir;
  ReleaseFields fields;
};

// Decides whether `answer` may be used. With no trusted key every answer is kOk: the
// deployment has not opted in. Otherwise, in this order: no "signature" or no "expires"
// (an unsigned answer) is kSignatureInvalid; no "sha256" or "size" is kMissingFields; a
// signature no trusted key made is kSignatureInvalid; "expires" not after `now` (Unix
// seconds) is kExpired; a "version" lower than `installed_version` is kDowngrade (no check
// when `installed_version` is empty). The digests of the package itself are checked when it
// has been downloaded.
ReleaseVerdict CheckRelease(const ReleaseAnswer& answer, std::string_view installed_version,
                            const TrustedKeys& keys, int64_t now);

// The engine error a refused answer ends with; kOk has none (nullopt).
std::optional<UpdaterError> ReleaseVerdictError(ReleaseVerdict verdict);

}  // namespace app_shell
