/*
 * Implements the downloader the host drives. Init sets up logging from the command-line switches
 * and the init record, creates the runner, starts the engine with the record's parameters and
 * fills the shell configuration. Most operations then forward straight to the engine. The engine's
 * callbacks reach the host through a ShellDownloaderDelegate adapter, which AttachAdapter rebuilds
 * whenever the host delegate or the settings-attempt callback changes. The adapter, host pointer,
 * attempt callback and runner are read and written under `lock_`, and the host is called only
 * after the lock is released. A resource URL that names no file is refused here and reported as a
 * failed download through the runner, like the engine's own callbacks.
 */
#include "project/downloader/shell_downloader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app_shell/auto_updater/auto_updater.h"
#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/package_location.h"
#include "app_shell/auto_updater/update_info.h"
#include "app_shell/data_reporter/event_outbox.h"
#include "app_shell/shell_config/shell_config.h"
#include "project/downloader/auto_updater_thread_runner_impl.h"
#include "project/downloader/shell_downloader_delegate.h"
#include "project/guid/guid_util.h"
#include "runtime/logging.h"
#include "runtime/switches.h"
#include "runtime/task/worker_pool.h"

namespace downloader {
namespace {

constexpr char kEnableLogSwitch[] = "enable_log";
constexpr char kVerboseSwitch[] = "verbose";

// A null C string becomes an empty string, so any text field of a host record may be null.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Copies each text field of the init record, with null becoming empty, and copies the flags
// unchanged.
app_shell::AutoUpdaterParams EngineParams(const ShellDownloaderInitInfo& info) {
  app_shell::AutoUpdaterParams params;
  params.aid = Text(info.aid);
  params.shell_version_code = Text(info.shell_version_code);
  params.shell_did = Text(info.shell_did);
  params.channel_id = Text(info.channel_id);
  params.guid = Text(info.guid);
  params.shell_application_name = Text(info.shell_application_name);
  params.install_app_version = Text(info.install_app_version);
  params.is_oversea = info.is_oversea;
  params.custom_tag = Text(info.custom_tag);
  params.silent_install = info.silent_install;
  params.language_and_region = Text(info.language_and_region);
  params.package_path = Text(info.package_path);
  return params;
}

// Leaves sha256, size, expires and signature at the UpdateInfo defaults; SetSignedUpdateInfo fills
// those from a release record.
app_shell::UpdateInfo ToUpdateInfo(const UpdateInfoRecord& record) {
  app_shell::UpdateInfo info;
  info.enable = record.enable;
  info.version = Text(record.version);
  info.title = Text(record.title);
  info.note = Text(record.note);
  info.strategy = Text(record.strategy);
  info.url = Text(record.url);
  info.md5 = Text(record.md5);
  info.type = Text(record.type);
  info.quiet = record.quiet;
  info.force_run = record.force_run;
  info.update_install_id = record.update_install_id;
  info.delay_download_ms = record.delay_download_ms;
  info.prompt_type = Text(record.prompt_type);
  info.extension = Text(record.extension);
  info.install_dir = Text(record.install_dir);
  info.enable_resume = record.enable_resume;
  info.elevated = record.elevated;
  info.custom_tag = Text(record.custom_tag);
  return info;
}

}  // namespace

std::string ResourceFileNameFromUrl(const std::string& url) {
  // The URL comes from the server's configuration; one the engine would have to store under
  // a made-up name is turned away here instead.
  return app_shell::ResourceFileName(url, app_shell::UnnamedResource::kRefuse);
}

// Writes no terminator and leaves the rest of the buffer untouched. For example, "1.2.3" into a
// buffer of size 4 writes the four bytes "1.2." and nothing else. A null buffer or a size of zero
// or less writes nothing.
void CopyToBuffer(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(size)));
}

ShellDownloader::ShellDownloader() : engine_(std::make_shared<app_shell::AutoUpdater>()) {}

ShellDownloader::~ShellDownloader() {
  // Refusals still queued on the runner must not reach a facade on its way out.
  weak_factory_.InvalidateWeakRefs();
  // Detaching from the engine before `adapter_` is reset keeps the engine from calling into the
  // adapter that is freed below.
  engine_->SetDelegate(nullptr);
  std::lock_guard<std::mutex> guard(lock_);
  adapter_.reset();
  host_delegate_ = nullptr;
}

