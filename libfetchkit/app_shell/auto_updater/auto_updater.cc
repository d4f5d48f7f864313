#include "app_shell/auto_updater/auto_updater.h"

#include <cctype>
#include <system_error>
#include <thread>
#include <utility>

#include "app_shell/auto_updater/app_shell_md5.h"
#include "app_shell/auto_updater/auto_update_delegate.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/disk_space.h"
#include "app_shell/auto_updater/main_thread_runner.h"
#include "app_shell/auto_updater/package_location.h"
#include "app_shell/auto_updater/update_config_request.h"
#include "app_shell/shell_config/shell_config.h"
#include "curl_client/curl_global.h"
#include "curl_client/http_request_client.h"
#include "runtime/file_util.h"
#include "runtime/logging.h"
#include "runtime/md5.h"
#include "runtime/string_util.h"
#include "runtime/switches.h"
#include "runtime/sys_info.h"
#include "runtime/task/task_traits.h"

namespace app_shell {

std::atomic<bool> kUpdaterRunning{false};

namespace {

using curl_httpclient::DownloadResult;

constexpr char kStrategySilenceDownload[] = "silence_download";
constexpr char kStrategySilenceInstall[] = "silence_install";
constexpr char kRetryDeleteFileText[] = "retry download delete file error";
// What a transfer the download client never accepted counts as.
constexpr char kDownloadNotStartedText[] = "download not started";

runtime::TaskTraits EngineSequenceTraits() {
  runtime::TaskTraits traits;
  traits.priority = runtime::TaskPriority::kUserVisible;
  traits.shutdown_behavior = runtime::ShutdownBehavior::kSkipOnShutdown;
  return traits;
}

bool IsSilentStrategy(const std::string& strategy) {
  return strategy == kStrategySilenceDownload || strategy == kStrategySilenceInstall;
}

// Hex digests name the same bytes whatever the case of their letters.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The last path segment of `url` without its query, made a plain file name; a URL that
// names no usable file is stored under its own digest.
std::string ResourceFileName(const std::string& url) {
  const size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  const size_t query = name.find('?');
  if (query != std::string::npos) name.erase(query);
  name = SanitizeFileNamePart(name);
  if (name.empty() || name == "." || name == ".." || name.size() > 255) {
    name = runtime::Md5Hex(url);
  }
  return name;
}

}  // namespace

std::map<std::string, std::string> CustomTagParams(std::string_view custom_tag) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start <= custom_tag.size()) {
    size_t end = custom_tag.find('-', start);
    if (end == std::string_view::npos) end = custom_tag.size();
    if (end > start) tokens.emplace_back(custom_tag.substr(start, end - start));
    start = end + 1;
  }
  std::map<std::string, std::string> params;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) params[tokens[i]] = tokens[i + 1];
  return params;
}

AutoUpdater::AutoUpdater(AutoUpdaterOptions options)
    : options_(std::move(options)),
      config_(options_.config != nullptr ? *options_.config : ShellConfig::GetInstance()),
      reporter_(options_.stage_reporter != nullptr ? *options_.stage_reporter
                                                   : AutoUpdateReporter::GetInstance()),
      sequence_(options_.sequence ? options_.sequence
                                  : runtime::SequencedRunner::Create(EngineSequenceTraits())),
      md5_(AppShellMd5::Create(sequence_)),
      timer_(sequence_) {}

AutoUpdater::~AutoUpdater() {
  weak_factory_.InvalidateWeakRefs();
  std::shared_ptr<curl_httpclient::HttpDownLoader> downloader;
  std::vector<std::string> resource_urls;
  {
    std::lock_guard<std::mutex> guard(lock_);
    downloader = downloader_;
    resource_urls = resource_urls_;
  }
  if (downloader) {
    for (const std::string& url : resource_urls) downloader->CancelTask(url);
  }
}

