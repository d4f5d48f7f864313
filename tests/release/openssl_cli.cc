/*
 * Wraps the openssl command line for tests that need results from an implementation other than
 * their own. Each helper writes its input bytes to a fixed file name in the caller's folder, runs
 * openssl through RunProcess and reads the result back, so later calls with the same folder
 * overwrite earlier files. RunChecked is the shared runner: it records a gtest failure on a failed
 * run but still hands back whatever output was captured. MakeOpensslKey chains three runs:
 * generate the key, export the public key as DER, and base64 the raw key taken from it.
 */
#include "openssl_cli.h"

#include <gtest/gtest.h>

#include "platform/subprocess.h"
#include "support/file_digest.h"

namespace testing_support {

bool RunChecked(const std::vector<std::string>& argv, std::string* output) {
  platform::ProcessOptions options;
  // Output is captured only when the caller asks for it, and it is copied back even when the run
  // failed.
  options.capture_output = output != nullptr;
  const platform::ProcessResult result = platform::RunProcess(argv, options);
  if (output != nullptr) *output = result.output;
  // argv[1] is read only when present, so the message names the command and its subcommand, for
  // example "openssl genpkey: exit 1, spawn ...".
  EXPECT_TRUE(result.succeeded()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": exit "
                                  << result.exit_status << ", spawn " << result.spawn_error;
  return result.succeeded();
}

OpensslKey MakeOpensslKey(const std::string& folder, const std::string& name) {
  OpensslKey key;
  key.private_pem = folder + "/" + name + ".pem";
  const std::string der = folder + "/" + name + ".pub.der";
  RunChecked({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.private_pem});
  RunChecked(
      {"openssl", "pkey", "-in", key.private_pem, "-pubout", "-outform", "DER", "-out", der});
  // The DER form ends with the raw key.
  const std::string spki = ReadFile(der);
  // A DER file shorter than 32 bytes, as when openssl failed, leaves public_raw empty instead of
  // letting substr throw.
  if (spki.size() >= 32) key.public_raw = spki.substr(spki.size() - 32);
  key.public_base64 = OpensslBase64(key.public_raw, folder);
  return key;
}

std::string SignWithOpenssl(const OpensslKey& key, const std::string& message,
                            const std::string& folder) {
  const std::string in = folder + "/message";
  const std::string out = folder + "/signature";
  WriteBytes(in, message);
  RunChecked(
      {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key.private_pem, "-in", in, "-out", out});
  return ReadFile(out);
}

bool VerifyWithOpenssl(const std::string& private_pem, const std::string& message,
                       const std::string& signature, const std::string& folder) {
  const std::string in = folder + "/verify-message";
  const std::string sig = folder + "/verify-signature";
  WriteBytes(in, message);
  WriteBytes(sig, signature);
  // Run without RunChecked because a refused signature is an expected answer here, not a test
  // failure; output is captured only to keep it out of the test log.
  platform::ProcessOptions quiet;
  quiet.capture_output = true;
  const platform::ProcessResult result =
      platform::RunProcess({"openssl", "pkeyutl", "-verify", "-rawin", "-inkey", private_pem, "-in",
                            in, "-sigfile", sig},
                           quiet);
  return result.succeeded();
}

std::string OpensslSha256Hex(const std::string& bytes, const std::string& folder) {
  const std::string in = folder + "/sha256-in";
  WriteBytes(in, bytes);
  std::string text;
  // "-r" prints "<hex> *<file>".
  RunChecked({"openssl", "dgst", "-sha256", "-r", in}, &text);
  // If no space is found, npos makes substr return the whole text.
  return text.substr(0, text.find(' '));
}

std::string OpensslBase64(const std::string& bytes, const std::string& folder) {
  const std::string in = folder + "/base64-in";
  WriteBytes(in, bytes);
  std::string text;
  RunChecked({"openssl", "base64", "-A", "-in", in}, &text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace testing_support
