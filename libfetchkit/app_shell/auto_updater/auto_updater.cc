#include "app_shell/auto_updater/auto_updater.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "app_shell/auto_updater/auto_update_delegate.h"
#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/delta_choice.h"
#include "app_shell/auto_updater/disk_space.h"
#include "app_shell/auto_updater/install_preflight.h"
#include "app_shell/auto_updater/install_recovery.h"
#include "app_shell/auto_updater/main_thread_runner.h"
#include "app_shell/auto_updater/package_digest.h"
#include "app_shell/auto_updater/package_installer_delta.h"
#include "app_shell/auto_updater/package_location.h"
#include "app_shell/auto_updater/update_config_request.h"
#include "app_shell/delta/delta_apply.h"
#include "app_shell/shell_config/shell_config.h"
#include "curl_client/curl_global.h"
#include "curl_client/download_curl_http.h"
#include "curl_client/http_request_client.h"
#include "curl_client/resume_record.h"
#include "platform/file_manager.h"
#include "platform/paths.h"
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
// What a transfer the download client never accepted counts as.
constexpr char kDownloadNotStartedText[] = "download not started";

constexpr int64_t kBytesPerMegabyte = 1024 * 1024;

using curl_httpclient::TransferFailure;

// Test-only knobs for tests that drive the built library from outside. Read only in builds
// with the debug checks (the test and sanitizer builds); a release build ignores them:
//   FETCHKIT_TEST_LOW_SPEED_SECONDS  seconds below 30 bytes/s before a package transfer
//                                    counts as stalled (60)
//   FETCHKIT_TEST_CONFIG_RETRY_MS    delay between settings attempts, before jitter (1500)
//   FETCHKIT_TEST_DOWNLOAD_RETRY_MS  first package retry delay, before doubling and
//                                    jitter (3000)
AutoUpdaterOptions WithTestOverrides(AutoUpdaterOptions options) {
#if defined(FETCHKIT_DCHECK_IS_ON)
  const auto read = [](const char* name) -> std::optional<int64_t> {
    const std::optional<std::string> value = platform::GetEnv(name);
    if (!value || value->empty()) return std::nullopt;
    char* end = nullptr;
    const long long number = std::strtoll(value->c_str(), &end, 10);
    if (*end != '\0' || number < 0) return std::nullopt;
    return number;
  };
  if (const auto seconds = read("FETCHKIT_TEST_LOW_SPEED_SECONDS")) {
    options.low_speed_time = std::chrono::seconds(*seconds);
  }
  if (const auto millis = read("FETCHKIT_TEST_CONFIG_RETRY_MS")) {
    options.config_retry_delay = std::chrono::milliseconds(*millis);
  }
  if (const auto millis = read("FETCHKIT_TEST_DOWNLOAD_RETRY_MS")) {
    options.download_retry_delay = std::chrono::milliseconds(*millis);
  }
#endif
  return options;
}

std::mt19937 MakeRandom(const std::optional<uint32_t>& seed) {
  if (seed) return std::mt19937(*seed);
  std::random_device device;
  return std::mt19937(device());
}

int64_t CeilMegabytes(int64_t bytes) { return (bytes + kBytesPerMegabyte - 1) / kBytesPerMegabyte; }

uint64_t FileSize(const runtime::FilePath& path) {
  runtime::ReadOnlyFile file(path);
  const int64_t length = file.IsValid() ? file.GetLength() : 0;
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

std::string NoSpaceText(int64_t needed_megabytes, int64_t free_megabytes) {
  return UpdaterErrorText(UpdaterError::kNoDiskSpace) + ": need " +
         runtime::NumberToString(needed_megabytes) + " MB, " +
         runtime::NumberToString(free_megabytes) + " MB free";
}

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

// What the digests of the downloaded package disagree with in `expected`, for the log; empty
// when they match. MD5 always, SHA-256 when the configuration names it, the length when a
// signed configuration vouches for it.
std::string DigestMismatch(const UpdateInfo& expected, const PackageDigests& digests,
                           bool check_size) {
  if (!SameDigest(digests.md5, expected.md5)) {
    return "md5 expected " + expected.md5 + " got " + digests.md5;
  }
  if (expected.sha256 && !SameDigest(digests.sha256, *expected.sha256)) {
    return "sha256 expected " + *expected.sha256 + " got " + digests.sha256;
  }
  if (check_size && digests.size != expected.size) {
    return "size expected " + runtime::NumberToString(expected.size) + " got " +
           runtime::NumberToString(digests.size);
  }
  return std::string();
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
    : options_(WithTestOverrides(std::move(options))),
      config_(options_.config != nullptr ? *options_.config : ShellConfig::GetInstance()),
      reporter_(options_.stage_reporter != nullptr ? *options_.stage_reporter
                                                   : AutoUpdateReporter::GetInstance()),
      sequence_(options_.sequence ? options_.sequence
                                  : runtime::SequencedRunner::Create(EngineSequenceTraits())),
      digester_(PackageDigester::Create(sequence_)),
      random_(MakeRandom(options_.jitter_seed)),
      timer_(sequence_) {
  // Created on the host's thread, used on the sequence.
  FK_DETACH_FROM_SEQUENCE(sequence_checker_);
}

AutoUpdater::~AutoUpdater() {
  // Once no task of the engine can run any more, the sequence's state is the destructor's.
  weak_factory_.InvalidateWeakRefs();
  FK_DETACH_FROM_SEQUENCE(sequence_checker_);
  // A run cut short by the engine's end must not keep the process-wide guard.
  TransitionTo(EngineState::kIdle);
  if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
    for (const std::string& url : resource_urls_) downloader->CancelTask(url);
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
  // Read once: a deployment opts in when the installer starts, not halfway through a run.
  TrustedKeys keys =
      options_.trusted_keys ? *options_.trusted_keys : TrustedKeys::FromEnvironment();
  if (!keys.empty()) {
    LOG(INFO) << "[auto_update] releases must be signed by one of " << keys.size() << " keys";
  }
  std::shared_ptr<curl_httpclient::HttpDownLoader> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    params_ = params;
    trusted_keys_ = std::move(keys);
    runner_ = std::move(runner);
    previous = std::exchange(downloader_, std::move(downloader));
  }
  previous.reset();  // Waits for its transfers; outside the lock.

  initialized_.store(valid);
  if (valid) {
    digester_->ClearCancel();
  } else {
    ReportError(UpdaterError::kNotInitialized);
  }

  reporter_.EnsureAppShellReporter();
  reporter_.SetCustomParams(CustomTagParams(params.custom_tag));
  reporter_.SetWebInfoSource(params.package_path);

  // An installation that a kill or a crash cut short is finished or undone before this
  // run offers anything; plain file operations only, so nothing asks the user yet.
  if (valid) RecoverInterruptedInstall(CacheFolder().value());
}

void AutoUpdater::SetDelegate(AutoUpdateDelegate* delegate) {
  std::lock_guard<std::recursive_mutex> guard(delegate_lock_);
  delegate_ = delegate;
}

// ---------------------------------------------------------------------------------------
// State, run guard, runner and delegate plumbing.

bool AutoUpdater::TransitionTo(EngineState next) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool held = HoldsRunGuard(state_);
  const bool holds = HoldsRunGuard(next);
  if (holds && !held) {
    // Test and set in one step: engines on other sequences claim the same guard.
    bool expected = false;
    if (!kUpdaterRunning.compare_exchange_strong(expected, true)) return false;
  } else if (held && !holds) {
    kUpdaterRunning.store(false);
  }
  const bool was_downloading = IsDownloadState(state_);
  state_ = next;
  if (!IsDownloadState(next)) {
    downloading_run_.store(0);
  } else if (!was_downloading) {
    downloading_run_.store(cancel_count_.load() + 1);
  }
  // Moving on within a download (to its digest check) keeps the count the download began
  // with: a cancel that came meanwhile must leave it stale, not be taken in as a new run.
  return true;
}