void AutoUpdater::Init(const AutoUpdaterParams& params,
                       std::shared_ptr<AutoUpdaterMainThreadRunner> runner) {
  const bool valid = runner && !params.aid.empty() && !params.shell_did.empty() &&
                     !params.shell_version_code.empty();
  config_.SetIsOversea(params.is_oversea);
  config_.SetInstallAppName(params.shell_application_name);
  config_.SetInstallAppId(params.aid);
  config_.SetInstallAppVersion(params.install_app_version);
  config_.SetInstallAppChannel(params.channel_id);
  config_.SetGuid(params.guid);

  auto downloader = std::make_shared<curl_httpclient::HttpDownLoader>();
  curl_httpclient::InitCurlOnce();
  std::shared_ptr<curl_httpclient::HttpDownLoader> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    params_ = params;
    runner_ = std::move(runner);
    previous = std::exchange(downloader_, std::move(downloader));
  }
  previous.reset();  // Waits for its transfers; outside the lock.

  initialized_.store(valid);
  if (valid) {
    md5_->ClearCancel();
  } else {
    ReportError(UpdaterError::kNotInitialized);
  }

  reporter_.EnsureAppShellReporter();
  reporter_.SetCustomParams(CustomTagParams(params.custom_tag));
  reporter_.SetWebInfoSource(params.package_path);
}

void AutoUpdater::SetDelegate(AutoUpdateDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> guard(delegate_lock_);
  delegate_ = delegate;
}

// ---------------------------------------------------------------------------------------
// Run guard, runner and delegate plumbing.

bool AutoUpdater::ClaimRun() {
  if (!initialized_.load()) {
    ReportError(UpdaterError::kNotInitialized);
    return false;
  }
  // Test and set in one step, so two callers on different threads cannot both get in.
  if (kUpdaterRunning.exchange(true)) {
    ReportError(UpdaterError::kAlreadyRunning);
    return false;
  }
  return true;
}

AutoUpdaterParams AutoUpdater::Params() const {
  std::lock_guard<std::mutex> guard(lock_);
  return params_;
}

std::shared_ptr<AutoUpdaterMainThreadRunner> AutoUpdater::Runner() const {
  std::lock_guard<std::mutex> guard(lock_);
  return runner_;
}

std::shared_ptr<curl_httpclient::HttpDownLoader> AutoUpdater::Downloader() const {
  std::lock_guard<std::mutex> guard(lock_);
  return downloader_;
}

void AutoUpdater::PostToRunner(runtime::OnceTask task) const {
  if (std::shared_ptr<AutoUpdaterMainThreadRunner> runner = Runner()) {
    runner->PostTask(std::move(task));
  }
}

void AutoUpdater::PostToDelegate(std::function<void(AutoUpdateDelegate&)> call) const {
  PostToRunner(runtime::BindWeak(
      GetWeakRef(),
      [](AutoUpdater* engine, std::function<void(AutoUpdateDelegate&)> call) {
        engine->CallDelegate(call);
      },
      std::move(call)));
}

bool AutoUpdater::CallDelegate(const std::function<void(AutoUpdateDelegate&)>& call) {
  std::lock_guard<std::recursive_mutex> guard(delegate_lock_);
  if (delegate_ == nullptr) return false;
  call(*delegate_);
  return true;
}

void AutoUpdater::ReportError(int32_t code, const std::string& text) {
  PostToDelegate([code, text](AutoUpdateDelegate& delegate) { delegate.OnError(code, text); });
}

void AutoUpdater::ReportError(UpdaterError error) {
  ReportError(ToCode(error), UpdaterErrorText(error));
}

void AutoUpdater::StartTimer(const runtime::TaskLocation& location, runtime::TimeDelta delay,
                             runtime::OnceTask task) {
  runtime::OnceTask replaced;
  {
    // Held across Start() so that the armed run always belongs to the stored task.
    std::lock_guard<std::mutex> guard(timer_lock_);
    replaced = std::exchange(timer_task_, std::move(task));
    const uint64_t generation = ++timer_generation_;
    timer_.Start(location, delay,
                 runtime::BindWeak(GetWeakRef(), &AutoUpdater::RunTimerTask, generation));
  }
}

