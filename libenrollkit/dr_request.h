// The two exchanges with the registration service, both sent through the caller's post:
// registration (query plus a gzip'd, sealed JSON body; answers did and iid) and activation
// (query only; answers whether the application is activated).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dr_device.h"
#include "enrollkit.h"

// Response buffer announced to post; one more byte keeps the answer terminated.
constexpr size_t kResponseCapacity = 512;

// Builds the registration URL into url (size bytes). Returns 0, or -2 when it does not fit.
int32_t gen_registry_request_url(const dr_app_info* app, const dr_device_info* info,
                                 const char* registry_url, char* url, size_t size);

// Prints the registration body (formatted JSON) into json (size bytes). Returns 0, or -2
// when a member cannot be added, printing fails or the text does not fit.
int32_t gen_registry_request_body(const dr_app_info* app, const dr_device_info* info, char* json,
                                  size_t size);

// Builds the activation URL. Returns 0, or -2 when the display name cannot be written as an
// app name or the URL does not fit.
int32_t gen_active_request_url(const dr_app_info* app, const dr_device_info* info,
                               const char* active_url, uint64_t did, uint64_t iid, char* url,
                               size_t size);

// Reads did and iid from the registration answer. Returns 0, -9 (not JSON), -10 (no string
// "device_id_str"), -11 (no string "install_id_str").
int32_t parse_registry_response(const char* text, uint64_t* did, uint64_t* iid);

// Reads the activation answer. Returns 0, -5 (not JSON), -6 (no "message").
int32_t parse_active_response(const char* text, int32_t* active_success, int32_t* activated);

// Registration: returns 0 with did and iid, or the failing step's status (or post's).
int32_t device_registry(const dr_app_info* app, const dr_device_info* info,
                        const dr_network_client* client, void* user_data, uint64_t* did,
                        uint64_t* iid);

// Activation: returns 0 with the answer, or the failing step's status (or post's).
int32_t device_active(const dr_app_info* app, const dr_device_info* info,
                      const dr_network_client* client, void* user_data, uint64_t did, uint64_t iid,
                      int32_t* active_success, int32_t* activated);
