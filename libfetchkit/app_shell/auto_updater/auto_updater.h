// The update engine: asks the settings server which package to install, decides whether an
// update is offered (and, when release keys are trusted, whether the answer is signed),
// downloads the package into its cache folder with retries, verifies its digests and reports
// every outcome to its delegate and to the stage reporter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app_shell/auto_updater/auto_update_reporter.h"
#include "app_shell/auto_updater/release_signature.h"
#include "app_shell/auto_updater/update_info.h"
#include "app_shell/auto_updater/updater_errors.h"
#include "curl_client/curl_failure.h"
#include "runtime/file_path.h"
#include "runtime/task/once_task.h"
#include "runtime/task/sequence_checker.h"
#include "runtime/task/sequence_timer.h"
#include "runtime/task/sequenced_runner.h"
#include "runtime/task/task_location.h"
#include "runtime/task/weak_ref.h"

namespace curl_httpclient {
class HttpDownLoader;
}  // namespace curl_httpclient

namespace app_shell {

class AutoUpdateDelegate;
class AutoUpdaterMainThreadRunner;
class PackageDigester;
class ShellConfig;
struct PackageDigests;

// Set while a configuration request, a package download or a digest check runs in any engine
// of the process (or waits for its retry); the run guard refuses a second run while it is set.
extern std::atomic<bool> kUpdaterRunning;

// What the engine needs to know about the installer, from the host's init record.
struct AutoUpdaterParams {
  std::string aid;
  std::string shell_version_code;
  std::string shell_did;
  std::string channel_id;
  std::string guid;
  std::string shell_application_name;
  std::string install_app_version;
  bool is_oversea = false;
  std::string custom_tag;
  bool silent_install = false;
  std::string language_and_region;  // Language and region codes joined by "_".
  std::string package_path;         // The disk image the installer was started from, or "".
  // A JSON object of extra settings-request pairs; empty through the library's facade.
  std::string extra_query_json;
};

// How the engine is wired to the rest of the library. The defaults are the production
// values; tests shorten the delays and point the engine at their own folders and services.
// Whatever is pointed at must outlive the engine.
struct AutoUpdaterOptions {
  using FreeSpaceQuery =
      std::function<std::optional<int64_t>(const runtime::FilePath& folder, std::string* error)>;