void AutoUpdater::RunTimerTask(uint64_t generation) {
  runtime::OnceTask task;
  {
    std::lock_guard<std::mutex> guard(timer_lock_);
    if (generation != timer_generation_) return;
    task = std::move(timer_task_);
  }
  std::move(task).Run();
}

runtime::OnceTask AutoUpdater::TakeArmedTimerTask() {
  std::lock_guard<std::mutex> guard(timer_lock_);
  runtime::OnceTask task = std::move(timer_task_);
  if (task) {
    ++timer_generation_;
    timer_.Stop();
  }
  return task;
}

// ---------------------------------------------------------------------------------------
// Check for an update.

void AutoUpdater::CheckForDownloads(CheckCompletion completion) {
  if (!ClaimRun()) return;
  download_retry_count_.store(0);
  config_retry_count_.store(0);
  md5_mismatch_count_.store(0);
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion_ = std::move(completion);
  }
  PostToDelegate([](AutoUpdateDelegate& delegate) { delegate.OnCheckingForUpdate(); });
  FetchUpdateInfo(/*is_retry=*/false);
}

void AutoUpdater::FetchUpdateInfo(bool is_retry) {
  kUpdaterRunning.store(true);
  if (is_retry) {
    reporter_.ReportRetryFetchConfigBegin();
  } else {
    reporter_.ReportFetchConfigBegin();
  }

  const AutoUpdaterParams params = Params();
  UpdateConfigQuery query;
  query.is_oversea = params.is_oversea;
  query.aid = params.aid;
  query.shell_did = params.shell_did;
  query.channel_id = params.channel_id;
  query.shell_version_code = params.shell_version_code;
  query.language_and_region = params.language_and_region;
  query.arch_info = runtime::OperatingSystemArchitecture();
  query.extra_query_json = params.extra_query_json;
  std::string url = BuildUpdateConfigUrl(config_, query);

  // The request blocks for up to its time-out, so it gets a thread of its own instead of a
  // pool worker; the thread holds only a weak reference to the engine.
  try {
    std::thread(&AutoUpdater::RunConfigAttempt, GetWeakRef(), url, is_retry).detach();
  } catch (const std::system_error& error) {
    LOG(ERROR) << "[auto_update] cannot start the settings request: " << error.what();
    OnConfigAttemptDone(url, is_retry, /*result=*/-1, std::string());
  }
}

// static
void AutoUpdater::RunConfigAttempt(runtime::WeakRef<AutoUpdater> engine, std::string url,
                                   bool is_retry) {
  std::string response;
  const int result =
      curl_httpclient::HttpRequestClient().Get(url, &response, kConfigRequestTimeoutSeconds);
  if (auto pinned = engine.Pin()) pinned->OnConfigAttemptDone(url, is_retry, result, response);
}

void AutoUpdater::OnConfigAttemptDone(const std::string& url, bool is_retry, int result,
                                      const std::string& response) {
  if (result != 0) {
    if (is_retry) {
      reporter_.ReportRetryFetchConfigEnd(false, ToCode(UpdaterError::kDownloadConfig), response);
    } else {
      reporter_.ReportFetchConfigEnd(false, ToCode(UpdaterError::kDownloadConfig), response);
      LOG(ERROR) << "[auto_update] failed to get data, url = " << url;
    }
    if (config_retry_count_.load() < kMaxConfigRetries) {
      RetryGetUpdateInfo();
    } else {
      kUpdaterRunning.store(false);
      ReportError(UpdaterError::kDownloadConfig);
    }
    return;
  }

  kUpdaterRunning.store(false);
  if (is_retry) {
    reporter_.ReportRetryFetchConfigEnd(true, 0, std::string());
  } else {
    reporter_.ReportFetchConfigEnd(true, 0, std::string());
  }

  reporter_.ReportParseConfigBegin();
  const AutoUpdaterParams params = Params();
  const std::string settings_key =
      params.is_oversea ? config_.updateConfigKeyOversea() : config_.updateConfigKey();
  UpdateInfoParseResult parsed = ParseUpdateInfo(response, settings_key, params.custom_tag);
  switch (parsed.status) {
    case UpdateInfoParseResult::Status::kOk:
      reporter_.ReportParseConfigEnd(true, 0, std::string());
      break;
    case UpdateInfoParseResult::Status::kNotJson:
      reporter_.ReportParseConfigEnd(false, ToCode(UpdaterError::kParseConfig), parsed.failure);
      ReportError(UpdaterError::kParseConfig);
      kUpdaterRunning.store(false);
      break;
    case UpdateInfoParseResult::Status::kMissingSection:
      // Not an error for the host: the decision step finds the update disabled.
      reporter_.ReportParseConfigEnd(false, ToCode(UpdaterError::kParseConfig), parsed.failure);
      break;
  }

  SetUpdateInfo(parsed.info);
  PostStep(&AutoUpdater::DecideOnUpdate, std::move(parsed.info));
}