bool AutoUpdater::ClaimRun(EngineState next) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!initialized_.load()) {
    ReportError(UpdaterError::kNotInitialized);
    return false;
  }
  if (state_ != EngineState::kIdle || !TransitionTo(next)) {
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
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The timer fires on this sequence, so a run it already started cannot overlap this.
  timer_task_ = std::move(task);
  timer_.Start(location, delay, runtime::BindWeak(GetWeakRef(), &AutoUpdater::RunTimerTask));
}

void AutoUpdater::RunTimerTask() {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (runtime::OnceTask task = std::exchange(timer_task_, runtime::OnceTask())) {
    std::move(task).Run();
  }
}

runtime::OnceTask AutoUpdater::TakeArmedTimerTask() {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  runtime::OnceTask task = std::exchange(timer_task_, runtime::OnceTask());
  if (task) timer_.Stop();
  return task;
}

// ---------------------------------------------------------------------------------------
// Check for an update.

void AutoUpdater::CheckForDownloads(CheckCompletion completion) {
  // Refused here, not on the sequence: the host hears of it before anything it asks next.
  if (!initialized_.load()) {
    ReportError(UpdaterError::kNotInitialized);
    return;
  }
  PostToSequence(&AutoUpdater::StartCheck, std::move(completion));
}

void AutoUpdater::StartCheck(CheckCompletion completion) {
  if (!ClaimRun(EngineState::kFetchingConfig)) return;
  download_retry_count_ = 0;
  config_retry_count_ = 0;
  md5_mismatch_count_ = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion_ = std::move(completion);
  }
  PostToDelegate([](AutoUpdateDelegate& delegate) { delegate.OnCheckingForUpdate(); });
  FetchUpdateInfo(/*is_retry=*/false);
}

void AutoUpdater::FetchUpdateInfo(bool is_retry) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (is_retry) {
    reporter_.ReportRetryFetchConfigBegin();
  } else {
    reporter_.ReportFetchConfigBegin();
  }
  // A user waiting through the retries sees that the installer is still trying.
  const int attempt = config_retry_count_ + 1;
  PostToDelegate([attempt](AutoUpdateDelegate& delegate) {
    delegate.OnSettingsAttempt(attempt, kMaxConfigRetries + 1);
  });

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
  // pool worker; the thread only posts its answer back.
  try {
    std::thread(&AutoUpdater::RunConfigAttempt, sequence_, GetWeakRef(), url, is_retry).detach();
  } catch (const std::system_error& error) {
    LOG(ERROR) << "[auto_update] cannot start the settings request: " << error.what();
    OnConfigAttemptDone(url, is_retry, /*result=*/-1, std::string(), TransferFailure());
  }
}

// static
void AutoUpdater::RunConfigAttempt(std::shared_ptr<runtime::SequencedRunner> sequence,
                                   runtime::WeakRef<AutoUpdater> engine, std::string url,
                                   bool is_retry) {
  std::string response;
  TransferFailure failure;
  const int result = curl_httpclient::HttpRequestClient().Get(
      url, &response, kConfigRequestTimeoutSeconds, &failure);
  sequence->PostTask(
      FETCHKIT_HERE,
      runtime::BindWeak(std::move(engine), &AutoUpdater::OnConfigAttemptDone, std::move(url),
                        is_retry, result, std::move(response), std::move(failure)));
}

