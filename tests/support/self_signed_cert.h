// A throw-away certificate for HTTPS tests.
#pragma once

#include <string>

namespace testing_support {

// Writes a fresh self-signed certificate for "127.0.0.1" and "localhost" (PEM) and
// its private key (PEM) to the given files. The certificate may act as its own
// authority, so a client trusts the server once it is given the certificate file as a
// CA bundle. False on any failure.
bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path);
// The same for other names, in OpenSSL's form ("DNS:wrong.example,IP:10.0.0.1").
bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path,
                                const std::string& subject_alt_names);

}  // namespace testing_support