void AutoUpdater::RetryGetUpdateInfo() {
  StartTimer(runtime::TaskLocation("RetryGetUpdateInfo", __FILE__, __LINE__),
             options_.config_retry_delay, runtime::BindWeak(GetWeakRef(), [](AutoUpdater* engine) {
               engine->config_retry_count_.fetch_add(1);
               engine->FetchUpdateInfo(/*is_retry=*/true);
             }));
}

void AutoUpdater::DecideOnUpdate(UpdateInfo info) {
  kUpdaterRunning.store(false);
  bool available = false;
  if (info.enable != 0) {
    const std::string offered = runtime::RemoveChars(info.version, ".");
    const std::string installed = runtime::RemoveChars(Params().shell_version_code, ".");
    if (offered == installed) {
      LOG(ERROR) << "[auto_updater] same version";
    } else {
      available = true;
    }
  }

  CheckCompletion completion;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  if (completion) completion(info);

  if (available) {
    PostStep(&AutoUpdater::OfferUpdate, std::move(info));
    return;
  }
  if (!runtime::HasSwitch("update_launch")) {
    const runtime::FilePath folder = CacheFolder();
    if (runtime::PathExists(folder)) runtime::DeletePathRecursively(folder);
  }
  PostToDelegate([](AutoUpdateDelegate& delegate) { delegate.OnUpdateNotAvailable(); });
}

void AutoUpdater::OfferUpdate(UpdateInfo info) {
  // Without a delegate nobody hears of the update, so no silent download starts either.
  CallDelegate([this, &info](AutoUpdateDelegate& delegate) {
    delegate.OnUpdateAvailable(info);
    if (IsSilentStrategy(info.strategy)) StartSilentDownloadTimer(info);
  });
}

void AutoUpdater::StartSilentDownloadTimer(const UpdateInfo& info) {
  const bool package_present = runtime::PathExists(app_shell::PackagePath(CacheFolder(), info));
  const runtime::TimeDelta delay = package_present
                                       ? runtime::TimeDelta::zero()
                                       : std::chrono::duration_cast<runtime::TimeDelta>(
                                             std::chrono::milliseconds(info.delay_download_ms));
  StartTimer(runtime::TaskLocation("operator()", __FILE__, __LINE__), delay,
             runtime::BindWeak(GetWeakRef(), [](AutoUpdater* engine) {
               engine->PostStep(&AutoUpdater::Download);
             }));
}

// ---------------------------------------------------------------------------------------
// Package download.

void AutoUpdater::Download() {
  // A host's (or the silent timer's) request starts a fresh count of bad digests.
  md5_mismatch_count_.store(0);
  DownloadPackage();
}

