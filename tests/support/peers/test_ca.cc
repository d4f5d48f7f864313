/*
 * Builds a small certificate set with the openssl command-line program, all inside the object's
 * own temporary folder. Create makes two self-signed authorities first, then three server
 * certificates, each signed by one of them. The order matters, since signing reads the authority's
 * key and certificate files from that folder. Every openssl call goes through Run, which finds the
 * program, sends its output to one shared file and turns a non-zero exit into an error message
 * quoting that output.
 */
#include "support/peers/test_ca.h"

#include <fstream>
#include <vector>

#include "support/peers/peer_process.h"

namespace peers {
namespace {

// Validity in days given to openssl for authorities and server certificates alike; kept as text
// because it goes straight into the argument list.
constexpr char kDays[] = "3";

}  // namespace

bool TestCa::Create(std::string* error) {
  // Both authorities must exist before any MakeServer call. The first failure stops the rest, and
  // its message stays in `error`.
  if (!MakeAuthority("ca", error) || !MakeAuthority("stranger", error)) return false;
  ca_file_ = dir_.Join("ca.pem");
  // Each server name picks its ".key", ".pem", ".csr" and ".ext" file names, so the three names
  // must differ from each other and from the authority names.
  return MakeServer("ca", "loopback", "IP:127.0.0.1", &loopback_, error) &&
         MakeServer("ca", "wrong", "DNS:wrong.example", &wrong_host_, error) &&
         MakeServer("stranger", "unknown", "IP:127.0.0.1", &unknown_ca_, error);
}

bool TestCa::MakeAuthority(const std::string& name, std::string* error) {
  return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-days", kDays, "-subj", "/CN=Peer tests " + name, "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
              "-keyout", dir_.Join(name + ".key"), "-out", dir_.Join(name + ".pem")},
             error);
}

bool TestCa::MakeServer(const std::string& authority, const std::string& name,
                        const std::string& subject_alt_name, ServerCert* out, std::string* error) {
  const std::string extensions = dir_.Join(name + ".ext");
  std::ofstream(extensions) << "subjectAltName=" << subject_alt_name
                            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  out->key = dir_.Join(name + ".key");
  out->cert = dir_.Join(name + ".pem");
  const std::string request = dir_.Join(name + ".csr");
  // Two steps: a fresh P-256 key and a signing request with the CN set to the name, then the
  // authority signs it with the extension file; -CAcreateserial makes a serial file beside the
  // authority certificate when none exists.
  return Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-subj", "/CN=" + name, "-keyout", out->key, "-out", request},
             error) &&
         Run({"x509", "-req", "-in", request, "-CA", dir_.Join(authority + ".pem"), "-CAkey",
              dir_.Join(authority + ".key"), "-CAcreateserial", "-days", kDays, "-extfile",
              extensions, "-out", out->cert},
             error);
}

bool TestCa::Run(const std::vector<std::string>& args, std::string* error) {
  const std::string openssl = FindProgram("openssl");
  if (openssl.empty()) {
    *error = "the openssl program is missing";
    return false;
  }
  std::vector<std::string> argv{openssl};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string output = dir_.Join("openssl.out");
  // Every call writes to the same output file, so `error` carries only the latest run's output;
  // args.front() names the subcommand ("req" or "x509").
  if (RunToCompletion(argv, output) == 0) return true;
  *error = "openssl " + args.front() + " failed: " + ReadText(output);
  return false;
}

}  // namespace peers
