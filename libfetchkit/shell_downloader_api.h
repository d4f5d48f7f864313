// The downloader interface of libfetchkit: the records a host fills, the callbacks it
// implements, the downloader object it drives, the two exported functions that create and
// destroy that object and one that registers an optional callback on it.
//
// The host loads the library at run time and calls every operation through the interfaces
// below, so their declaration order (and the field order of every record) is part of the
// boundary between separately built programs: append nothing in the middle, reorder nothing.
//
// Texts are NUL-terminated UTF-8. Texts in records and arguments are owned by the caller and
// read only during the call; texts handed back are copied into caller buffers.
#pragma once

#include <cstdint>

// The library is built with hidden visibility; only what carries this is exported.
#define FETCHKIT_EXPORT __attribute__((visibility("default")))

namespace downloader {

// Read once by IShellDownloader::Init. A null text counts as empty, except `package_path`,
// which must not be null.
struct ShellDownloaderInitInfo {
  const char* aid;
  const char* shell_version_code;
  const char* shell_did;
  const char* channel_id;
  const char* guid;
  const char* shell_application_name;
  const char* install_app_version;
  const char* config_key;          // Settings key of the update configuration (domestic).
  const char* config_key_oversea;  // Same, overseas.
  bool is_oversea;                 // Selects the overseas variants.
  const char* setting_url;         // Settings server origin (domestic).
  const char* setting_url_oversea;
  const char* custom_tag;
  const char* setting_app_id;
  bool silent_install;              // Install a disk image without user interaction.
  bool enable_log;                  // Turns the library's log on.
  const char* language_and_region;  // Language and region codes joined by "_".
  const char* package_path;         // The disk image the installer started from, or "".
};

// An update configuration handed over by the host (IShellDownloader::SetUpdateInfo). No text
// may be null.
struct UpdateInfoRecord {
  int32_t enable;
  const char* version;
  const char* title;
  const char* note;
  const char* strategy;
  const char* url;
  const char* md5;
  const char* type;
  int32_t quiet;
  int32_t force_run;
  int32_t update_install_id;
  int32_t delay_download_ms;
  const char* prompt_type;
  const char* extension;
  const char* install_dir;
  int32_t enable_resume;
  int32_t elevated;
  const char* custom_tag;
};

// The members that sign a release (see the README's "Signing a release"), handed over with an
// update configuration (IShellDownloader::SetSignedUpdateInfo). A null text and a negative
// number count as absent.
struct ReleaseInfoRecord {
  const char* sha256;     // 64 lower-case hex digits of the package.
  int64_t size;           // The package's length in bytes.
  int64_t expires;        // Unix seconds after which the configuration is void.
  const char* signature;  // Base64 of the 64-byte Ed25519 signature.
};

// A package the host already has (IShellDownloader::SetLocalPackage); kept only.
struct LocalPackageInfo {
  const char* path;  // Must not be null.
  bool first_flag;
  bool second_flag;
};

// A device registration request (IShellDownloader::RegisterDevice).
struct DeviceRegisterParams {
  uint64_t aid;
  const char* display_name;
  const char* app_version;
  const char* channel;
  const char* package;
  const char* language;
  const char* app_region;
  const char* registry_url;  // Null: the built-in registration endpoint.
  const char* active_url;    // Null: the built-in activation endpoint.
  const char* reserved;      // Not read.
};

// Implemented by the host. Every callback except OnDeviceRegisterResult arrives on a worker
// thread of the library (one at a time, in the order the events happened), never on the
// host's main thread. OnDeviceRegisterResult arrives on the thread that called
// RegisterDevice, before that call returns.
class IShellDownloaderDelegate {
 public:
  virtual void OnError(int code, const char* message) = 0;
  virtual void OnCheckingForUpdate() = 0;
  virtual void OnDownloadProgress(int percent, int64_t total_bytes, int64_t done_bytes) = 0;
  virtual void OnUpdateDownloaded() = 0;
  virtual void OnUpdateAvailable() = 0;
  virtual void OnUpdateNotAvailable() = 0;
  virtual void OnInstallProgress(int percent) = 0;
  virtual void OnInstallFinish(const char* installed_path) = 0;
  virtual void OnDownloadTaskFinish(bool success, const char* url, const char* local_path) = 0;
  virtual void OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) = 0;

