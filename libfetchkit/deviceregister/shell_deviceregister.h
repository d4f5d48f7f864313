// Device registration through the registration library, which is loaded at run time by file
// name. The library does the whole flow synchronously on the calling thread; its requests go
// out through our HTTP request client, its log lines into our log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell_downloader_api.h"

namespace shell_deviceregister {

// Receives the registration result (did, iid). Called on the registering thread, before
// RegisterDevice returns.
class DeviceRegisterDelegate {
 public:
  virtual void OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) = 0;
  virtual ~DeviceRegisterDelegate() = default;
};

// The registration library's file name on this platform.
std::string EnrollLibraryFileName();

// The built-in endpoints: the registration service origin (a setting, see server_origins.h)
// followed by the endpoint's path.
std::string BuiltInRegistryUrl();
std::string BuiltInActiveUrl();

// Registers the device described by `params`; the result goes to `delegate` (may be null).
// True when the library reported success. Blocking; may run on any thread, and concurrent
// registrations each report to their own delegate.
bool RegisterDevice(const downloader::DeviceRegisterParams& params,
                    DeviceRegisterDelegate* delegate);

// The network client handed to the library: one POST of `body` to `url` through the HTTP
// request client. On success at most *response_length bytes of the answer are written to
// `response` and their count stored in *response_length; returns 0 or the client's result.
int32_t PostRequest(const char* url, const unsigned char* body, size_t body_length, char* response,
                    size_t* response_length, void* user_data);

}  // namespace shell_deviceregister