  // The wait before each settings retry.
  runtime::TimeDelta config_retry_delay = std::chrono::milliseconds(1500);
  // The wait before the first package retry; it doubles with each further retry, up to
  // kMaxDownloadRetryDelay. A server's Retry-After (up to 60 s) replaces it.
  runtime::TimeDelta download_retry_delay = std::chrono::seconds(3);
  // A package transfer below 30 bytes per second for this long counts as stalled.
  std::chrono::seconds low_speed_time = std::chrono::seconds(60);
  // Each retry delay is spread by +-50 % at random, so that installers that failed together
  // (a server outage) do not come back together. Tests turn it off or fix its sequence.
  bool retry_jitter = true;
  std::optional<uint32_t> jitter_seed;
  // Null: the process-wide configuration and stage reporter.
  ShellConfig* config = nullptr;
  AutoUpdateReporter* stage_reporter = nullptr;
  // Empty: the user's Application Support folder.
  runtime::FilePath app_data_dir;
  // Free megabytes for the folder the package goes to. Empty: the file system's answer.
  FreeSpaceQuery free_disk_space;
  // The engine's own sequence (timers and digest steps). Null: a user-visible sequence of
  // the process-wide pool, created with the engine.
  std::shared_ptr<runtime::SequencedRunner> sequence;
  // The public keys a release must be signed with. Empty: those of the build and of
  // FETCHKIT_RELEASE_KEYS, read at Init.
  std::optional<TrustedKeys> trusted_keys;
};

// The local package values a host may hand over; kept only.
struct LocalPackage {
  std::string path;
  bool first_flag = false;
  bool second_flag = false;
  bool is_set = false;
};

// Threads: the public methods may be called from any thread (the host's, or a task of the
// main-thread runner). The engine's state lives on its own sequence: host calls that change
// it, the settings answer (fetched on a detached thread per attempt), the download client's
// progress and results (reported on its threads), the timers and the MD5 steps all arrive
// there as posted tasks. Every delegate callback and the check completion go out through the
// main-thread runner given to Init. Queued work holds a weak reference and does nothing once
// the engine is gone.
//
// What must answer at once is published: IsInitialized, IsDownloading and the process-wide
// run guard kUpdaterRunning are atomics; the parameters, runner, download client,
// configuration, local package and pending completion sit behind one lock, written at Init /
// SetUpdateInfo / SetLocalPackage / CheckForDownloads and by the sequence.
//
// The sequence's states (EngineState) and what moves between them; every change goes
// through TransitionTo, the only writer of kUpdaterRunning and the downloading flag.
//
//   state                 run guard  downloading
//   kIdle                 -          -
//   kFetchingConfig       held       -
//   kWaitingConfigRetry   held       -
//   kPreparingDownload    held       -
//   kDownloading          held       yes
//   kWaitingDownloadRetry held       -
//   kVerifying            held       yes
//
//   from                  event                             to
//   kIdle                 check (guard free)                kFetchingConfig
//   kIdle                 download (guard free)             kPreparingDownload
//   kFetchingConfig       settings answer                   kIdle (then the decision)
//   kFetchingConfig       request failed, retries left      kWaitingConfigRetry
//   kFetchingConfig       request failed, none left, or     kIdle (error 2)
//                         failed for good
//   kWaitingConfigRetry   retry delay over                  kFetchingConfig
//   kPreparingDownload    package absent or resumable       kDownloading
//   kPreparingDownload    package present                   kVerifying
//   kPreparingDownload    no space or URL; a waiting timer  kIdle (the timer runs at once)
//   kDownloading          transfer done                     kVerifying
//   kDownloading          transfer failed, retries left     kWaitingDownloadRetry
//   kDownloading          transfer failed or cancelled      kIdle (error 5, or quiet)
//   kDownloading          no space, before or during        kIdle (error 6)
//   kWaitingDownloadRetry retry delay over                  kDownloading
//   kVerifying            digest computed or failed         kIdle (then compare, or fetch
//                                                           again through kPreparingDownload)
//   any                   CancelDownload / Stop             kIdle
//
// A cancel lets the run guard go but not a retry already waiting for its delay: when it falls
// due it takes the guard again (from kIdle) or reports error 1.
class AutoUpdater {
 public:
  // Run once with the configuration a check ended with (see CheckForDownloads).
  using CheckCompletion = std::function<void(const UpdateInfo& info)>;

  static constexpr int kMaxConfigRetries = 30;
  static constexpr int kMaxDownloadRetries = 3;
  // A package whose digest keeps disagreeing (a wrong or stale digest on the server) is
  // fetched again at most this many times in a row before the engine gives up with error 11.
  static constexpr int kMaxConsecutiveMd5Mismatches = 3;
  static constexpr long kConfigRequestTimeoutSeconds = 10;
  static constexpr std::chrono::seconds kMaxDownloadRetryDelay{30};
  static constexpr int64_t kResourceLowSpeedMillis = 100000000;

  // Needs the process-wide worker pool: the engine's sequence is created here.
  explicit AutoUpdater(AutoUpdaterOptions options = {});
  ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // Takes the installer's identity, writes it into the shell configuration, creates the
  // download client and sets up the stage reporter. Without a runner, `aid`, `shell_did` or
  // `shell_version_code` the engine stays uninitialised and reports error 0 (through the
  // runner, when there is one) now and at every later run.
  void Init(const AutoUpdaterParams& params, std::shared_ptr<AutoUpdaterMainThreadRunner> runner);

  // The receiver of every callback; null detaches. Returns only when no callback is being
  // delivered to the previous delegate (unless called from within one), so the caller may
  // free the previous delegate afterwards.
  void SetDelegate(AutoUpdateDelegate* delegate);

  // Asks the settings server for the update configuration (with up to 30 retries about
  // 1.5 s apart; none after a failure that would repeat itself) and decides whether an update is
  // offered: OnCheckingForUpdate, then OnUpdateAvailable or OnUpdateNotAvailable, or OnError.
  // With trusted release keys an offered update whose answer fails them ends with OnError
  // (30 to 33) instead, and the configuration is cleared.
  // `completion` (may be empty) replaces an earlier one and runs once, when the decision is made or
  // at Stop().
  void CheckForDownloads(CheckCompletion completion);

