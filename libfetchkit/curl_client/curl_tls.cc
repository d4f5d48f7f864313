#include "curl_client/curl_tls.h"

#include <string>

#include "platform/paths.h"
#include "runtime/file_path.h"
#include "runtime/file_util.h"
#include "runtime/logging.h"

namespace curl_httpclient {
namespace {

// The bundle libcurl would use by default, empty when it has none built in.
std::string SystemCaBundlePath() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && info->cainfo != nullptr ? info->cainfo : std::string();
}

}  // namespace

CURLcode ApplyTlsVerification(CURL* handle) {
  CURLcode rc = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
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
    bundle.clear();
  }
  bundle.append("\n").append(extra);

  struct curl_blob blob {};
  blob.data = bundle.data();
  blob.len = bundle.size();
  blob.flags = CURL_BLOB_COPY;
  rc = curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  if (rc != CURLE_OK) {
    LOG(ERROR) << "[curl] cannot add the extra CA file " << *extra_file << ": " << rc;
  }
  return rc;
}

}  // namespace curl_httpclient