void AutoUpdater::DownloadPackage() {
  if (!ClaimRun()) return;

  // A silent download waiting for its delay starts now.
  if (runtime::OnceTask armed = TakeArmedTimerTask()) {
    kUpdaterRunning.store(false);
    sequence_->PostTask(FETCHKIT_HERE, std::move(armed));
    return;
  }

  const UpdateInfo info = GetUpdateInfo();
  const runtime::FilePath folder = CacheFolder();

  std::string space_error;
  const std::optional<int64_t> free_megabytes = options_.free_disk_space
                                                    ? options_.free_disk_space(folder, &space_error)
                                                    : FreeDiskSpaceMegabytes(folder, &space_error);
  if (!free_megabytes) {
    LOG(ERROR) << "error: " << space_error;
  } else if (*free_megabytes < config_.minDiskSpace()) {
    kUpdaterRunning.store(false);
    ReportError(UpdaterError::kNoDiskSpace);
    return;
  }

  md5_->ClearCancel();
  const runtime::FilePath path = app_shell::PackagePath(folder, info);
  app_shell::CreatePrivateCacheFolder(folder);

  if (runtime::PathExists(path)) {
    if (info.enable_resume != 0) {
      StartPackageDownload(path, /*resume=*/true, /*is_retry=*/true);
    } else {
      CheckPackageMd5Claimed();
    }
    return;
  }

  if (PackageDownloadUrl(info.url).empty()) {
    kUpdaterRunning.store(false);
    ReportError(UpdaterError::kUrlNone);
    return;
  }

  if (!runtime::HasSwitch("update_launch") && runtime::GetSwitchValue("start_type") != "tray") {
    // A fresh download starts from an empty folder.
    runtime::DeletePathRecursively(folder);
    app_shell::CreatePrivateCacheFolder(folder);
  }
  StartPackageDownload(path, /*resume=*/false, /*is_retry=*/false);
}

void AutoUpdater::StartPackageDownload(const runtime::FilePath& path, bool resume, bool is_retry) {
  const UpdateInfo info = GetUpdateInfo();
  kUpdaterRunning.store(true);
  downloading_.store(true);
  last_percent_.store(0);
  const std::string url = PackageDownloadUrl(info.url);

  reporter_.ReportDownloadBegin();
  if (is_retry && download_retry_count_.load() == 0) reporter_.ReportDownloadWithRetryBegin();

  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  auto progress = [weak](uint64_t total, uint64_t done, uint64_t /*speed*/) {
    if (auto engine = weak.Pin()) engine->OnPackageProgress(total, done);
  };
  const uint64_t cancels = cancel_count_.load();
  auto result = [weak, url, path, is_retry, cancels](DownloadResult code, const std::string& text) {
    if (auto engine = weak.Pin()) engine->OnPackageResult(url, path, is_retry, cancels, code, text);
  };
  const std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader();
  // A request the client did not accept would never report; treat it as a failed transfer
  // so the retries and the final error still follow.
  if (!downloader || !downloader->StartDownload(url, path, resume, progress, result, info.md5,
                                                kPackageLowSpeedMillis)) {
    result(curl_httpclient::kDownloadFailed, kDownloadNotStartedText);
  }
}

void AutoUpdater::OnPackageProgress(uint64_t total, uint64_t done) {
  PostStep(&AutoUpdater::DeliverPackageProgress, total, done);
}

void AutoUpdater::DeliverPackageProgress(uint64_t total, uint64_t done) {
  if (total == 0) return;
  const auto percent = static_cast<int32_t>(done * 100 / total);
  CallDelegate([this, percent, total, done](AutoUpdateDelegate& delegate) {
    if (percent == last_percent_.load()) return;
    LOG(INFO) << "[auto_update] download progress current size " << done << " total size: " << total
              << " progress " << percent;
    last_percent_.store(percent);
    delegate.OnDownloadProgress(percent, total, done);
  });
}