void ShellDownloader::Init(const ShellDownloaderInitInfo* info) {
  // The command line must be parsed before the switches below are read.
  runtime::InitCommandLineOnce();
  // The log file only when asked for; the terminal only for --verbose, so that a user's
  // terminal shows the installer's own lines and nothing else.
  const bool to_file =
      runtime::HasSwitch(kEnableLogSwitch) || (info != nullptr && info->enable_log);
  // For example, --verbose alone enables logging to stderr only, while enable_log alone writes to
  // the file and the system log but not to stderr.
  const bool verbose = runtime::HasSwitch(kVerboseSwitch);
  runtime::LoggingSettings logging;
  logging.enabled = to_file || verbose;
  logging.to_file = to_file;
  logging.to_system_log = to_file;
  logging.to_stderr = verbose;
  runtime::InitLogging(logging);
  // Logging is configured even without a record, so this error can still be seen. In that case the
  // engine is never initialised and `runner_` stays null.
  if (info == nullptr) {
    LOG(ERROR) << "[shell_downloader] Init without an init record";
    return;
  }

  auto runner = std::make_shared<AutoUpdaterThreadRunnerImpl>();
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The runner is published before the engine starts, so RefuseResource can find it.
    runner_ = runner;
  }
  engine_->Init(EngineParams(*info), runner);

  app_shell::ShellConfig& config = app_shell::ShellConfig::GetInstance();
  config.SetUpdateConfigKeys(Text(info->config_key), Text(info->config_key_oversea));
  config.SetSettingHosts(Text(info->setting_url), Text(info->setting_url_oversea));
  const std::string setting_app_id = Text(info->setting_app_id);
  // Only the current region's app id is set, and the other is cleared. For example, is_oversea
  // with id "X" gives an empty domestic id and an oversea id of "X".
  if (info->is_oversea) {
    config.SetSettingAppIds(std::string(), setting_app_id);
  } else {
    config.SetSettingAppIds(setting_app_id, std::string());
  }
}

void ShellDownloader::SetDelegate(IShellDownloaderDelegate* delegate) {
  ShellDownloaderDelegate::AttemptCallback attempt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps the attempt callback already registered; only the host delegate changes.
    attempt = attempt_callback_;
  }
  AttachAdapter(delegate, attempt);
}

void ShellDownloader::SetSettingsAttemptCallback(SettingsAttemptCallback callback, void* context) {
  IShellDownloaderDelegate* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps the host delegate already registered; only the attempt callback changes.
    host = host_delegate_;
  }
  AttachAdapter(host, {callback, context});
}

void ShellDownloader::AttachAdapter(IShellDownloaderDelegate* host,
                                    ShellDownloaderDelegate::AttemptCallback attempt) {
  // The adapter's host and attempt callback are const, so any change needs a whole new adapter.
  auto adapter = std::make_shared<ShellDownloaderDelegate>(host, attempt);
  // The engine waits for a callback in progress, so the previous adapter is idle once it is
  // released below.
  engine_->SetDelegate(adapter.get());
  // Holds the old adapter until the function returns, after the guard's scope, so the adapter is
  // destroyed outside `lock_`.
  std::shared_ptr<ShellDownloaderDelegate> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::exchange(adapter_, std::move(adapter));
    host_delegate_ = host;
    attempt_callback_ = attempt;
  }
}

void ShellDownloader::CheckForDownloads() {
  // The result callback does nothing; the host learns the outcome through the delegate callbacks.
  engine_->CheckForDownloads([](const app_shell::UpdateInfo&) {});
}

void ShellDownloader::Download() { engine_->Download(); }

void ShellDownloader::Install() { engine_->Install(); }

void ShellDownloader::CancelDownload() { engine_->CancelDownload(); }

bool ShellDownloader::IsDownloading() { return engine_->IsDownloading(); }

void ShellDownloader::Uninit() {
  engine_->Stop();
  // Waits for running tasks and for block-shutdown work; queued callbacks are dropped, so
  // none reaches the host after this returns.
  runtime::WorkerPool::ShutdownGlobal();
  // With the pool gone nothing retries: analytics events still unsent wait on disk.
  app_shell::EventOutbox::SpoolAllWaiting();
}

void ShellDownloader::CleanUpCache() { engine_->CleanUpCache(); }

// Always true.
bool ShellDownloader::IsAvailable() { return true; }