void AutoUpdater::OnConfigAttemptDone(const std::string& url, bool is_retry, int result,
                                      const std::string& response, const TransferFailure& failure) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // False after a cancel: the guard was let go and may belong to a download by now, but the
  // answer is still used (and a retry still falls due).
  const bool owns_run = state_ == EngineState::kFetchingConfig;
  if (result != 0) {
    // The page of an error status never reaches the report; its cause does.
    const std::string& reported = response.empty() ? failure.cause : response;
    if (is_retry) {
      reporter_.ReportRetryFetchConfigEnd(false, ToCode(UpdaterError::kDownloadConfig), reported);
    } else {
      reporter_.ReportFetchConfigEnd(false, ToCode(UpdaterError::kDownloadConfig), reported);
      LOG(ERROR) << "[auto_update] failed to get data, url = " << url;
    }
    LOG(WARNING) << "[auto_update] settings request failed: " << result
                 << curl_httpclient::CauseSuffix(failure);
    // The same request would fail the same way (certificate, 4xx other than 408 and 429), so
    // the host's fallback should follow now, not after 30 retries.
    const bool permanent = failure.kind == TransferFailure::Kind::kPermanent;
    if (!permanent && config_retry_count_ < kMaxConfigRetries) {
      if (owns_run) TransitionTo(EngineState::kWaitingConfigRetry);
      RetryGetUpdateInfo();
    } else {
      if (owns_run) TransitionTo(EngineState::kIdle);
      std::string text =
          UpdaterErrorText(UpdaterError::kDownloadConfig) + ": " + curl_httpclient::UrlOrigin(url);
      if (!failure.cause.empty()) text += ": " + failure.cause;
      ReportError(ToCode(UpdaterError::kDownloadConfig), text);
    }
    return;
  }

  if (owns_run) TransitionTo(EngineState::kIdle);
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
      break;
    case UpdateInfoParseResult::Status::kMissingSection:
      // Not an error for the host: the decision step finds the update disabled.
      reporter_.ReportParseConfigEnd(false, ToCode(UpdaterError::kParseConfig), parsed.failure);
      break;
  }

  SetUpdateInfo(parsed.info);
  DecideOnUpdate(std::move(parsed.info));
}

void AutoUpdater::RetryGetUpdateInfo() {
  StartTimer(runtime::TaskLocation("RetryGetUpdateInfo", __FILE__, __LINE__),
             Jittered(options_.config_retry_delay),
             runtime::BindWeak(GetWeakRef(), &AutoUpdater::ConfigRetryDue));
}

void AutoUpdater::ConfigRetryDue() {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (state_ == EngineState::kWaitingConfigRetry) {
    TransitionTo(EngineState::kFetchingConfig);
  } else if (!ClaimRun(EngineState::kFetchingConfig)) {
    return;
  }
  ++config_retry_count_;
  FetchUpdateInfo(/*is_retry=*/true);
}

void AutoUpdater::DecideOnUpdate(UpdateInfo info) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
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
  // Only an answer that would offer something has to be signed: one that offers nothing
  // cannot make us install anything.
  if (available) {
    if (const std::optional<UpdaterError> refused = RefuseRelease(info)) {
      // Nothing of the refused answer stays to be downloaded later.
      UpdateInfo cleared;
      cleared.custom_tag = info.custom_tag;
      SetUpdateInfo(cleared);
      PostStep(&AutoUpdater::RunCheckCompletion, std::move(cleared));
      ReportError(*refused);
      return;
    }
  }

  PostStep(&AutoUpdater::RunCheckCompletion, info);
  if (available) {
    PostStep(&AutoUpdater::OfferUpdate, std::move(info));
    return;
  }
  if (!runtime::HasSwitch("update_launch")) {
    RemoveCacheFolder();
  }
  PostToDelegate([](AutoUpdateDelegate& delegate) { delegate.OnUpdateNotAvailable(); });
}

void AutoUpdater::RunCheckCompletion(const UpdateInfo& info) {
  CheckCompletion completion;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion = std::exchange(completion_, nullptr);
  }
  if (completion) completion(info);
}

void AutoUpdater::OfferUpdate(const UpdateInfo& info) {
  // Without a delegate nobody hears of the update, so no silent download starts either.
  const bool delivered =
      CallDelegate([&info](AutoUpdateDelegate& delegate) { delegate.OnUpdateAvailable(info); });
  if (delivered && IsSilentStrategy(info.strategy)) {
    PostToSequence(&AutoUpdater::StartSilentDownloadTimer, info);
  }
}

void AutoUpdater::StartSilentDownloadTimer(const UpdateInfo& info) {
  const bool package_present = runtime::PathExists(app_shell::PackagePath(CacheFolder(), info));
  const runtime::TimeDelta delay = package_present
                                       ? runtime::TimeDelta::zero()
                                       : std::chrono::duration_cast<runtime::TimeDelta>(
                                             std::chrono::milliseconds(info.delay_download_ms));
  StartTimer(runtime::TaskLocation("operator()", __FILE__, __LINE__), delay,
             runtime::BindWeak(GetWeakRef(), &AutoUpdater::StartDownload));
}

// ---------------------------------------------------------------------------------------
// Package download.

void AutoUpdater::Download() {
  if (!initialized_.load()) {
    ReportError(UpdaterError::kNotInitialized);
    return;
  }
  PostToSequence(&AutoUpdater::StartDownload);
}

void AutoUpdater::StartDownload() {
  // A host's (or the silent timer's) request starts a fresh count of bad digests.
  md5_mismatch_count_ = 0;
  DownloadPackage();
}