  // Brings the package of the current configuration into the cache folder and verifies it
  // (MD5; SHA-256 when the configuration names it; with trusted keys also its signature
  // first and the length): OnDownloadProgress..., then OnUpdateDownloaded or OnError.
  //
  // When the configuration offers a delta from the installed version (delta_choice.h), the
  // delta is brought and verified (MD5, SHA-256, length) instead, with the same progress,
  // resume and retries. A delta that fails for good, does not match its digests or does not
  // fit the free space gives way to the full package, with one log line saying why.
  void Download();

  // Installs the verified package through the package installer (auto_updater_mac.h):
  // OnInstallProgress..., then OnInstallFinish, or OnError. Disk images are installed on the
  // utility queue; zip packages and deltas on the calling thread. A delta that does not
  // apply to the installed bundle (a file the user changed, a failed patch) leaves it as it
  // was: the full package is then downloaded (OnDownloadProgress from 0) and installed
  // without another OnUpdateDownloaded.
  void Install();

  // Stops the running transfer or MD5 check. A retry already waiting for its delay still
  // runs.
  void CancelDownload();

  // Runs a pending check completion, cancels as CancelDownload does and cancels every
  // resource download.
  void Stop();

  // Posts OnError(code, text) through the main-thread runner; nothing without a runner.
  void ReportError(int32_t code, const std::string& text);
  void ReportError(UpdaterError error);

  // Downloads `url` into the user's temporary folder (`to_temp_dir`) or the cache folder,
  // under the URL's last path segment without its query, and reports
  // OnDownloadTaskFinish(url, path, success).
  void DownloadResource(const std::string& url, bool to_temp_dir);

  // Replaces the current configuration, as a fetched one would. With trusted keys Download()
  // uses it only when it is signed like a settings answer.
  void SetUpdateInfo(const UpdateInfo& info);
  void SetLocalPackage(const std::string& path, bool first_flag, bool second_flag);

  bool IsInitialized() const { return initialized_.load(); }
  // True while a package transfer or its MD5 check runs; false as soon as CancelDownload()
  // has returned, before the sequence has caught up with the cancel.
  bool IsDownloading() const { return downloading_run_.load() == cancel_count_.load() + 1; }
  UpdateInfo GetUpdateInfo() const;
  std::string GetUpdateVersion() const;
  std::string GetUpdateExtension() const;
  LocalPackage GetLocalPackage() const;
  bool silent_install() const;

  // "app_shell_cache_" + aid in the Application Support folder, and the package file in it.
  runtime::FilePath CacheFolder() const;
  runtime::FilePath PackagePath() const;
  // Deletes the cache folder with everything in it.
  void CleanUpCache();

  // Progress and result callbacks of an install, posted through the main-thread runner, and
  // the end of its stage for the stage reporter.
  void PostInstallProgress(int percent);
  void PostInstallFinish(const std::string& installed_path);
  void ReportInstallEnd(bool success, int code, const std::string& message, DeltaUse delta = {});

  runtime::WeakRef<AutoUpdater> GetWeakRef() const { return weak_factory_.GetWeakRef(); }

 private:
  // Deletes the cache folder, logging a folder that cannot go.
  void RemoveCacheFolder() const;

  // Free megabytes where the package goes; nullopt (logged) when the query fails.
  std::optional<int64_t> FreeMegabytes(const runtime::FilePath& folder) const;
  // Megabytes an update needs: the `remaining_bytes` of the download (-1: unknown), the bundle
  // unpacked from the package of `package_bytes` (-1: unknown) and the minDiskSpace margin.
  int64_t NeededMegabytes(int64_t remaining_bytes, int64_t package_bytes) const;
  // The text of error 6 when NeededMegabytes does not fit into the free space; nullopt when it
  // fits or the free space is unknown.
  std::optional<std::string> LackOfSpace(int64_t remaining_bytes, int64_t package_bytes) const;
  // Whether `info` may be used under the trusted keys (always, without keys); the error it
  // is refused with otherwise.
  std::optional<UpdaterError> RefuseRelease(const UpdateInfo& info) const;

  // `base` spread by +-50 % unless jitter is off.
  runtime::TimeDelta Jittered(runtime::TimeDelta base);

  enum class EngineState {
    kIdle,
    kFetchingConfig,
    kWaitingConfigRetry,
    kPreparingDownload,
    kDownloading,
    kWaitingDownloadRetry,
    kVerifying,
  };
  static bool HoldsRunGuard(EngineState state) { return state != EngineState::kIdle; }
  static bool IsDownloadState(EngineState state) {
    return state == EngineState::kDownloading || state == EngineState::kVerifying;
  }

