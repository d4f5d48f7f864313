/*
 * Creates a self-signed P-256 certificate with OpenSSL's C API and writes it and its key as PEM
 * files. The certificate names itself as issuer and is marked as an authority that may sign
 * certificates, so a client can load the same file as its trust store. The deleter types hand each
 * OpenSSL object and file to a unique_ptr, so every return path, early failures included, frees
 * the key, certificate, extensions and file handles.
 */
#include "support/self_signed_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace testing_support {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct FileDeleter {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Builds one X.509v3 extension from OpenSSL's text form (such as "critical,CA:TRUE"), with `cert`
// as both issuer and subject, which the "hash" subject key identifier needs. The local extension
// is freed on return either way; false when the text cannot be parsed or adding fails.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  // No configuration database, so values cannot refer to config sections.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

}  // namespace

bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path) {
  return WriteSelfSignedCertificate(cert_path, key_path, "IP:127.0.0.1,DNS:localhost");
}

bool WriteSelfSignedCertificate(const std::string& cert_path, const std::string& key_path,
                                const std::string& subject_alt_names) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("prime256v1"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) return false;

  // The version field counts from zero, so 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from one hour before now (-3600 s) to one day after it (86400 s).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, and the signature below uses the certificate's own key, which makes it
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, subject_alt_names.c_str()) ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return false;
  }

  // Both files are opened, and so created or truncated, before either is written; when one open
  // fails, false is returned and the other file may be left empty.
  std::unique_ptr<FILE, FileDeleter> cert_file(std::fopen(cert_path.c_str(), "wb"));
  std::unique_ptr<FILE, FileDeleter> key_file(std::fopen(key_path.c_str(), "wb"));
  // A null cipher writes the private key unencrypted, so a server can load it without a pass
  // phrase.
  return cert_file && key_file && PEM_write_X509(cert_file.get(), cert.get()) == 1 &&
         PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
             1;
}

}  // namespace testing_support
