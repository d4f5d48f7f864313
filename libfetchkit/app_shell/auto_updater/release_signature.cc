/*
 * Decides whether a settings answer may be used, by checking an Ed25519 signature over a fixed
 * text message built from the answer's members. ReadReleaseFields pulls the signed members out of
 * the JSON, and BuildReleaseMessage renders the statement line by line. DecodeBase64 strictly
 * turns the signature text into raw bytes, and TrustedKeys::FindSigner tries each key through
 * OpenSSL's EVP interface. CheckRelease chains these with the expiry and downgrade checks in a
 * fixed order. RefuseDelta applies the same signature check to delta entries, and CompareVersions
 * gives the numeric dotted ordering used for the downgrade check.
 */
#include "app_shell/auto_updater/release_signature.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "runtime/logging.h"
#include "runtime/string_util.h"

#ifndef FETCHKIT_RELEASE_KEYS_BUILTIN
// Without a configured list the built-in keys parse from an empty list, which Parse skips entry by
// entry, so BuiltIn holds no key.
#define FETCHKIT_RELEASE_KEYS_BUILTIN ""
#endif

namespace app_shell {
namespace {

using runtime::JsonValue;

// A digit's index in this table is its 6-bit value; Base64Digit is the inverse mapping.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a base64 digit, or -1.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Let OpenSSL objects be owned by unique_ptr, so every early return frees them.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using ScopedPkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using ScopedMdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

// Null when OpenSSL rejects the bytes; used both to validate a parsed key and to verify with it.
ScopedPkey MakePublicKey(const Ed25519PublicKey& key) {
  return ScopedPkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
}

// Only space, tab, LF and CR count as blanks.
std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Why `entry` is not a usable key, or empty when it is one (then stored in `key`).
std::string ParseKey(std::string_view entry, Ed25519PublicKey* key) {
  // Strict decoding means a key with stray whitespace inside or loose padding is reported "not
  // base64".
  const std::optional<std::string> bytes = DecodeBase64(entry);
  if (!bytes) return "not base64";
  if (bytes->size() != kEd25519PublicKeySize) {
    return "holds " + runtime::NumberToString(static_cast<uint64_t>(bytes->size())) +
           " bytes, not 32";
  }
  // Safe to copy: the size was just checked to equal the array's 32 bytes.
  std::copy(bytes->begin(), bytes->end(), key->begin());
  if (!MakePublicKey(*key)) return "not an Ed25519 public key";
  return std::string();
}

// A missing key is silent; only a present member of the wrong kind is logged.
std::optional<std::string> ReadText(const JsonValue& settings, std::string_view key) {
  const JsonValue* value = settings.FindKey(key);
  if (value == nullptr) return std::nullopt;
  if (const std::string* text = value->GetString()) return *text;
  LOG(WARNING) << "[auto_update] release field " << key << " is not a string; ignored";
  return std::nullopt;
}

std::optional<int64_t> ReadInteger(const JsonValue& settings, std::string_view key) {
  const JsonValue* value = settings.FindKey(key);
  if (value == nullptr) return std::nullopt;
  if (std::optional<int64_t> number = value->GetInt()) return number;
  LOG(WARNING) << "[auto_update] release field " << key << " is not an integer; ignored";
  return std::nullopt;
}

// `part` without its leading zeros, cut at its first non-digit.
std::string_view LeadingNumber(std::string_view part) {
  // "007rc1" gives "7", and "000" gives "", so a zero part and a missing part compare alike.
  size_t digits = 0;
  while (digits < part.size() && part[digits] >= '0' && part[digits] <= '9') ++digits;
  part = part.substr(0, digits);
  while (!part.empty() && part.front() == '0') part.remove_prefix(1);
  return part;
}

// Takes the next dot-separated part of `*rest`; empty once it is used up.
std::string_view NextPart(std::string_view* rest) {
  // "1.2" yields "1" and leaves "2"; then "2" and leaves nothing. A trailing dot leaves an empty
  // rest, which ends the part list just like exhaustion.
  const size_t dot = rest->find('.');
  const std::string_view part = rest->substr(0, dot);
  *rest = dot == std::string_view::npos ? std::string_view() : rest->substr(dot + 1);
  return part;
}

}  // namespace

ReleaseFields ReadReleaseFields(const JsonValue& settings) {
  ReleaseFields fields;
  // Every field then stays nullopt, which CheckRelease treats as unsigned.
  if (settings.GetDict() == nullptr) return fields;
  fields.sha256 = ReadText(settings, "sha256");
  fields.size = ReadInteger(settings, "size");
  fields.expires = ReadInteger(settings, "expires");
  fields.signature = ReadText(settings, "signature");
  return fields;
}

// The line order here is what signers reproduce, so reordering or renaming a line makes every
// existing signature fail.
std::optional<std::string> BuildReleaseMessage(const ReleaseStatement& statement) {
  // One line per value: a line break inside a value would let two statements share a
  // message.
  for (const std::string* text : {&statement.aid, &statement.version, &statement.sha256,
                                  &statement.md5, &statement.install_dir}) {
    if (text->find('\n') != std::string::npos) return std::nullopt;
  }
  // `expires` is not checked for sign; only a negative size is refused.
  if (statement.size < 0) return std::nullopt;
  std::string message;
  message.append(kReleaseMessageTag).append("\n");
  message.append("aid=").append(statement.aid).append("\n");
  message.append("version=").append(statement.version).append("\n");
  message.append("size=").append(runtime::NumberToString(statement.size)).append("\n");
  message.append("sha256=").append(statement.sha256).append("\n");
  message.append("md5=").append(statement.md5).append("\n");
  message.append("install_dir=").append(statement.install_dir).append("\n");
  message.append("expires=").append(runtime::NumberToString(statement.expires)).append("\n");
  return message;
}

// Same scheme as the release message, but without md5 and install_dir lines and with a
// from_version line.
std::optional<std::string> BuildDeltaMessage(const DeltaStatement& statement) {
  for (const std::string* text :
       {&statement.aid, &statement.from_version, &statement.version, &statement.sha256}) {
    if (text->find('\n') != std::string::npos) return std::nullopt;
  }
  if (statement.size < 0) return std::nullopt;
  std::string message;
  message.append(kDeltaMessageTag).append("\n");
  message.append("aid=").append(statement.aid).append("\n");
  message.append("from_version=").append(statement.from_version).append("\n");
  message.append("version=").append(statement.version).append("\n");
  message.append("size=").append(runtime::NumberToString(statement.size)).append("\n");
  message.append("sha256=").append(statement.sha256).append("\n");
  message.append("expires=").append(runtime::NumberToString(statement.expires)).append("\n");
  return message;
}

// Each 3-byte group becomes 24 bits, with missing bytes as zero. Digit j is written while j <=
// count, so 1 byte gives 2 digits plus "==" and 2 bytes give 3 digits plus "=". For example "M"
// (0x4D) gives digits 19 and 16, "TQ==".
std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      group <<= 8;
      if (j < count) group |= static_cast<uint8_t>(bytes[i + j]);
    }
    for (size_t j = 0; j < 4; ++j) {
      text.push_back(j <= count ? kBase64Alphabet[(group >> (18 - 6 * j)) & 0x3f] : '=');
    }
  }
  return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  // Empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Padding is read from the end only; an "=" anywhere else reaches Base64Digit as a digit and
  // fails, which also turns away "===" and "====".
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may carry fewer than four digits.
    const size_t digits = last ? 4 - padding : 4;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      group <<= 6;
      if (j >= digits) continue;
      const int digit = Base64Digit(text[i + j]);
      if (digit < 0) return std::nullopt;
      group |= static_cast<uint32_t>(digit);
    }
    const size_t count = digits - 1;  // 4 digits carry 3 bytes, 3 carry 2, 2 carry 1.
    // The bits below the last byte must be zero, or two texts would decode alike.
    if ((group & ((1u << (8 * (3 - count))) - 1)) != 0) return std::nullopt;
    for (size_t j = 0; j < count; ++j) {
      // Bytes are taken from the top of the 24-bit group down.
      bytes.push_back(static_cast<char>((group >> (16 - 8 * j)) & 0xff));
    }
  }
  return bytes;
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   std::string_view signature) {
  // A wrong-length signature is refused before any OpenSSL call.
  if (signature.size() != kEd25519SignatureSize) return false;
  const ScopedPkey public_key = MakePublicKey(key);
  const ScopedMdContext context(EVP_MD_CTX_new());
  if (!public_key || !context) return false;
  // Ed25519 hashes internally: no digest is named, and the message goes in one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
    return false;
  }
  // Only a return of exactly 1 means verified; 0 and negative error codes both give false.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

