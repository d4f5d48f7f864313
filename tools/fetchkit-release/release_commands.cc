/*
 * Implements the keygen, sign and verify commands with OpenSSL Ed25519 keys and the app_shell
 * release checks. Keygen writes a fresh private key and prints its public half. Sign digests a
 * package, builds the release message with an absolute expiry, and prints the signed JSON members,
 * plus an optional delta entry. Verify reads a settings answer, lets app_shell::CheckRelease judge
 * it against the trusted keys and the clock, then compares the package's own digests with the
 * answer. Sign and verify both build their message through BuildReleaseMessage, so a field added
 * on one side must be added on the other. Usage errors and unusable files return 2 through Fail;
 * refusals return 1 through Refuse.
 */
#include "release_commands.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app_shell/auto_updater/package_digest.h"
#include "app_shell/auto_updater/release_signature.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "runtime/json_reader.h"

namespace release_tool {
namespace {

using app_shell::ReleaseVerdict;
using runtime::JsonValue;

// These deleters let unique_ptr free OpenSSL keys and digest contexts and close stdio files on
// every early return below.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using ScopedPkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using ScopedMdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;
using ScopedFile = std::unique_ptr<FILE, FileCloser>;

// Prints to standard error with the tool's prefix and yields 2, the exit status for bad usage or
// an unusable file.
int Fail(const std::string& message) {
  std::fprintf(stderr, "fetchkit-release: %s\n", message.c_str());
  return 2;
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The private key in `path`, when it is an Ed25519 key in PEM.
ScopedPkey ReadPrivateKey(const std::string& path, std::string* error) {
  // The "e" in the mode is the glibc request for close-on-exec, the same as O_CLOEXEC in Keygen.
  const ScopedFile file(std::fopen(path.c_str(), "re"));
  if (!file) {
    *error = SystemError("cannot open key " + path);
    return nullptr;
  }
  ScopedPkey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  // A readable PEM key of another type, such as RSA, is refused here rather than failing later at
  // signing.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    *error = path + " holds no Ed25519 private key in PEM";
    return nullptr;
  }
  return key;
}

std::optional<std::string> SignMessage(EVP_PKEY* key, const std::string& message) {
  const ScopedMdContext context(EVP_MD_CTX_new());
  // Ed25519 signatures have a fixed size, so a stack buffer suffices; `size` goes in as the
  // capacity and comes back as the number of bytes written.
  unsigned char signature[app_shell::kEd25519SignatureSize];
  size_t size = sizeof(signature);
  // Ed25519 takes no separate digest, hence the null digest type and the one-shot EVP_DigestSign
  // over the whole message.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(signature), size);
}

std::string PublicKeyText(EVP_PKEY* key) {
  unsigned char raw[app_shell::kEd25519PublicKeySize];
  size_t size = sizeof(raw);
  // Gives empty text when OpenSSL cannot export the raw public key.
  if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) return std::string();
  return app_shell::EncodeBase64(std::string_view(reinterpret_cast<const char*>(raw), size));
}

// The dictionary holding "url" and "md5": the root itself, data -> settings -> `key`, or
// without a key the one dictionary under data -> settings.
const JsonValue* FindSettings(const JsonValue& root, const std::optional<std::string>& key,
                              std::string* error) {
  // Checks cases in order: a non-object root is an error, then a missing data -> settings, then a
  // named key, then the search for a single dictionary.
  if (root.GetDict() == nullptr) {
    *error = "the answer is not a JSON object";
    return nullptr;
  }
  const JsonValue* data = root.FindDict("data");
  const JsonValue* settings = data != nullptr ? data->FindDict("settings") : nullptr;
  if (settings == nullptr) {
    // With no data -> settings, the whole answer is taken as the settings dictionary, so verify
    // can read that dictionary on its own; a --settings-key then has nothing to name and is an
    // error.
    if (!key) return &root;
    *error = "the answer has no data -> settings";
    return nullptr;
  }
  if (key) {
    const JsonValue* found = settings->FindDict(*key);
    if (found == nullptr) *error = "the answer has no settings dictionary " + *key;
    return found;
  }
  // Without a key, exactly one member of settings may be a dictionary, and other members are
  // skipped: {"win": {...}, "count": 3} yields "win", while two dictionaries are an error.
  const JsonValue* only = nullptr;
  for (const auto& [name, value] : *settings->GetDict()) {
    if (value.GetDict() == nullptr) continue;
    if (only != nullptr) {
      *error = "the answer has several settings dictionaries; name one with --settings-key";
      return nullptr;
    }
    only = &value;
  }
  if (only == nullptr) *error = "the answer has no settings dictionary";
  return only;
}

// A missing or non-string member reads as empty text rather than failing here.
std::string TextOf(const JsonValue& settings, std::string_view key) {
  const std::string* text = settings.FindString(key);
  return text != nullptr ? *text : std::string();
}

// Unlike Fail, prints on standard output and yields 1: the input was readable but was not
// accepted.
int Refuse(const std::string& reason) {
  std::printf("refused: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int Keygen(const CommandLine& line) {
  const std::string& path = line.positional()[0];
  const ScopedPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Fail("cannot make a key");
  // Created with its final mode, so the secret is never readable by others, not even
  // briefly; an existing file is never replaced.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SystemError("cannot create " + path));
  ScopedFile file(::fdopen(fd, "w"));
  if (!file) {
    ::close(fd);
    return Fail(SystemError("cannot write " + path));
  }
  // fchmod sets exactly 0600 whatever the umask removed; fflush and then fsync put the key on disk
  // before success is reported.
  const bool written =
      ::fchmod(fd, 0600) == 0 &&
      PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
      std::fflush(file.get()) == 0 && ::fsync(fd) == 0;
  // Closing the released stream also closes fd. Any failure, including a failed close, removes the
  // half-written file, so a retry with O_EXCL is not blocked by it.
  if (std::fclose(file.release()) != 0 || !written) {
    ::unlink(path.c_str());
    return Fail("cannot write " + path);
  }
  // Only the public key goes to standard output; the private key stays in the file.
  std::printf("%s\n", PublicKeyText(key.get()).c_str());
  return 0;
}

int Sign(const CommandLine& line) {
  const std::optional<std::string> key_path = line.Get("key");
  const std::optional<std::string> aid = line.Get("aid");
  const std::optional<std::string> version = line.Get("version");
  const std::optional<std::string> expires_in = line.Get("expires-in");
  if (!key_path || !aid || !version || !expires_in) {
    return Fail("sign needs --key, --aid, --version and --expires-in");
  }
  const std::optional<std::string> delta = line.Get("delta");
  const std::optional<std::string> delta_from = line.Get("delta-from");
  // A delta entry needs both the delta file and the version it starts from; giving only one is a
  // usage error.
  if (delta.has_value() != delta_from.has_value()) {
    return Fail("--delta and --delta-from go together");
  }
  // The duration is checked before the key file is opened, so a bad --expires-in fails without
  // touching the key.
  const std::optional<int64_t> lifetime = ParseDuration(*expires_in);
  if (!lifetime) return Fail("--expires-in " + *expires_in + " is not a duration such as 30d");
  std::string error;
  const ScopedPkey key = ReadPrivateKey(*key_path, &error);
  if (!key) return Fail(error);
  const std::string& package = line.positional()[0];
  const std::optional<app_shell::PackageDigests> digests =
      app_shell::DigestFile(runtime::FilePath(package));
  if (!digests) return Fail(SystemError("cannot read " + package));

  // The expiry is absolute Unix seconds: with --expires-in 30d and the clock at T, expires is T +
  // 2592000.
  const int64_t expires = static_cast<int64_t>(std::time(nullptr)) + *lifetime;
  const std::optional<std::string> message =
      app_shell::BuildReleaseMessage({*aid, *version, digests->size, digests->sha256, digests->md5,
                                      line.Get("install-dir").value_or(""), expires});
  if (!message) return Fail("--aid, --version and --install-dir must not hold line breaks");
  const std::optional<std::string> signature = SignMessage(key.get(), *message);
  if (!signature) return Fail("cannot sign");

  // ordered_json keeps insertion order, so the printed object lists md5, sha256, size, expires and
  // signature in that order.
  nlohmann::ordered_json members;
  members["md5"] = digests->md5;
  members["sha256"] = digests->sha256;
  members["size"] = digests->size;
  members["expires"] = expires;
  members["signature"] = app_shell::EncodeBase64(*signature);

  // The delta entry is signed with the same expiry, which ties it to this one release.
  if (delta) {
    const std::optional<app_shell::PackageDigests> delta_digests =
        app_shell::DigestFile(runtime::FilePath(*delta));
    if (!delta_digests) return Fail(SystemError("cannot read " + *delta));
    // The delta message is built from the delta file's size and sha256 and both versions but not
    // its md5, so the md5 printed in the entry is not signed.
    const std::optional<std::string> delta_message = app_shell::BuildDeltaMessage(
        {*aid, *delta_from, *version, delta_digests->size, delta_digests->sha256, expires});
    if (!delta_message) return Fail("--delta-from must not hold line breaks");
    const std::optional<std::string> delta_signature = SignMessage(key.get(), *delta_message);
    if (!delta_signature) return Fail("cannot sign");
    nlohmann::ordered_json entry;
    entry["from_version"] = *delta_from;
    entry["md5"] = delta_digests->md5;
    entry["sha256"] = delta_digests->sha256;
    entry["size"] = delta_digests->size;
    entry["signature"] = app_shell::EncodeBase64(*delta_signature);
    members["delta"] = entry;
  }
  std::printf("%s\n", members.dump(2).c_str());
  return 0;
}

int Verify(const CommandLine& line) {
  const std::optional<std::string> aid = line.Get("aid");
  if (!aid) return Fail("verify needs --aid (the from_aid the installer sends)");
  const std::optional<std::string> key_list = line.Get("keys");
  // --keys replaces the keys from the environment and the built-in ones rather than adding to
  // them.
  const app_shell::TrustedKeys keys = key_list ? app_shell::TrustedKeys::Parse(*key_list, "--keys")
                                               : app_shell::TrustedKeys::FromEnvironment();
  if (keys.empty()) {
    return Fail("no trusted key: give --keys or set FETCHKIT_RELEASE_KEYS");
  }

  const std::string& answer_path = line.positional()[0];
  const std::string& package = line.positional()[1];
  std::string text;
  if (!runtime::ReadFileToString(runtime::FilePath(answer_path), &text)) {
    return Fail(SystemError("cannot read " + answer_path));
  }
  // Parsing is lenient: comments and trailing commas in the answer file are accepted.
  runtime::JsonParseOptions options;
  options.allow_comments = true;
  options.allow_trailing_commas = true;
  const runtime::JsonParseResult parsed = runtime::ParseJson(text, options);
  if (!parsed) return Fail(answer_path + " is not JSON: " + parsed.error);
  std::string error;
  const JsonValue* settings = FindSettings(*parsed.value, line.Get("settings-key"), &error);
  if (settings == nullptr) return Fail(answer_path + ": " + error);

  const app_shell::ReleaseAnswer answer{*aid, TextOf(*settings, "version"),
                                        TextOf(*settings, "md5"), TextOf(*settings, "install_dir"),
                                        app_shell::ReadReleaseFields(*settings)};
  // Without --installed-version the installed version is empty text. The current clock decides
  // expiry, so an answer that passes today can be refused later.
  const ReleaseVerdict verdict =
      app_shell::CheckRelease(answer, line.Get("installed-version").value_or(""), keys,
                              static_cast<int64_t>(std::time(nullptr)));
  if (const auto code = app_shell::ReleaseVerdictError(verdict)) {
    return Refuse(app_shell::UpdaterErrorText(*code) + " (error " +
                  std::to_string(app_shell::ToCode(*code)) + ")");
  }

  // Digests are compared only after CheckRelease has accepted the answer; size and sha256 come
  // from the release fields, while md5 comes from the settings' own "md5" member.
  const std::optional<app_shell::PackageDigests> digests =
      app_shell::DigestFile(runtime::FilePath(package));
  if (!digests) return Fail(SystemError("cannot read " + package));
  const app_shell::ReleaseFields& fields = answer.fields;
  if (digests->size != *fields.size) return Refuse("the package's size differs from the answer's");
  if (digests->sha256 != *fields.sha256) return Refuse("the package's sha256 differs");
  if (digests->md5 != answer.md5) return Refuse("the package's md5 differs");

  const std::optional<std::string> message =
      app_shell::BuildReleaseMessage({answer.aid, answer.version, *fields.size, *fields.sha256,
                                      answer.md5, answer.install_dir, *fields.expires});
  // Rebuilds the signed message to find which trusted key signed it. The signer is printed
  // 1-based, so the second key in LIST shows as key 2 of N.
  const std::optional<size_t> signer =
      keys.FindSigner(*message, app_shell::DecodeBase64(*fields.signature).value_or(""));
  std::printf("ok: version %s, signed by trusted key %zu of %zu, expires %lld\n",
              answer.version.c_str(), *signer + 1, keys.size(),
              static_cast<long long>(*fields.expires));
  return 0;
}

}  // namespace release_tool