void AutoUpdater::DownloadPackage() {
  if (!ClaimRun(EngineState::kPreparingDownload)) return;

  // A silent download (or a retry) waiting for its delay starts now.
  if (runtime::OnceTask armed = TakeArmedTimerTask()) {
    TransitionTo(EngineState::kIdle);
    sequence_->PostTask(FETCHKIT_HERE, std::move(armed));
    return;
  }

  const UpdateInfo info = GetUpdateInfo();
  // Checked again here, not only when the answer came: the configuration may have been
  // handed over by the host (its fallback), and a signed answer may have expired since.
  if (const std::optional<UpdaterError> refused = RefuseRelease(info)) {
    TransitionTo(EngineState::kIdle);
    ReportError(*refused);
    return;
  }
  const runtime::FilePath folder = CacheFolder();
  {
    std::lock_guard<std::mutex> guard(lock_);
    ready_delta_path_.clear();
  }
  transfer_ = ChooseTransfer(info, folder);
  const bool delta = transfer_.delta.has_value();
  const runtime::FilePath path = transfer_.path;
  // The file name carries the digest, so a record beside it describes this package, whatever
  // address it came from.
  const std::optional<curl_httpclient::ResumeRecord> record =
      curl_httpclient::ReadResumeRecord(path);
  const bool present = runtime::PathExists(path);
  int64_t total = delta ? transfer_.delta->size : info.size;
  if (total < 0 && record) total = record->total;

  const int64_t remaining =
      total < 0 ? -1
                : std::max<int64_t>(0, total - static_cast<int64_t>(present ? FileSize(path) : 0));
  // What would otherwise fail only after the whole download: an applications folder nobody
  // can write to, the application running (known up front for zip packages, which name
  // their bundle).
  PreflightRequest preflight;
  preflight.bundle_name = info.install_dir;
  preflight.package_size = total;
  const PreflightResult checked = PreflightInstall(preflight);
  if (!checked.ok()) {
    TransitionTo(EngineState::kIdle);
    ReportError(checked.code, checked.message);
    return;
  }
  // A delta needs room for itself and the new bundle, whose size the package's stands for
  // until the delta tells.
  if (const std::optional<std::string> lack = LackOfSpace(remaining, delta ? info.size : total)) {
    TransitionTo(EngineState::kIdle);
    if (delta) {
      FallBackToPackage("too little space for the delta: " + *lack);
    } else {
      ReportError(ToCode(UpdaterError::kNoDiskSpace), *lack);
    }
    return;
  }

  digester_->ClearCancel();
  app_shell::CreatePrivateCacheFolder(folder);

  if (present) {
    // With a record a resume asks for the rest of the same file only, so it is safe even
    // where the configuration did not allow resuming.
    if (info.enable_resume != 0 || record) {
      StartPackageDownload(path, /*resume=*/true, /*is_retry=*/true, total);
    } else {
      CheckPackageMd5();
    }
    return;
  }

  if (transfer_.url.empty()) {
    TransitionTo(EngineState::kIdle);
    ReportError(UpdaterError::kUrlNone);
    return;
  }

  if (!runtime::HasSwitch("update_launch") && runtime::GetSwitchValue("start_type") != "tray") {
    // A fresh download starts from an empty folder.
    if (!runtime::DeletePathRecursively(folder)) {
      LOG(WARNING) << "[auto_update] cannot empty the cache folder " << folder.value();
    }
    app_shell::CreatePrivateCacheFolder(folder);
  }
  StartPackageDownload(path, /*resume=*/false, /*is_retry=*/false, total);
}

std::optional<UpdaterError> AutoUpdater::RefuseRelease(const UpdateInfo& info) const {
  AutoUpdaterParams params;
  TrustedKeys keys;
  {
    std::lock_guard<std::mutex> guard(lock_);
    params = params_;
    keys = trusted_keys_;
  }
  if (keys.empty()) return std::nullopt;
  ReleaseAnswer answer;
  answer.aid = params.aid;  // What the settings request sent as "from_aid".
  answer.version = info.version;
  answer.md5 = info.md5;
  answer.install_dir = info.install_dir;
  answer.fields.sha256 = info.sha256;
  if (info.size >= 0) answer.fields.size = info.size;
  answer.fields.expires = info.expires;
  answer.fields.signature = info.signature;
  return ReleaseVerdictError(CheckRelease(answer, params.install_app_version, keys,
                                          static_cast<int64_t>(std::time(nullptr))));
}

AutoUpdater::Transfer AutoUpdater::ChooseTransfer(const UpdateInfo& info,
                                                  const runtime::FilePath& folder) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Transfer package{PackageDownloadUrl(info.url), app_shell::PackagePath(folder, info), {}};
  if (!info.delta || DeltaRefused(*info.delta)) return package;
  DeltaContext context;
  TrustedKeys keys;
  {
    std::lock_guard<std::mutex> guard(lock_);
    context.aid = params_.aid;
    context.install_app_version = params_.install_app_version;
    keys = trusted_keys_;
  }
  context.applications_dir = platform::ApplicationsDir();
  context.keys = &keys;
  DeltaChoice choice = ChooseDelta(info, context);
  std::string url = choice.delta ? PackageDownloadUrl(choice.delta->url) : std::string();
  if (choice.delta && url.empty()) choice.why_not = "the delta's address is not http";
  if (url.empty()) {
    RefuseDelta(*info.delta, "not used", choice.why_not);
    return package;
  }
  LOG(INFO) << "[auto_update] downloading the delta from " << choice.delta->from_version << " ("
            << choice.delta->size << " bytes) instead of the full package";
  return Transfer{std::move(url), DeltaPath(folder, *choice.delta), std::move(choice.delta)};
}

void AutoUpdater::FallBackToPackage(const std::string& why) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (transfer_.delta) RefuseDelta(*transfer_.delta, "not used", why);
  DownloadPackage();
}

bool AutoUpdater::DeltaRefused(const DeltaEntry& delta) const {
  std::lock_guard<std::mutex> guard(lock_);
  return refused_delta_ == delta.sha256;
}

void AutoUpdater::RefuseDelta(const DeltaEntry& delta, std::string_view what,
                              const std::string& why) {
  LOG(WARNING) << "[auto_update] delta " << what << ", downloading the full package: " << why;
  std::lock_guard<std::mutex> guard(lock_);
  refused_delta_ = delta.sha256;
}

DeltaUse AutoUpdater::DeltaUseOf(const UpdateInfo& info) {
  DeltaUse use;
  use.used = info.delta.has_value();
  if (use.used && info.size > info.delta->size) use.saved_bytes = info.size - info.delta->size;
  return use;
}

DeltaUse AutoUpdater::TransferDeltaUse() const {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!transfer_.delta) return {};
  UpdateInfo info = GetUpdateInfo();
  info.delta = transfer_.delta;
  return DeltaUseOf(info);
}

