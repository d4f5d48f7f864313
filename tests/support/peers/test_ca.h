// A certificate authority of the test's own, made with the openssl program in a temporary
// folder, and the server certificates the TLS cases need: one for 127.0.0.1 (the good
// case), one for another host name signed by the same authority, and one for 127.0.0.1
// signed by an authority nobody trusts.
#pragma once

#include <string>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace peers {

// A server certificate and its private key, both PEM files.
struct ServerCert {
  std::string cert;
  std::string key;
};

class TestCa {
 public:
  // False (with the openssl output in `error`) when something could not be made.
  bool Create(std::string* error);

  // The authority's certificate: the file the library is told to trust.
  const std::string& ca_file() const { return ca_file_; }
  // For 127.0.0.1 (subject alternative name IP:127.0.0.1), signed by the authority.
  const ServerCert& loopback() const { return loopback_; }
  // For "wrong.example" only, signed by the authority.
  const ServerCert& wrong_host() const { return wrong_host_; }
  // For 127.0.0.1, signed by an authority of its own the library does not know.
  const ServerCert& unknown_ca() const { return unknown_ca_; }

 private:
  bool MakeAuthority(const std::string& name, std::string* error);
  bool MakeServer(const std::string& authority, const std::string& name,
                  const std::string& subject_alt_name, ServerCert* out, std::string* error);
  bool Run(const std::vector<std::string>& args, std::string* error);

  testing_support::ScopedTempDir dir_;
  std::string ca_file_;
  ServerCert loopback_;
  ServerCert wrong_host_;
  ServerCert unknown_ca_;
};

}  // namespace peers