void AutoUpdater::OnPackageResult(const std::string& url, const runtime::FilePath& path,
                                  bool is_retry, uint64_t cancels_at_start, DownloadResult result,
                                  const std::string& text) {
  const bool success = result == curl_httpclient::kDownloadSucceeded;
  const bool canceled = result == curl_httpclient::kDownloadCanceled;
  if (success) {
    kUpdaterRunning.store(false);
    reporter_.ReportDownloadEnd(true, 0, std::string());
    if (is_retry) reporter_.ReportDownloadWithRetryEnd(true, 0, std::string());
  } else if (canceled) {
    kUpdaterRunning.store(false);
    reporter_.ReportDownloadEnd(false, ToCode(UpdaterError::kDownloadCanceled), text);
  } else {
    // kUpdaterRunning stays set through the wait for the retry.
    reporter_.ReportDownloadEnd(false, ToCode(UpdaterError::kDownloadPackage), text);
  }

  const bool give_up = !success && is_retry && download_retry_count_.load() >= kMaxDownloadRetries;
  if (give_up) {
    kUpdaterRunning.store(false);
    reporter_.ReportDownloadWithRetryEnd(
        false, ToCode(canceled ? UpdaterError::kDownloadCanceled : UpdaterError::kDownloadPackage),
        text);
  }
  PostStep(&AutoUpdater::OnPackageResultStep, url, success, is_retry, give_up, path, canceled, text,
           cancels_at_start);
}

void AutoUpdater::OnPackageResultStep(std::string url, bool success, bool is_retry, bool give_up,
                                      runtime::FilePath path, bool canceled, std::string text,
                                      uint64_t cancels_at_start) {
  LOG(ERROR) << "[auto_update] download result, url = " << url << "is success" << (success ? 1 : 0)
             << "is retry: " << (is_retry ? 1 : 0);
  if (cancels_at_start != cancel_count_.load()) {
    // The host cancelled this download after the transfer ended; whatever it started since
    // owns the run and the downloading flag.
    LOG(INFO) << "[auto_update] download cancelled after its transfer ended";
    return;
  }
  downloading_.store(false);
  if (success) {
    CheckPackageMd5();
  } else if (canceled) {
    return;
  } else if (give_up) {
    ReportError(ToCode(UpdaterError::kDownloadPackage), text);
  } else {
    RetryDownload(path);
  }
}

void AutoUpdater::RetryDownload(const runtime::FilePath& path) {
  StartTimer(runtime::TaskLocation("RetryDownload", __FILE__, __LINE__),
             options_.download_retry_delay,
             runtime::BindWeak(
                 GetWeakRef(),
                 [](AutoUpdater* engine, runtime::FilePath path) {
                   engine->PostStep(&AutoUpdater::RetryDownloadStep, std::move(path));
                 },
                 path));
}

void AutoUpdater::RetryDownloadStep(runtime::FilePath path) {
  if (runtime::PathExists(path) && !runtime::DeleteFile(path)) {
    reporter_.ReportDownloadWithRetryEnd(false, ToCode(UpdaterError::kDownloadPackage),
                                         kRetryDeleteFileText);
    // This ends the download: let the next check or download in.
    kUpdaterRunning.store(false);
    ReportError(UpdaterError::kDownloadPackage);
    return;
  }
  download_retry_count_.fetch_add(1);
  StartPackageDownload(path, /*resume=*/false, /*is_retry=*/true);
}

// ---------------------------------------------------------------------------------------
// Package checksum.

void AutoUpdater::CheckPackageMd5() {
  if (!ClaimRun()) return;
  CheckPackageMd5Claimed();
}

void AutoUpdater::CheckPackageMd5Claimed() {
  const UpdateInfo info = GetUpdateInfo();
  const runtime::FilePath path = app_shell::PackagePath(CacheFolder(), info);
  reporter_.ReportCheckMd5Begin();
  kUpdaterRunning.store(true);
  downloading_.store(true);

  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  md5_->CheckFileMd5(
      path, 0,
      [weak, path, expected = info.md5](const std::string& digest) {
        if (auto engine = weak.Pin()) engine->OnMd5Computed(path, expected, digest);
      },
      [weak, path](int32_t code) {
        if (auto engine = weak.Pin()) engine->OnMd5Failed(path, code);
      });
}

void AutoUpdater::OnMd5Computed(const runtime::FilePath& path, const std::string& expected,
                                const std::string& digest) {
  kUpdaterRunning.store(false);
  // Says only that the digest was computed; the comparison comes next.
  reporter_.ReportCheckMd5End(true, 0);
  downloading_.store(false);
  PostStep(&AutoUpdater::CompareDigest, path, expected, digest);
}