  // The one place the state changes. Entering a state that holds the run guard from one that
  // does not takes the guard, unless another run holds it: then nothing changes and the
  // result is false. Leaving the guarded states lets the guard go.
  bool TransitionTo(EngineState next);
  // Takes the run from kIdle into `next`, or reports error 0 (not initialised) or 1 (another
  // run holds the guard) and returns false.
  bool ClaimRun(EngineState next);

  AutoUpdaterParams Params() const;
  std::shared_ptr<AutoUpdaterMainThreadRunner> Runner() const;
  std::shared_ptr<curl_httpclient::HttpDownLoader> Downloader() const;

  // Posts `method(args...)` to the engine's sequence, bound to a weak reference.
  template <typename Method, typename... Args>
  void PostToSequence(Method method, Args&&... args) const {
    sequence_->PostTask(FETCHKIT_HERE,
                        runtime::BindWeak(GetWeakRef(), method, std::forward<Args>(args)...));
  }
  // Main-thread runner helpers. PostStep binds `method` and `args` to a weak reference.
  void PostToRunner(runtime::OnceTask task) const;
  template <typename Method, typename... Args>
  void PostStep(Method method, Args&&... args) const {
    PostToRunner(runtime::BindWeak(GetWeakRef(), method, std::forward<Args>(args)...));
  }
  // Posts a call of `call(delegate)`, made when it runs and a delegate is set.
  void PostToDelegate(std::function<void(AutoUpdateDelegate&)> call) const;
  // Calls `call(delegate)` now, on the runner. False when no delegate is set.
  bool CallDelegate(const std::function<void(AutoUpdateDelegate&)>& call);

  // The one-shot timer shared by the retries and the silent-download delay.
  void StartTimer(const runtime::TaskLocation& location, runtime::TimeDelta delay,
                  runtime::OnceTask task);
  void RunTimerTask();
  // The task of the armed timer, disarming it; empty when the timer is not armed.
  runtime::OnceTask TakeArmedTimerTask();

  // Settings request and decision.
  void StartCheck(CheckCompletion completion);
  void FetchUpdateInfo(bool is_retry);
  static void RunConfigAttempt(std::shared_ptr<runtime::SequencedRunner> sequence,
                               runtime::WeakRef<AutoUpdater> engine, std::string url,
                               bool is_retry);
  void OnConfigAttemptDone(const std::string& url, bool is_retry, int result,
                           const std::string& response,
                           const curl_httpclient::TransferFailure& failure);
  void RetryGetUpdateInfo();
  void ConfigRetryDue();
  void DecideOnUpdate(UpdateInfo info);
  // On the runner.
  void RunCheckCompletion(const UpdateInfo& info);
  void OfferUpdate(const UpdateInfo& info);
  void StartSilentDownloadTimer(const UpdateInfo& info);

  // Package download.
  void StartDownload();
  void DownloadPackage();
  // What the next download brings: the package, or a delta that fits (logging, once, why an
  // offered delta does not).
  struct Transfer {
    std::string url;
    runtime::FilePath path;
    std::optional<DeltaEntry> delta;
  };
  Transfer ChooseTransfer(const UpdateInfo& info, const runtime::FilePath& folder);
  // Gives up the delta of the current configuration for the rest of the run, logs why and
  // downloads the full package. The sequence must be idle.
  void FallBackToPackage(const std::string& why);
  bool DeltaRefused(const DeltaEntry& delta) const;
  // Logs why the delta is left ("not used" / "not applied") and keeps it from being chosen
  // again for this answer.
  void RefuseDelta(const DeltaEntry& delta, std::string_view what, const std::string& why);
  // What the end events say about the current transfer.
  DeltaUse TransferDeltaUse() const;
  static DeltaUse DeltaUseOf(const UpdateInfo& info);
  // The address of the running (or last) transfer, for a cancel.
  std::string ActiveTransferUrl() const;
  // `known_total`: the package's length when known before the transfer, else -1 (then the
  // space is checked again once the transfer announces it).
  void StartPackageDownload(const runtime::FilePath& path, bool resume, bool is_retry,
                            int64_t known_total);
  void OnPackageProgress(uint64_t total, uint64_t done);
  // `cancels_at_start` is the cancel count when the transfer started (see cancel_count_).
  void OnPackageResult(const std::string& url, const runtime::FilePath& path, bool is_retry,
                       uint64_t cancels_at_start, bool success, bool canceled,
                       const std::string& text, const curl_httpclient::TransferFailure& failure);
  void RetryDownload(const runtime::FilePath& path, int retry_after_seconds);
  void RetryDownloadStep(const runtime::FilePath& path);