  // The library never deletes a delegate; declared after the callbacks so that their slots
  // come first.
  virtual ~IShellDownloaderDelegate() = default;
};

// The downloader. Created by CreateShellDownloader, freed only by DestoryShellDownloader,
// after Uninit. Init, SetDelegate and Uninit belong to the host's main thread and must not
// overlap other calls; the other operations may be called from any thread.
class IShellDownloader {
 public:
  virtual ~IShellDownloader() = default;

  virtual void Init(const ShellDownloaderInitInfo* info) = 0;
  // Null silences every later callback.
  virtual void SetDelegate(IShellDownloaderDelegate* delegate) = 0;
  virtual void CheckForDownloads() = 0;
  virtual void Download() = 0;
  virtual void Install() = 0;
  virtual void CancelDownload() = 0;
  virtual bool IsDownloading() = 0;
  // Blocking: stops every transfer and the library's worker threads. No callback arrives
  // after it returns.
  virtual void Uninit() = 0;
  virtual void CleanUpCache() = 0;
  virtual bool IsAvailable() = 0;
  virtual bool LaunchInstalledApp() = 0;
  // The three copies below write min(length, size) bytes and no terminator: pass a
  // zero-filled buffer larger than the longest expected text.
  virtual void GetUpdateVersion(char* buffer, int size) = 0;
  virtual void GetGuid(char* buffer, int size) = 0;
  virtual uint32_t ComputeShellDid(const char* text) = 0;
  virtual void GetUpdateExtension(char* buffer, int size) = 0;
  // Blocking: returns when the registration has ended; true on success.
  virtual bool RegisterDevice(const DeviceRegisterParams* params) = 0;
  // Fetches `url` into the user's temporary folder; OnDownloadTaskFinish reports the end.
  virtual void DownloadResource(const char* url) = 0;
  virtual void SetLocalPackage(const LocalPackageInfo* info) = 0;
  virtual void SetUpdateInfo(const UpdateInfoRecord* info) = 0;
  // SetUpdateInfo with the members that sign the release; a null `release` is SetUpdateInfo.
  // A library that trusts release keys downloads a handed-over configuration only when it is
  // signed. Last, so that hosts built before it keep their slots.
  virtual void SetSignedUpdateInfo(const UpdateInfoRecord* info,
                                   const ReleaseInfoRecord* release) = 0;
};

// Told when a settings request attempt starts: `attempt` counts from 1 (the first request) to
// `max_attempts` (the last retry). `context` is the pointer given at registration.
using SettingsAttemptCallback = void (*)(void* context, int attempt, int max_attempts);

}  // namespace downloader

extern "C" {

// Starts the library's worker threads and returns a new downloader; never null.
FETCHKIT_EXPORT downloader::IShellDownloader* CreateShellDownloader();
// Null is ignored. Does not call Uninit.
FETCHKIT_EXPORT void DestoryShellDownloader(downloader::IShellDownloader* downloader);

// Optional, for hosts that show the settings retries: from now on `callback` is called with
// `context` as each settings attempt starts, on the delegate's thread and in order with its
// callbacks, while a delegate is set. Null `callback` stops it. Belongs to the host's main
// thread like SetDelegate. `downloader` comes from CreateShellDownloader. A host resolves this
// function by name, so a library without it only means no attempt count.
FETCHKIT_EXPORT void SetShellDownloaderSettingsAttemptCallback(
    downloader::IShellDownloader* downloader, downloader::SettingsAttemptCallback callback,
    void* context);

}  // extern "C"