void AutoUpdater::CompareDigest(runtime::FilePath path, std::string expected, std::string digest) {
  if (SameDigest(digest, expected)) {
    md5_mismatch_count_.store(0);
    OnPackageVerified();
    return;
  }
  LOG(ERROR) << "[auto_updater] md5 not the same, expected " << expected << " got " << digest;
  if (!runtime::DeleteFile(path)) {
    ReportError(UpdaterError::kDeleteFile);
    return;
  }
  if (md5_mismatch_count_.fetch_add(1) + 1 >= kMaxConsecutiveMd5Mismatches) {
    // The server keeps handing out a package that is not the one it describes; another
    // download would only repeat this.
    md5_mismatch_count_.store(0);
    ReportError(UpdaterError::kMd5Mismatch);
    return;
  }
  DownloadPackage();
}

void AutoUpdater::OnPackageVerified() {
  const UpdateInfo info = GetUpdateInfo();
  const bool delivered =
      CallDelegate([&info](AutoUpdateDelegate& delegate) { delegate.OnUpdateDownloaded(info); });
  if (delivered && info.strategy == kStrategySilenceInstall) Install();
}

void AutoUpdater::OnMd5Failed(const runtime::FilePath& path, int32_t code) {
  kUpdaterRunning.store(false);
  reporter_.ReportCheckMd5End(false, code);
  downloading_.store(false);
  if (code == ToCode(UpdaterError::kMd5Canceled)) return;
  PostStep(&AutoUpdater::DeleteAndDownloadAgain, path, code);
}

void AutoUpdater::DeleteAndDownloadAgain(runtime::FilePath path, int32_t code) {
  if (!runtime::DeleteFile(path)) {
    ReportError(code, UpdaterErrorText(code));
    return;
  }
  DownloadPackage();
}

// ---------------------------------------------------------------------------------------
// Install seam.

namespace {

// Hands an installation's outcome back to the engine; progress and the result go out
// through the main-thread runner like every other callback. Runs on the installer's
// threads, so the engine is reached only through a pinned weak reference.
class EngineInstallSink : public InstallSink {
 public:
  EngineInstallSink(runtime::WeakRef<AutoUpdater> engine, AutoUpdateReporter& reporter)
      : engine_(std::move(engine)), reporter_(reporter) {}

  void OnInstallProgress(int percent) override {
    if (auto engine = engine_.Pin()) engine->PostInstallProgress(percent);
  }
  void OnInstallError(int code, const std::string& message) override {
    if (auto engine = engine_.Pin()) engine->ReportError(code, message);
  }
  void OnInstallEnd(bool success, int code, const std::string& message) override {
    if (auto engine = engine_.Pin()) reporter_.ReportInstallEnd(success, code, message);
  }
  void OnInstallFinish(const std::string& installed_path) override {
    if (auto engine = engine_.Pin()) engine->PostInstallFinish(installed_path);
  }

 private:
  const runtime::WeakRef<AutoUpdater> engine_;
  AutoUpdateReporter& reporter_;  // Outlives the engine (see AutoUpdaterOptions).
};

}  // namespace

void AutoUpdater::Install() {
  reporter_.ReportInstallBegin();
  const UpdateInfo info = GetUpdateInfo();
  InstallRequest request;
  request.package_path = PackagePath().value();
  request.url = info.url;
  request.install_dir = info.install_dir;
  request.silent_install = silent_install();
  app_shell::Install(request, std::make_shared<EngineInstallSink>(GetWeakRef(), reporter_));
}

void AutoUpdater::PostInstallProgress(int percent) {
  PostToDelegate([percent](AutoUpdateDelegate& delegate) { delegate.OnInstallProgress(percent); });
}

void AutoUpdater::PostInstallFinish(const std::string& installed_path) {
  PostToDelegate(
      [installed_path](AutoUpdateDelegate& delegate) { delegate.OnInstallFinish(installed_path); });
}