std::string AutoUpdater::ActiveTransferUrl() const {
  std::lock_guard<std::mutex> guard(lock_);
  return transfer_url_.empty() ? PackageDownloadUrl(update_info_.url) : transfer_url_;
}

std::optional<int64_t> AutoUpdater::FreeMegabytes(const runtime::FilePath& folder) const {
  std::string error;
  std::optional<int64_t> free_megabytes = options_.free_disk_space
                                              ? options_.free_disk_space(folder, &error)
                                              : FreeDiskSpaceMegabytes(folder, &error);
  if (!free_megabytes) LOG(ERROR) << "error: " << error;
  return free_megabytes;
}

int64_t AutoUpdater::NeededMegabytes(int64_t remaining_bytes, int64_t package_bytes) const {
  // Without a length only the margin can be counted.
  const int64_t unpacked_bytes = EstimatedUnpackedSize(package_bytes);
  return (remaining_bytes > 0 ? CeilMegabytes(remaining_bytes) : 0) +
         (unpacked_bytes > 0 ? CeilMegabytes(unpacked_bytes) : 0) + config_.minDiskSpace();
}

std::optional<std::string> AutoUpdater::LackOfSpace(int64_t remaining_bytes,
                                                    int64_t package_bytes) const {
  const std::optional<int64_t> free_megabytes = FreeMegabytes(CacheFolder());
  if (!free_megabytes) return std::nullopt;
  const int64_t needed = NeededMegabytes(remaining_bytes, package_bytes);
  if (*free_megabytes >= needed) return std::nullopt;
  return NoSpaceText(needed, *free_megabytes);
}

runtime::TimeDelta AutoUpdater::Jittered(runtime::TimeDelta base) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!options_.retry_jitter) return base;
  std::uniform_real_distribution<double> factor(0.5, 1.5);
  return std::chrono::duration_cast<runtime::TimeDelta>(base * factor(random_));
}

// Whether to resume is the client's call, from the file on disk; `resume` only says why the
// engine started this transfer.
void AutoUpdater::StartPackageDownload(const runtime::FilePath& path, bool /*resume*/,
                                       bool is_retry, int64_t known_total) {
  TransitionTo(EngineState::kDownloading);
  last_percent_ = 0;
  space_check_pending_ = known_total < 0;
  package_total_ = known_total;
  space_abort_text_.clear();
  const std::string url = transfer_.url;
  {
    std::lock_guard<std::mutex> guard(lock_);
    transfer_url_ = url;
  }

  reporter_.ReportDownloadBegin();
  if (is_retry && download_retry_count_ == 0) reporter_.ReportDownloadWithRetryBegin();

  // The client reports on its own threads; both sinks only post to the sequence.
  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  const std::shared_ptr<runtime::SequencedRunner> sequence = sequence_;
  auto progress = [sequence, weak](uint64_t total, uint64_t done, uint64_t /*speed*/) {
    sequence->PostTask(FETCHKIT_HERE,
                       runtime::BindWeak(weak, &AutoUpdater::OnPackageProgress, total, done));
  };
  const uint64_t cancels = cancel_count_.load();
  auto result = [sequence, weak, url, path, is_retry, cancels](
                    DownloadResult code, const std::string& text, const TransferFailure& failure) {
    sequence->PostTask(
        FETCHKIT_HERE,
        runtime::BindWeak(weak, &AutoUpdater::OnPackageResult, url, path, is_retry, cancels,
                          code == curl_httpclient::kDownloadSucceeded,
                          code == curl_httpclient::kDownloadCanceled, text, failure));
  };
  curl_httpclient::DownloadOptions download_options;
  download_options.resume_record = true;
  download_options.low_speed_millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(options_.low_speed_time).count();
  const std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader();
  // A request the client did not accept would never report; treat it as a failed transfer
  // so the retries and the final error still follow.
  if (!downloader || !downloader->StartDownload(url, path, download_options, progress, result)) {
    TransferFailure failure;
    failure.kind = TransferFailure::Kind::kTransient;
    result(curl_httpclient::kDownloadFailed, kDownloadNotStartedText, failure);
  }
}

void AutoUpdater::OnPackageProgress(uint64_t total, uint64_t done) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (total == 0) return;
  package_total_ = static_cast<int64_t>(total);
  if (space_check_pending_ && state_ == EngineState::kDownloading) {
    // The first length the server announced: does the rest fit?
    space_check_pending_ = false;
    if (std::optional<std::string> lack =
            LackOfSpace(static_cast<int64_t>(total) - static_cast<int64_t>(done),
                        static_cast<int64_t>(total))) {
      space_abort_text_ = std::move(*lack);
      if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
        downloader->CancelTask(ActiveTransferUrl());
      }
      return;
    }
  }
  const auto percent = static_cast<int32_t>(done * 100 / total);
  if (percent == last_percent_) return;
  LOG(INFO) << "[auto_update] download progress current size " << done << " total size: " << total
            << " progress " << percent;
  last_percent_ = percent;
  PostToDelegate([percent, total, done](AutoUpdateDelegate& delegate) {
    delegate.OnDownloadProgress(percent, total, done);
  });
}

