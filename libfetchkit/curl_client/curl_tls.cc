/*
 * Configures TLS checking on libcurl handles and records the names the server's certificate
 * carries. ApplyTlsVerification turns on peer and host checks and, when an extra CA file exists,
 * hands libcurl one in-memory bundle: the system bundle followed by that file.
 * PeerCertificateNames::Attach registers HookVerification, which libcurl calls while building the
 * TLS context. The hook stores the recorder on the context and installs RecordPeerNames as verify
 * callback. For the server's own certificate, that callback saves the names CertificateNames
 * extracts.
 */
#include "curl_client/curl_tls.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "runtime/logging.h"

namespace curl_httpclient {
namespace {

// The bundle libcurl would use by default, empty when it has none built in.
std::string SystemCaBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // With no built-in bundle the result is empty, and the merged bundle then holds only the extra
  // authorities.
  return info != nullptr && info->cainfo != nullptr ? info->cainfo : std::string();
}

}  // namespace

CURLcode ApplyTlsVerification(CURL* handle) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // A value of 2 requires the certificate's names to match the host.
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK) return rc;

  const auto extra_file = platform::ExtraCaFile();
  if (!extra_file) return CURLE_OK;

  std::string extra;
  if (!runtime::ReadFileToString(runtime::FilePath(*extra_file), &extra)) {
    LOG(WARNING) << "[curl] cannot read extra CA file " << *extra_file;
    return CURLE_OK;
  }
  // An in-memory bundle replaces the default file, so the system's authorities go in
  // first. The default folder of hashed certificates (if any) still applies.
  std::string bundle;
  const std::string system_path = SystemCaBundlePath();
  if (!system_path.empty() && !runtime::ReadFileToString(runtime::FilePath(system_path), &bundle)) {
    // A system bundle that cannot be read is dropped whole, so no half-read file reaches libcurl.
    bundle.clear();
  }
  // The newline keeps the last system certificate from running into the first extra one when the
  // system file lacks a trailing newline.
  bundle.append("\n").append(extra);

  struct curl_blob blob {};
  blob.data = bundle.data();
  blob.len = bundle.size();
  // CURL_BLOB_COPY makes libcurl keep its own copy, so `bundle` may go away when this returns.
  blob.flags = CURL_BLOB_COPY;
  rc = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  if (rc != CURLE_OK) {
    LOG(ERROR) << "[curl] cannot add the extra CA file " << *extra_file << ": " << rc;
  }
  return rc;
}

}  // namespace curl_httpclient

namespace curl_httpclient {
namespace {

int PeerNamesIndex() {
  // One slot per process, allocated on first use; the function-local static makes that happen once
  // even across threads.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string AddressText(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  const int length = ASN1_STRING_length(address);
  char text[INET6_ADDRSTRLEN] = {};
  // Address entries are raw bytes: 4 mean IPv4, 16 mean IPv6; any other length gives an empty
  // string, which the caller skips.
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
  if (family == 0 || inet_ntop(family, bytes, text, sizeof(text)) == nullptr) return std::string();
  return text;
}

std::vector<std::string> CertificateNames(X509* certificate) {
  std::vector<std::string> names;
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      if (std::string address = AddressText(name->d.iPAddress); !address.empty()) {
        names.push_back(std::move(address));
      }
    }
  }
  GENERAL_NAMES_free(alternatives);
  // The subject's common name is used only when the alternative names gave nothing usable.
  if (names.empty()) {
    char common_name[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common_name,
                                  sizeof(common_name)) > 0) {
      names.emplace_back(common_name);
    }
  }
  return names;
}

// Sees every certificate of the chain; keeps the names of the server's own (depth 0) and
// leaves the verdict to OpenSSL.
int RecordPeerNames(int preverify_ok, X509_STORE_CTX* store) {
  // Depth 0 is the server's own certificate; intermediates and roots return early.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return preverify_ok;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (ssl == nullptr || certificate == nullptr) return preverify_ok;
  auto* recorder = static_cast<PeerCertificateNames*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), PeerNamesIndex()));
  if (recorder != nullptr) recorder->set_names(CertificateNames(certificate));
  return preverify_ok;
}

CURLcode HookVerification(CURL* /*handle*/, void* ssl_ctx, void* user_data) {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  // RecordPeerNames receives only the store, so the recorder rides on the SSL_CTX where it can be
  // found through the SSL.
  SSL_CTX_set_ex_data(context, PeerNamesIndex(), user_data);
  // Keeps the mode libcurl chose (verify the peer); only adds the observer.
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &RecordPeerNames);
  return CURLE_OK;
}

}  // namespace

CURLcode PeerCertificateNames::Attach(CURL* handle) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &HookVerification);
  // This pointer arrives as `user_data` in HookVerification when libcurl builds the TLS context.
  if (rc == CURLE_OK) rc = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
  return rc;
}

}  // namespace curl_httpclient
