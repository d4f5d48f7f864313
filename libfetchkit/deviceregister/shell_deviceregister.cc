#include "deviceregister/shell_deviceregister.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "app_shell/shell_config/server_origins.h"
#include "curl_client/http_request_client.h"
#include "enrollkit.h"
#include "platform/paths.h"
#include "runtime/file_path.h"
#include "runtime/logging.h"

namespace shell_deviceregister {
namespace {

constexpr char kEnrollLibraryName[] = "libenrollkit.dylib";
constexpr char kInitSymbol[] = "kx_ug_dr_init";
constexpr char kRegistryPath[] = "/service/2/desktop/device_register/";
constexpr char kActivePath[] = "/service/2/app_alert_check/";

using InitFunction = int32_t (*)(const dr_app_info*, const dr_callback*, const dr_network_client*,
                                 int32_t, const char*, void*);

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The folder of the binary holding this code: the shared library, or a program the code is
// linked into.
std::string OwnFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  return runtime::FilePath(info.dli_fname).DirName().value();
}

// The registration library is looked for next to our own binary first (where the build and
// the application bundle put it), then by its bare name along the loader's search path. The
// handle is kept for the life of the process: the loader hands back the same image on every
// later registration, and nothing is gained by unloading it in between.
void* LoadEnrollLibrary() {
  const std::string name = EnrollLibraryFileName();
  const std::string folder = OwnFolder();
  if (!folder.empty()) {
    if (void* handle = ::dlopen((folder + "/" + name).c_str(), RTLD_LAZY | RTLD_LOCAL)) {
      return handle;
    }
  }
  return ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

void OnRegisterLog(const char* message, void* /*user_data*/) { LOG(INFO) << TextOrEmpty(message); }

void OnRegisterResult(const dr_result* result, const char* message, void* user_data) {
  if (result == nullptr) return;
  // The ids identify this machine to the registration service: the log says only whether
  // they came.
  LOG(INFO) << "on result:" << TextOrEmpty(message) << "\non result: success:" << result->success
            << "\non result: did:" << (result->did != 0 ? "<set>" : "0")
            << "\non result: iid:" << (result->iid != 0 ? "<set>" : "0");
  // The receiver travels as the call's user data, so two registrations running at once
  // never hand their results to each other.
  if (auto* delegate = static_cast<DeviceRegisterDelegate*>(user_data)) {
    delegate->OnDeviceRegisterResult(result->success != 0, result->did, result->iid);
  }
}

void OnActiveResult(const dr_active_result* result, const char* /*message*/, void* /*user_data*/) {
  if (result == nullptr) return;
  LOG(INFO) << "success:" << result->active_success << "\nis activated:" << result->activated;
}

}  // namespace

std::string EnrollLibraryFileName() { return platform::LibraryFileName(kEnrollLibraryName); }

std::string BuiltInRegistryUrl() { return app_shell::RegistrationOrigin() + kRegistryPath; }

std::string BuiltInActiveUrl() { return app_shell::RegistrationOrigin() + kActivePath; }

int32_t PostRequest(const char* url, const unsigned char* body, size_t body_length, char* response,
                    size_t* response_length, void* /*user_data*/) {
  const std::string url_text = TextOrEmpty(url);
  const std::string body_text = body != nullptr
                                    ? std::string(reinterpret_cast<const char*>(body), body_length)
                                    : std::string();
  curl_httpclient::HttpRequestClient client;
  std::string answer;
  const int result = client.PostBody(url_text, body_text, &answer);
  if (response_length == nullptr) return result;
  if (result != 0) {
    *response_length = 0;
    return result;
  }
  // Never beyond the caller's capacity: an answer that does not fit is cut, and the
  // library's parser then refuses it.
  const size_t capacity = response != nullptr ? *response_length : 0;
  const size_t length = std::min(answer.size(), capacity);
  if (length > 0) std::memcpy(response, answer.data(), length);
  *response_length = length;
  if (length < answer.size()) {
    LOG(ERROR) << "[shell deviceregister] response of " << answer.size()
               << " bytes cut to the buffer's " << capacity;
  }
  // The answer carries the device and install ids; its size is enough to follow the flow.
  LOG(ERROR) << "[shell deviceregister] response of " << answer.size() << " bytes";
  return 0;
}

bool RegisterDevice(const downloader::DeviceRegisterParams& params,
                    DeviceRegisterDelegate* delegate) {
  const std::string registry_url =
      params.registry_url != nullptr ? params.registry_url : BuiltInRegistryUrl();
  const std::string active_url =
      params.active_url != nullptr ? params.active_url : BuiltInActiveUrl();

  dr_app_info app_info{};
  app_info.aid = params.aid;
  app_info.channel = TextOrEmpty(params.channel);
  app_info.package = TextOrEmpty(params.package);
  app_info.display_name = TextOrEmpty(params.display_name);
  app_info.app_version = TextOrEmpty(params.app_version);
  app_info.language = TextOrEmpty(params.language);
  app_info.app_region = TextOrEmpty(params.app_region);
  const dr_callback callback{OnRegisterLog, OnRegisterResult, OnActiveResult};
  const dr_network_client client{PostRequest, registry_url.c_str(), active_url.c_str()};

  void* library = LoadEnrollLibrary();
  if (library == nullptr) {
    const char* error = ::dlerror();
    LOG(ERROR) << "Unable to load library: " << kEnrollLibraryName << " (" << TextOrEmpty(error)
               << ")";
    return false;
  }
  auto init = reinterpret_cast<InitFunction>(::dlsym(library, kInitSymbol));
  if (init == nullptr) {
    LOG(ERROR) << "Unable to get symbol " << kInitSymbol << ".";
    return false;
  }
  const int32_t status = init(&app_info, &callback, &client, 0, "", delegate);
  if (status != 0) {
    LOG(ERROR) << "[shell deviceregister] register sdk init error! status " << status;
    return false;
  }
  return true;
}

}  // namespace shell_deviceregister