void AutoUpdater::OnPackageResult(const std::string& url, const runtime::FilePath& path,
                                  bool is_retry, uint64_t cancels_at_start, bool success,
                                  bool canceled, const std::string& text,
                                  const TransferFailure& failure) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const bool no_space = failure.kind == TransferFailure::Kind::kNoSpace;
  const bool permanent = failure.kind == TransferFailure::Kind::kPermanent;
  const DeltaUse delta = TransferDeltaUse();
  if (success) {
    reporter_.ReportDownloadEnd(true, 0, std::string(), delta);
    if (is_retry) reporter_.ReportDownloadWithRetryEnd(true, 0, std::string());
  } else if (canceled) {
    reporter_.ReportDownloadEnd(false, ToCode(UpdaterError::kDownloadCanceled), text, delta);
  } else {
    reporter_.ReportDownloadEnd(false, ToCode(UpdaterError::kDownloadPackage), text, delta);
  }
  // Neither a full disk nor a failure that would repeat itself is worth another transfer.
  const bool give_up =
      !success && !canceled &&
      (no_space || permanent || (is_retry && download_retry_count_ >= kMaxDownloadRetries));
  if (give_up && is_retry) {
    reporter_.ReportDownloadWithRetryEnd(false, ToCode(UpdaterError::kDownloadPackage), text);
  } else if (canceled && is_retry && download_retry_count_ >= kMaxDownloadRetries) {
    reporter_.ReportDownloadWithRetryEnd(false, ToCode(UpdaterError::kDownloadCanceled), text);
  }

  LOG(ERROR) << "[auto_update] download result, url = " << url
             << " is success: " << (success ? 1 : 0) << " is retry: " << (is_retry ? 1 : 0);
  if (cancels_at_start != cancel_count_.load() || state_ != EngineState::kDownloading) {
    // The host cancelled this download, perhaps after the transfer ended; whatever it started
    // since owns the state.
    LOG(INFO) << "[auto_update] download cancelled after its transfer ended";
    return;
  }
  if (success) {
    CheckPackageMd5();
  } else if (delta.used && (no_space || give_up || !space_abort_text_.empty())) {
    // Whatever kept the delta from coming, the full package may still make it.
    TransitionTo(EngineState::kIdle);
    FallBackToPackage("the delta download failed: " +
                      (space_abort_text_.empty() ? text : std::exchange(space_abort_text_, {})));
  } else if (canceled) {
    TransitionTo(EngineState::kIdle);
    // Stopped because the announced length does not fit: the partial stays for later.
    if (!space_abort_text_.empty()) {
      ReportError(ToCode(UpdaterError::kNoDiskSpace), std::exchange(space_abort_text_, {}));
    }
  } else if (no_space) {
    // The client removed the partial; the whole package, and the bundle unpacked from it,
    // have to fit next time.
    TransitionTo(EngineState::kIdle);
    ReportError(ToCode(UpdaterError::kNoDiskSpace),
                NoSpaceText(NeededMegabytes(package_total_, package_total_),
                            FreeMegabytes(CacheFolder()).value_or(0)));
  } else if (give_up) {
    TransitionTo(EngineState::kIdle);
    ReportError(ToCode(UpdaterError::kDownloadPackage), text);
  } else {
    TransitionTo(EngineState::kWaitingDownloadRetry);
    RetryDownload(path, failure.retry_after_seconds);
  }
}

void AutoUpdater::RetryDownload(const runtime::FilePath& path, int retry_after_seconds) {
  runtime::TimeDelta delay;
  if (retry_after_seconds >= 0) {
    // The server said when to come back (already capped at a minute).
    delay = std::chrono::seconds(retry_after_seconds);
  } else {
    const int doublings = std::min(download_retry_count_, 10);
    delay = std::min<runtime::TimeDelta>(
        Jittered(options_.download_retry_delay * (int64_t{1} << doublings)),
        kMaxDownloadRetryDelay);
  }
  StartTimer(runtime::TaskLocation("RetryDownload", __FILE__, __LINE__), delay,
             runtime::BindWeak(GetWeakRef(), &AutoUpdater::RetryDownloadStep, path));
}

void AutoUpdater::RetryDownloadStep(const runtime::FilePath& path) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A cancel during the wait let the guard go; the retry still runs if it can have it back.
  if (state_ != EngineState::kWaitingDownloadRetry &&
      !ClaimRun(EngineState::kWaitingDownloadRetry)) {
    return;
  }
  ++download_retry_count_;
  // The bytes already fetched stay: the retry continues them (asking for the same version
  // of the file when the client kept its record).
  StartPackageDownload(path, /*resume=*/true, /*is_retry=*/true, package_total_);
}

// ---------------------------------------------------------------------------------------
// Package checksum.

void AutoUpdater::CheckPackageMd5() {
  const UpdateInfo info = GetUpdateInfo();
  const runtime::FilePath path = transfer_.path;
  reporter_.ReportCheckMd5Begin();
  TransitionTo(EngineState::kVerifying);

  // Both sinks run on the sequence (the digester's runner).
  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  digester_->CheckFile(
      path, 0,
      [weak, path, info](const PackageDigests& digests) {
        if (auto engine = weak.Pin()) engine->OnDigestsComputed(path, info, digests);
      },
      [weak, path](int32_t code) {
        if (auto engine = weak.Pin()) engine->OnMd5Failed(path, code);
      });
}

void AutoUpdater::OnDigestsComputed(const runtime::FilePath& path, const UpdateInfo& expected,
                                    const PackageDigests& digests) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Says only that the digests were computed; the comparison comes next.
  reporter_.ReportCheckMd5End(true, 0);
  if (state_ != EngineState::kVerifying) return;
  TransitionTo(EngineState::kIdle);
  if (transfer_.delta && path == transfer_.path) {
    CompareDeltaDigests(path, *transfer_.delta, digests);
  } else {
    CompareDigests(path, expected, digests);
  }
}

void AutoUpdater::CompareDigests(const runtime::FilePath& path, const UpdateInfo& expected,
                                 const PackageDigests& digests) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  bool signed_release = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    signed_release = !trusted_keys_.empty();
  }
  const std::string mismatch = DigestMismatch(expected, digests, signed_release);
  if (mismatch.empty()) {
    md5_mismatch_count_ = 0;
    PostStep(&AutoUpdater::DeliverPackageVerified);
    return;
  }
  // Any disagreement is handled alike: the file is not the package the answer describes.
  LOG(ERROR) << "[auto_updater] package digest not the same: " << mismatch;
  if (!runtime::DeleteFile(path)) {
    ReportError(UpdaterError::kDeleteFile);
    return;
  }
  if (++md5_mismatch_count_ >= kMaxConsecutiveMd5Mismatches) {
    // The server keeps handing out a package that is not the one it describes; another
    // download would only repeat this.
    md5_mismatch_count_ = 0;
    ReportError(UpdaterError::kMd5Mismatch);
    return;
  }
  DownloadPackage();
}