bool ShellDownloader::LaunchInstalledApp() { return app_shell::LaunchInstalledApp(); }

void ShellDownloader::GetUpdateVersion(char* buffer, int size) {
  CopyToBuffer(engine_->GetUpdateVersion(), buffer, size);
}

void ShellDownloader::GetGuid(char* buffer, int size) {
  CopyToBuffer(guid_util::GetMachineGuid(), buffer, size);
}

// Hashes the text with StringHash31; a null pointer is hashed as the empty string.
uint32_t ShellDownloader::ComputeShellDid(const char* text) {
  return guid_util::StringHash31(Text(text));
}

void ShellDownloader::GetUpdateExtension(char* buffer, int size) {
  CopyToBuffer(engine_->GetUpdateExtension(), buffer, size);
}

bool ShellDownloader::RegisterDevice(const DeviceRegisterParams* params) {
  // Null params fail without calling the library, and the host receives no result callback.
  if (params == nullptr) return false;
  // The facade is its own registration delegate; OnDeviceRegisterResult passes the result on to
  // the host.
  return shell_deviceregister::RegisterDevice(*params, this);
}

void ShellDownloader::DownloadResource(const char* url) {
  const std::string url_text = Text(url);
  // When the file name would be "", "." or "..", the engine is never asked; the host instead gets
  // a failed OnDownloadTaskFinish for this URL.
  if (ResourceFileNameFromUrl(url_text).empty()) {
    LOG(ERROR) << "[shell_downloader] resource url names no file: " << url_text;
    RefuseResource(url_text);
    return;
  }
  engine_->DownloadResource(url_text, /*to_temp_dir=*/true);
}

void ShellDownloader::SetLocalPackage(const LocalPackageInfo* info) {
  // A null record is ignored.
  if (info == nullptr) return;
  engine_->SetLocalPackage(Text(info->path), info->first_flag, info->second_flag);
}

void ShellDownloader::SetUpdateInfo(const UpdateInfoRecord* info) {
  SetSignedUpdateInfo(info, nullptr);
}

void ShellDownloader::SetSignedUpdateInfo(const UpdateInfoRecord* info,
                                          const ReleaseInfoRecord* release) {
  if (info == nullptr) return;
  app_shell::UpdateInfo update = ToUpdateInfo(*info);
  // A null string or a negative number in the release record means "not given", so the matching
  // UpdateInfo field keeps its default. For example, size -1 leaves update.size unchanged.
  if (release != nullptr) {
    if (release->sha256 != nullptr) update.sha256 = release->sha256;
    if (release->size >= 0) update.size = release->size;
    if (release->expires >= 0) update.expires = release->expires;
    if (release->signature != nullptr) update.signature = release->signature;
  }
  engine_->SetUpdateInfo(update);
}

void ShellDownloader::OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) {
  // Called without the lock held, so a host that calls back into the facade cannot deadlock
  // against a callback running on the runner.
  IShellDownloaderDelegate* host = nullptr;
  {
    // Reads the host pointer under the lock, then calls the host only after the lock is released.
    std::lock_guard<std::mutex> guard(lock_);
    host = host_delegate_;
  }
  if (host != nullptr) host->OnDeviceRegisterResult(success, did, iid);
}

void ShellDownloader::RefuseResource(const std::string& url) {
  std::shared_ptr<AutoUpdaterThreadRunnerImpl> runner;
  {
    std::lock_guard<std::mutex> guard(lock_);
    runner = runner_;
  }
  // Before Init there is no runner, and like every engine operation the refusal then ends
  // without a callback.
  if (!runner) return;
  // Because the task is bound through a weak reference, a refusal still queued when the facade is
  // destroyed never runs.
  runner->PostTask(
      runtime::BindWeak(weak_factory_.GetWeakRef(), &ShellDownloader::DeliverRefusedResource, url));
}

// Reports through whichever adapter is current when the task runs, with an empty path and success
// false. If no adapter was ever attached, the refusal is dropped.
void ShellDownloader::DeliverRefusedResource(std::string url) {
  std::shared_ptr<ShellDownloaderDelegate> adapter;
  {
    std::lock_guard<std::mutex> guard(lock_);
    adapter = adapter_;
  }
  if (adapter) adapter->OnDownloadTaskFinish(url, std::string(), false);
}

}  // namespace downloader