  // Package digests: MD5, SHA-256 and the length from one read of the file.
  void CheckPackageMd5();
  void OnDigestsComputed(const runtime::FilePath& path, const UpdateInfo& expected,
                         const PackageDigests& digests);
  void OnMd5Failed(const runtime::FilePath& path, int32_t code);
  void CompareDigests(const runtime::FilePath& path, const UpdateInfo& expected,
                      const PackageDigests& digests);
  void CompareDeltaDigests(const runtime::FilePath& path, const DeltaEntry& expected,
                           const PackageDigests& digests);
  // On the runner.
  void DeliverPackageVerified();
  void DeleteAndDownloadAgain(const runtime::FilePath& path, int32_t code);

  // Installs what the last download verified; Install() without its begin mark.
  void InstallVerified();

  // Cancel and resources.
  void OnCanceled();
  void CancelResourceDownloads();
  void StartResourceDownload(const std::string& url, bool to_temp_dir);
  void OnResourceDownloaded(const std::string& url, const std::string& path, bool success);

  const AutoUpdaterOptions options_;
  ShellConfig& config_;
  AutoUpdateReporter& reporter_;

  // Guards the published fields below it.
  mutable std::mutex lock_;
  AutoUpdaterParams params_;
  std::shared_ptr<AutoUpdaterMainThreadRunner> runner_;
  std::shared_ptr<curl_httpclient::HttpDownLoader> downloader_;
  CheckCompletion completion_;
  LocalPackage local_package_;
  UpdateInfo update_info_;
  TrustedKeys trusted_keys_;
  // The address of the running (or last) package or delta transfer.
  std::string transfer_url_;
  // The verified delta Install() applies; empty when the package is to be installed.
  std::string ready_delta_path_;
  // The SHA-256 of a delta given up for the full package in this run.
  std::string refused_delta_;
  // Install() was asked for while the full package replacing a delta was still to come: it
  // is installed once verified, without another OnUpdateDownloaded.
  bool install_after_download_ = false;

  std::atomic<bool> initialized_{false};
  // Raised by every CancelDownload(). A transfer that ended just before a cancel reached it
  // still reports success; its result step compares the count to stay quiet instead of
  // verifying a download the host has already given up.
  std::atomic<uint64_t> cancel_count_{0};
  // While downloading or verifying: the cancel count when the download began, plus one;
  // otherwise 0. A cancel makes it stale at once (see IsDownloading).
  std::atomic<uint64_t> downloading_run_{0};

  // Held while a callback is delivered, so SetDelegate() can wait for it. Recursive: a
  // delegate may call back into the engine from within a callback.
  std::recursive_mutex delegate_lock_;
  AutoUpdateDelegate* delegate_ = nullptr;  // Guarded by delegate_lock_.

  const std::shared_ptr<runtime::SequencedRunner> sequence_;
  const std::shared_ptr<PackageDigester> digester_;

  // Owned by the sequence.
  FK_SEQUENCE_CHECKER(sequence_checker_);
  EngineState state_ = EngineState::kIdle;
  int32_t download_retry_count_ = 0;
  int32_t config_retry_count_ = 0;
  int32_t md5_mismatch_count_ = 0;
  int32_t last_percent_ = 0;
  // Of the running package transfer: whether its length was unknown when it started and the
  // space still needs checking against the length it announces; the length it announced;
  // the error-6 text when it was stopped for lack of space.
  bool space_check_pending_ = false;
  int64_t package_total_ = -1;
  std::string space_abort_text_;
  Transfer transfer_;  // Of the running or last download.
  std::mt19937 random_;
  std::vector<std::string> resource_urls_;  // Resource downloads not yet finished.
  runtime::OnceTask timer_task_;            // The armed timer's work.
  runtime::SequenceTimer timer_;

  runtime::WeakRefFactory<AutoUpdater> weak_factory_{this};  // Last member.
};

// The analytics custom params carried by a custom tag: its "-"-separated non-empty tokens
// taken as key, value, key, value...; a last unpaired token is dropped and a repeated key
// keeps its later value. "a-1-b-2-c" gives {a: 1, b: 2}.
std::map<std::string, std::string> CustomTagParams(std::string_view custom_tag);

}  // namespace app_shell