void AutoUpdater::CompareDeltaDigests(const runtime::FilePath& path, const DeltaEntry& expected,
                                      const PackageDigests& digests) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::string why;
  if (!SameDigest(digests.md5, expected.md5)) {
    why = "the delta's md5 expected " + expected.md5 + " got " + digests.md5;
  } else if (!SameDigest(digests.sha256, expected.sha256)) {
    why = "the delta's sha256 expected " + expected.sha256 + " got " + digests.sha256;
  } else if (digests.size != expected.size) {
    why = "the delta's size expected " + runtime::NumberToString(expected.size) + " got " +
          runtime::NumberToString(digests.size);
  }
  std::optional<delta::DeltaSummary> summary;
  if (why.empty()) {
    std::string error;
    summary = delta::ReadDeltaSummary(path.value(), &error);
    if (!summary) why = "the delta cannot be read: " + error;
  }
  if (why.empty()) {
    // The new bundle is built beside the installed one before the old one goes.
    const int64_t needed =
        CeilMegabytes(static_cast<int64_t>(summary->new_bundle_bytes)) + config_.minDiskSpace();
    const std::optional<int64_t> free_megabytes =
        FreeMegabytes(runtime::FilePath(platform::ApplicationsDir()));
    if (free_megabytes && *free_megabytes < needed) {
      why = "too little space for the delta: " + NoSpaceText(needed, *free_megabytes);
    }
  }
  if (!why.empty()) {
    if (!runtime::DeleteFile(path)) {
      LOG(WARNING) << "[auto_update] cannot remove the delta " << path.value();
    }
    FallBackToPackage(why);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    ready_delta_path_ = path.value();
  }
  PostStep(&AutoUpdater::DeliverPackageVerified);
}

void AutoUpdater::DeliverPackageVerified() {
  bool install_now = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    install_now = std::exchange(install_after_download_, false);
  }
  // The host asked to install before the full package replaced a delta that did not apply.
  if (install_now) {
    InstallVerified();
    return;
  }
  const UpdateInfo info = GetUpdateInfo();
  const bool delivered =
      CallDelegate([&info](AutoUpdateDelegate& delegate) { delegate.OnUpdateDownloaded(info); });
  if (delivered && info.strategy == kStrategySilenceInstall) PostToSequence(&AutoUpdater::Install);
}

void AutoUpdater::OnMd5Failed(const runtime::FilePath& path, int32_t code) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  reporter_.ReportCheckMd5End(false, code);
  if (state_ != EngineState::kVerifying) return;
  TransitionTo(EngineState::kIdle);
  if (code == ToCode(UpdaterError::kMd5Canceled)) return;
  DeleteAndDownloadAgain(path, code);
}

void AutoUpdater::DeleteAndDownloadAgain(const runtime::FilePath& path, int32_t code) {
  if (!runtime::DeleteFile(path)) {
    ReportError(code, UpdaterErrorText(code));
    return;
  }
  DownloadPackage();
}

// ---------------------------------------------------------------------------------------
// Install seam.

namespace {

// Hands an installation's outcome back to the engine. Runs on the installer's threads, so it
// only posts to the engine's sequence, which sends progress and the result on through the
// main-thread runner like every other callback.
class EngineInstallSink : public InstallSink {
 public:
  EngineInstallSink(std::shared_ptr<runtime::SequencedRunner> sequence,
                    runtime::WeakRef<AutoUpdater> engine, DeltaUse delta)
      : sequence_(std::move(sequence)), engine_(std::move(engine)), delta_(delta) {}

  void OnInstallProgress(int percent) override { Post(&AutoUpdater::PostInstallProgress, percent); }
  void OnInstallError(int code, const std::string& message) override {
    Post(static_cast<void (AutoUpdater::*)(int32_t, const std::string&)>(&AutoUpdater::ReportError),
         code, message);
  }
  void OnInstallEnd(bool success, int code, const std::string& message) override {
    Post(&AutoUpdater::ReportInstallEnd, success, code, message, delta_);
  }
  void OnInstallFinish(const std::string& installed_path) override {
    Post(&AutoUpdater::PostInstallFinish, installed_path);
  }

 private:
  template <typename Method, typename... Args>
  void Post(Method method, Args&&... args) {
    sequence_->PostTask(FETCHKIT_HERE,
                        runtime::BindWeak(engine_, method, std::forward<Args>(args)...));
  }

  const std::shared_ptr<runtime::SequencedRunner> sequence_;
  const runtime::WeakRef<AutoUpdater> engine_;
  const DeltaUse delta_;
};

}  // namespace

void AutoUpdater::Install() {
  reporter_.ReportInstallBegin();
  InstallVerified();
}

void AutoUpdater::InstallVerified() {
  const UpdateInfo info = GetUpdateInfo();
  std::string delta_path;
  {
    std::lock_guard<std::mutex> guard(lock_);
    delta_path = ready_delta_path_;
  }
  if (!delta_path.empty() && info.delta) {
    auto sink = std::make_shared<EngineInstallSink>(sequence_, GetWeakRef(), DeltaUseOf(info));
    const DeltaInstallOutcome outcome = DeltaPackageInstaller(platform::FileManager::Default())
                                            .Install(delta_path, info.install_dir, *sink);
    if (outcome.result != DeltaInstallOutcome::Result::kNotApplied) return;
    // The installed bundle is as it was; the full package replaces it instead.
    RefuseDelta(*info.delta, "not applied", outcome.reason);
    {
      std::lock_guard<std::mutex> guard(lock_);
      ready_delta_path_.clear();
      install_after_download_ = true;
    }
    if (!runtime::DeleteFile(runtime::FilePath(delta_path))) {
      LOG(WARNING) << "[auto_update] cannot remove the delta " << delta_path;
    }
    PostToSequence(&AutoUpdater::StartDownload);
    return;
  }
  InstallRequest request;
  request.package_path = PackagePath().value();
  request.url = info.url;
  request.install_dir = info.install_dir;
  request.silent_install = silent_install();
  app_shell::Install(request,
                     std::make_shared<EngineInstallSink>(sequence_, GetWeakRef(), DeltaUse{}));
}