TrustedKeys TrustedKeys::Parse(std::string_view list, std::string_view origin) {
  TrustedKeys keys;
  // `index` counts every comma-separated entry, empty ones too, so in "A, ,B" the key B is
  // reported as 3.
  for (size_t index = 1;; ++index) {
    const size_t comma = list.find(',');
    const std::string_view entry = TrimBlanks(list.substr(0, comma));
    if (!entry.empty()) {
      Ed25519PublicKey key{};
      if (const std::string problem = ParseKey(entry, &key); problem.empty()) {
        keys.Add(key);
      } else {
        LOG(ERROR) << "[auto_update] release key " << index << " of " << origin
                   << " skipped: " << problem;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return keys;
}

TrustedKeys TrustedKeys::BuiltIn() {
  return Parse(FETCHKIT_RELEASE_KEYS_BUILTIN, "the built-in keys");
}

TrustedKeys TrustedKeys::FromEnvironment() {
  // Built-in keys come first and duplicates from the variable are dropped, so FindSigner's indices
  // list built-in keys before added ones.
  TrustedKeys keys = BuiltIn();
  if (const char* list = ::getenv(kReleaseKeysVariable)) {
    keys.Merge(Parse(list, kReleaseKeysVariable));
  }
  return keys;
}

void TrustedKeys::Add(const Ed25519PublicKey& key) {
  // A linear search keeps each key once.
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
}

void TrustedKeys::Merge(const TrustedKeys& other) {
  for (const Ed25519PublicKey& key : other.keys_) Add(key);
}

std::optional<size_t> TrustedKeys::FindSigner(std::string_view message,
                                              std::string_view signature) const {
  // Tries keys in order and stops at the first that verifies, so the cost grows with the number of
  // keys.
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (VerifyEd25519(keys_[i], message, signature)) return i;
  }
  return std::nullopt;
}

int CompareVersions(std::string_view a, std::string_view b) {
  // Runs until both sides are used up; the shorter side yields empty parts, which count as 0.
  while (!a.empty() || !b.empty()) {
    const std::string_view x = LeadingNumber(NextPart(&a));
    const std::string_view y = LeadingNumber(NextPart(&b));
    // Without leading zeros, a longer number is the larger one.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    // With equal lengths and no leading zeros, character order equals numeric order.
    if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

ReleaseVerdict CheckRelease(const ReleaseAnswer& answer, std::string_view installed_version,
                            const TrustedKeys& keys, int64_t now) {
  // With no trusted key nothing in the answer is looked at.
  if (keys.empty()) return ReleaseVerdict::kOk;
  const ReleaseFields& fields = answer.fields;
  if (!fields.signature || !fields.expires) {
    LOG(ERROR) << "[auto_update] release refused: the answer is not signed";
    return ReleaseVerdict::kSignatureInvalid;
  }
  if (!fields.sha256 || !fields.size) {
    LOG(ERROR) << "[auto_update] release refused: the answer lacks sha256 or size";
    return ReleaseVerdict::kMissingFields;
  }
  const std::optional<std::string> message =
      BuildReleaseMessage({answer.aid, answer.version, *fields.size, *fields.sha256, answer.md5,
                           answer.install_dir, *fields.expires});
  const std::optional<std::string> signature = DecodeBase64(*fields.signature);
  // A message that cannot be built, a signature text that is not base64 and an unmatched signature
  // all give the same verdict.
  if (!message || !signature || !keys.FindSigner(*message, *signature)) {
    LOG(ERROR) << "[auto_update] release refused: no trusted key made its signature";
    return ReleaseVerdict::kSignatureInvalid;
  }
  // Expiry is trusted only after the signature check, so an unsigned "expires" can never produce
  // kExpired.
  if (*fields.expires <= now) {
    LOG(ERROR) << "[auto_update] release refused: it expired at " << *fields.expires << ", now is "
               << now;
    return ReleaseVerdict::kExpired;
  }
  // Only a strictly older version is refused; reinstalling the same version passes.
  if (!installed_version.empty() && CompareVersions(answer.version, installed_version) < 0) {
    LOG(ERROR) << "[auto_update] release refused: version " << answer.version
               << " is older than the installed " << installed_version;
    return ReleaseVerdict::kDowngrade;
  }
  return ReleaseVerdict::kOk;
}

std::string RefuseDelta(const DeltaStatement& statement,
                        const std::optional<std::string>& signature_base64,
                        const TrustedKeys& keys) {
  // An empty string means the delta may be used; it is the only value that allows it.
  if (keys.empty()) return std::string();
  if (!signature_base64) return "the delta is not signed";
  const std::optional<std::string> signature = DecodeBase64(*signature_base64);
  if (!signature) return "the delta's signature is not base64";
  const std::optional<std::string> message = BuildDeltaMessage(statement);
  // Expiry and version are not checked here, only the signature over them.
  if (!message || !keys.FindSigner(*message, *signature)) {
    return "no trusted key made the delta's signature";
  }
  return std::string();
}

std::optional<UpdaterError> ReleaseVerdictError(ReleaseVerdict verdict) {
  switch (verdict) {
    case ReleaseVerdict::kOk:
      return std::nullopt;
    case ReleaseVerdict::kSignatureInvalid:
      return UpdaterError::kReleaseSignatureInvalid;
    case ReleaseVerdict::kMissingFields:
      return UpdaterError::kReleaseIncomplete;
    case ReleaseVerdict::kExpired:
      return UpdaterError::kReleaseExpired;
    case ReleaseVerdict::kDowngrade:
      return UpdaterError::kReleaseDowngrade;
  }
  // Reached only for a value outside the enumerators, which is then treated as a bad signature.
  return UpdaterError::kReleaseSignatureInvalid;
}

}  // namespace app_shell