// ---------------------------------------------------------------------------------------
// Cancel and stop.

void AutoUpdater::CancelDownload() {
  cancel_count_.fetch_add(1);
  md5_->Cancel();
  if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
    downloader->CancelTask(PackageDownloadUrl(GetUpdateInfo().url));
  }
  kUpdaterRunning.store(false);
  downloading_.store(false);
}

void AutoUpdater::Stop() {
  CheckCompletion completion;
  std::vector<std::string> resource_urls;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion = std::move(completion_);
    completion_ = nullptr;
    resource_urls = resource_urls_;
  }
  if (completion) completion(GetUpdateInfo());
  CancelDownload();
  if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
    for (const std::string& url : resource_urls) downloader->CancelTask(url);
  }
}

// ---------------------------------------------------------------------------------------
// Resources, configuration and reads for the facade.

void AutoUpdater::DownloadResource(const std::string& url, bool to_temp_dir) {
  const runtime::FilePath folder = to_temp_dir ? runtime::GetTempDir() : CacheFolder();
  if (to_temp_dir) {
    if (!runtime::DirectoryExists(folder)) runtime::CreateDirectory(folder);
  } else {
    app_shell::CreatePrivateCacheFolder(folder);
  }
  const runtime::FilePath path = folder.Append(ResourceFileName(url));
  runtime::DeleteFile(path);

  const std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader();
  if (!downloader) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    resource_urls_.push_back(url);
  }
  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  auto result = [weak, url, path](DownloadResult code, const std::string& /*text*/) {
    if (auto engine = weak.Pin()) {
      engine->PostStep(&AutoUpdater::OnResourceDownloaded, url, path.value(),
                       code == curl_httpclient::kDownloadSucceeded);
    }
  };
  if (!downloader->StartDownload(url, path, false, nullptr, result, std::string(),
                                 kResourceLowSpeedMillis)) {
    result(curl_httpclient::kDownloadFailed, kDownloadNotStartedText);
  }
}

void AutoUpdater::OnResourceDownloaded(std::string url, std::string path, bool success) {
  CallDelegate(
      [&](AutoUpdateDelegate& delegate) { delegate.OnDownloadTaskFinish(url, path, success); });
}

void AutoUpdater::SetUpdateInfo(const UpdateInfo& info) {
  std::lock_guard<std::mutex> guard(config_lock_);
  update_info_ = info;
}

void AutoUpdater::SetLocalPackage(const std::string& path, bool first_flag, bool second_flag) {
  std::lock_guard<std::mutex> guard(lock_);
  local_package_ = LocalPackage{path, first_flag, second_flag, /*is_set=*/true};
}

UpdateInfo AutoUpdater::GetUpdateInfo() const {
  std::lock_guard<std::mutex> guard(config_lock_);
  return update_info_;
}

std::string AutoUpdater::GetUpdateVersion() const {
  std::lock_guard<std::mutex> guard(config_lock_);
  return update_info_.version;
}

std::string AutoUpdater::GetUpdateExtension() const {
  std::lock_guard<std::mutex> guard(config_lock_);
  return update_info_.extension;
}

LocalPackage AutoUpdater::GetLocalPackage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return local_package_;
}

bool AutoUpdater::silent_install() const {
  std::lock_guard<std::mutex> guard(lock_);
  return params_.silent_install;
}

runtime::FilePath AutoUpdater::CacheFolder() const {
  const runtime::FilePath base =
      options_.app_data_dir.empty() ? runtime::GetAppDataDir() : options_.app_data_dir;
  return PackageCacheFolder(base, Params().aid);
}

runtime::FilePath AutoUpdater::PackagePath() const {
  return app_shell::PackagePath(CacheFolder(), GetUpdateInfo());
}

void AutoUpdater::CleanUpCache() {
  const runtime::FilePath folder = CacheFolder();
  if (runtime::PathExists(folder)) runtime::DeletePathRecursively(folder);
}

}  // namespace app_shell