void AutoUpdater::PostInstallProgress(int percent) {
  PostToDelegate([percent](AutoUpdateDelegate& delegate) { delegate.OnInstallProgress(percent); });
}

void AutoUpdater::PostInstallFinish(const std::string& installed_path) {
  PostToDelegate(
      [installed_path](AutoUpdateDelegate& delegate) { delegate.OnInstallFinish(installed_path); });
}

void AutoUpdater::ReportInstallEnd(bool success, int code, const std::string& message,
                                   DeltaUse delta) {
  reporter_.ReportInstallEnd(success, code, message, delta);
}

// ---------------------------------------------------------------------------------------
// Cancel and stop.

void AutoUpdater::CancelDownload() {
  // Stops what runs now at once; the sequence then lets the run go (OnCanceled).
  cancel_count_.fetch_add(1);
  digester_->Cancel();
  if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
    downloader->CancelTask(ActiveTransferUrl());
  }
  PostToSequence(&AutoUpdater::OnCanceled);
}

void AutoUpdater::OnCanceled() {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (IsDownloadState(state_)) {
    // Started from a request queued before the cancel, after the cancel above ran.
    digester_->Cancel();
    if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
      downloader->CancelTask(ActiveTransferUrl());
    }
  }
  TransitionTo(EngineState::kIdle);
}

void AutoUpdater::Stop() {
  CheckCompletion completion;
  {
    std::lock_guard<std::mutex> guard(lock_);
    completion = std::exchange(completion_, nullptr);
  }
  if (completion) completion(GetUpdateInfo());
  CancelDownload();
  PostToSequence(&AutoUpdater::CancelResourceDownloads);
}

void AutoUpdater::CancelResourceDownloads() {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader()) {
    for (const std::string& url : resource_urls_) downloader->CancelTask(url);
  }
}

// ---------------------------------------------------------------------------------------
// Resources, configuration and reads for the facade.

void AutoUpdater::DownloadResource(const std::string& url, bool to_temp_dir) {
  PostToSequence(&AutoUpdater::StartResourceDownload, url, to_temp_dir);
}

void AutoUpdater::StartResourceDownload(const std::string& url, bool to_temp_dir) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const runtime::FilePath folder = to_temp_dir ? runtime::GetTempDir() : CacheFolder();
  if (to_temp_dir) {
    if (!runtime::DirectoryExists(folder) && !runtime::CreateDirectory(folder)) {
      LOG(WARNING) << "[auto_update] cannot create the folder " << folder.value();
    }
  } else {
    app_shell::CreatePrivateCacheFolder(folder);
  }
  const runtime::FilePath path =
      folder.Append(ResourceFileName(url, UnnamedResource::kNameByDigest));
  // The transfer writes the file anew; an old one that cannot go shows up as its failure.
  if (!runtime::DeleteFile(path)) {
    LOG(WARNING) << "[auto_update] cannot remove the old resource " << path.value();
  }

  const std::shared_ptr<curl_httpclient::HttpDownLoader> downloader = Downloader();
  if (!downloader) return;
  resource_urls_.push_back(url);
  const runtime::WeakRef<AutoUpdater> weak = GetWeakRef();
  const std::shared_ptr<runtime::SequencedRunner> sequence = sequence_;
  auto result = [sequence, weak, url, path](DownloadResult code, const std::string& /*text*/) {
    sequence->PostTask(
        FETCHKIT_HERE,
        runtime::BindWeak(weak, &AutoUpdater::OnResourceDownloaded, url, path.value(),
                          code == curl_httpclient::kDownloadSucceeded));
  };
  if (!downloader->StartDownload(url, path, false, nullptr, result, std::string(),
                                 kResourceLowSpeedMillis)) {
    result(curl_httpclient::kDownloadFailed, kDownloadNotStartedText);
  }
}

void AutoUpdater::OnResourceDownloaded(const std::string& url, const std::string& path,
                                       bool success) {
  FK_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto pending = std::find(resource_urls_.begin(), resource_urls_.end(), url);
  if (pending != resource_urls_.end()) resource_urls_.erase(pending);
  PostToDelegate([url, path, success](AutoUpdateDelegate& delegate) {
    delegate.OnDownloadTaskFinish(url, path, success);
  });
}

void AutoUpdater::SetUpdateInfo(const UpdateInfo& info) {
  std::lock_guard<std::mutex> guard(lock_);
  // A delta verified for an earlier configuration must not be installed for this one.
  if (info != update_info_) {
    ready_delta_path_.clear();
    install_after_download_ = false;
  }
  update_info_ = info;
}

void AutoUpdater::SetLocalPackage(const std::string& path, bool first_flag, bool second_flag) {
  std::lock_guard<std::mutex> guard(lock_);
  local_package_ = LocalPackage{path, first_flag, second_flag, /*is_set=*/true};
}

UpdateInfo AutoUpdater::GetUpdateInfo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return update_info_;
}

std::string AutoUpdater::GetUpdateVersion() const {
  std::lock_guard<std::mutex> guard(lock_);
  return update_info_.version;
}

std::string AutoUpdater::GetUpdateExtension() const {
  std::lock_guard<std::mutex> guard(lock_);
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

void AutoUpdater::CleanUpCache() { RemoveCacheFolder(); }

void AutoUpdater::RemoveCacheFolder() const {
  const runtime::FilePath folder = CacheFolder();
  if (runtime::PathExists(folder) && !runtime::DeletePathRecursively(folder)) {
    LOG(WARNING) << "[auto_update] cannot remove the cache folder " << folder.value();
  }
}

}  // namespace app_shell
