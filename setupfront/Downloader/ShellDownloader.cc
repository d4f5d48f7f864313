/*
 * Bridges the installer window and the loaded download library. The constructor gathers a GUID, a
 * shell id derived from it and the user's locale, initializes the library's downloader and
 * registers itself as the downloader's delegate. Library callbacks are relayed to whichever
 * DownloaderAppDelegate is set. The first update-check outcome (available, not available, or the
 * local fallback) runs OnFinishCheckUpdate once; that step reads the version and extension texts,
 * sets up the reporter, starts banner downloads and queues the keychain tasks. Finished banner
 * downloads are counted under banner_lock_ until the whole list can go to the delegate. Analytics
 * events are serialized and sent under reporter_lock_, which Uninit also takes before destroying
 * the reporter.
 */
#include "ShellDownloader.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

#include "DeploymentSettings.h"
#include "GuiThread.h"
#include "InstallerEvents.h"
#include "InstallerImage.h"
#include "InstallerKeychain.h"
#include "LocalizedStrings.h"
#include "UxLog.h"
#include "platform/dispatch.h"
#include "platform/paths.h"

// The channel found in the bundle's "channel_name" attribute, read once and then reused.
struct TicketChannel {
  // Guards value, which the keychain task reads and fills on the utility queue.
  std::mutex lock;
  // Stays empty when the bundle read gives an empty text, so no channel is saved.
  std::optional<QString> value;
};

namespace {

// The installer's built-in identity towards the settings server and the analytics service.
constexpr char g_channel_id[] = "tarnwickpro_0";
// Sent as the downloader's aid and again as its settings app id, and given to the reporter as
// well.
constexpr char g_aid[] = "572943";
constexpr char g_str_config_key[] = "installer_downloader_config";
constexpr char g_str_setting_url[] = "";  // Empty: the library's settings server.
constexpr char g_str_custom_tag[] = "";
constexpr char g_rom_version[] = "1.0.0";
constexpr char g_shell_application_name[] = "InstallerDownloader";
constexpr char g_shell_version_code[] = "0.0.0";

// What the registration of this installer's device is filed under.
constexpr uint64_t kRegisterAid = 359289;
// Used only by RegisterDevice, together with kRegisterAid.
constexpr char kRegisterDisplayName[] = "quorlen";

constexpr char kFallbackText[] = "tarnwick installer";
// Extension carried by the fallback update record: it holds no banner_res and sets
// show_multi_lang_box to 1.
constexpr char kFallbackExtension[] =
    "{\"registersdk_info\": {\"channel\": \"\"}, \"downloader_config\": {\"show_multi_lang_box\": "
    "1}}";

// Starting sizes of the buffers the library copies its texts into.
constexpr size_t kGuidBufferSize = 1000;
// These sizes only set the first attempt; CopyText doubles them whenever a text fills its buffer.
constexpr size_t kVersionBufferSize = 50;
constexpr size_t kExtensionBufferSize = 2000;
// Beyond this an extension text is not a configuration but a fault.
constexpr size_t kMaxTextSize = size_t{16} << 20;

void Log(const QString& line) { UxLog(QStringLiteral("[downloader] ") + line); }

// A text the library copies into a caller buffer without a terminator and without telling its
// length: the buffer grows until the text leaves at least one zero byte at its end, so a long
// extension is never cut short.
template <typename CopyFn>
std::string CopyText(size_t initial_size, CopyFn copy) {
  // Example: with 50 bytes the library is offered 49; a 49-byte version fills them, so text.size()
  // equals 49 and the loop retries with 100 bytes, returning once a zero byte is left over. Once
  // the buffer reaches 16 MiB or more, the text is returned as it stands.
  for (size_t size = initial_size;; size *= 2) {
    std::vector<char> buffer(size, '\0');
    // Only size - 1 bytes are offered, so the zero-filled last byte still ends the string when the
    // library fills everything it is offered.
    copy(buffer.data(), static_cast<int>(size - 1));
    std::string text(buffer.data());
    if (text.size() < size - 1 || size >= kMaxTextSize) return text;
  }
}

// The user's locale as language code, "_", region code ("en_US").
QString LanguageAndRegion() {
  // Languages from the environment take precedence over the system locale, and the first preferred
  // one decides.
  const QStringList preferred = LocalizedStrings::PreferredLanguagesFromEnvironment();
  const QLocale locale = preferred.isEmpty() ? QLocale::system() : QLocale(preferred.first());
  // Example: a preferred "en-US" gives English and the United States, so the result is "en_US".
  return QLocale::languageToCode(locale.language()) + QLatin1Char('_') +
         QLocale::territoryToCode(locale.territory());
}

// The integer a configuration value stands for, however the server wrote it.
int IntegerValue(const QJsonValue& value) {
  // Booleans give 1 or 0 and numbers are truncated toward zero (2.9 gives 2). Strings are trimmed
  // and then parsed, and unparsable text gives 0. Null, arrays and objects also give 0.
  if (value.isBool()) return value.toBool() ? 1 : 0;
  if (value.isDouble()) return static_cast<int>(value.toDouble());
  if (value.isString()) return value.toString().trimmed().toInt();
  return 0;
}

bool IsBannerFile(const QString& url) {
  // Only the URL's path is examined, so "a.png?v=2" still counts as png. The comparison is
  // case-sensitive, so a "PNG" suffix is not a banner.
  const QString suffix = QFileInfo(QUrl(url).path()).suffix();
  return suffix == QLatin1String("png") || suffix == QLatin1String("mp4");
}

void ActivateApplication() {
  // Each visible top-level window is raised and activated; hidden ones are skipped.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}

}  // namespace

ShellDownloader::ShellDownloader()
    : library_(FetchkitLibrary::LoadOrExit(platform::LibraryFileName("libfetchkit.dylib"))),
      ticket_channel_(std::make_shared<TicketChannel>()) {
  // Without an application object, gui_tasks_ stays null and OnInstallFinish skips bringing
  // windows forward.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    gui_tasks_ = std::make_unique<GuiTaskQueue>(app);
  }
  downloader_ = library_.create_downloader();
  // With no create_reporter, reporter_ stays null, and every Report and InitReporter call then
  // does nothing.
  if (library_.create_reporter != nullptr) reporter_ = library_.create_reporter();

  // The GUID comes first because the shell id is computed from it, and both go into the init info.
  guid_ = CopyText(kGuidBufferSize,
                   [this](char* buffer, int size) { downloader_->GetGuid(buffer, size); });
  const uint32_t did = downloader_->ComputeShellDid(guid_.c_str());
  Log(QStringLiteral("app shell %1").arg(did));
  // Kept as a member because info.shell_did points into it and the reporter later reuses it.
  shell_did_ = std::to_string(did);
  current_language_and_region_ = LanguageAndRegion();

  // These locals must live until Init returns, because Init receives c_str pointers into them.
  const std::string language_and_region = current_language_and_region_.toStdString();
  // The disk image path goes to Init as the package path, and InitReporter later sends it as the
  // web info.
  const std::string package_path = installer_image::GetDMGFullPath().toStdString();
  downloader::ShellDownloaderInitInfo info{};
  info.aid = g_aid;
  info.shell_version_code = g_shell_version_code;
  info.shell_did = shell_did_.c_str();
  info.channel_id = g_channel_id;
  info.guid = guid_.c_str();
  info.shell_application_name = g_shell_application_name;
  info.install_app_version = nullptr;
  info.config_key = g_str_config_key;
  info.config_key_oversea = nullptr;
  info.is_oversea = false;
  info.setting_url = g_str_setting_url;
  info.setting_url_oversea = nullptr;
  info.custom_tag = g_str_custom_tag;
  info.setting_app_id = g_aid;
  info.silent_install = true;
  info.enable_log = false;
  info.language_and_region = language_and_region.c_str();
  info.package_path = package_path.c_str();
  downloader_->Init(&info);
  downloader_->SetDelegate(this);
  // The attempt callback is optional; when it exists, it reaches OnSettingsAttempt with this
  // bridge as its context.
  if (library_.set_attempt_callback != nullptr) {
    library_.set_attempt_callback(downloader_, &ShellDownloader::OnSettingsAttempt, this);
  }
}

ShellDownloader::~ShellDownloader() {
  Log(QStringLiteral("downloader uninit"));
  Uninit();
}

void ShellDownloader::SetAppDelegate(DownloaderAppDelegate* delegate) {
  // Atomic because every delegate callback loads it on a library thread while the window may be
  // setting it.
  app_delegate_.store(delegate);
}

// This and the forwarding calls below do nothing once Uninit has cleared downloader_.
void ShellDownloader::CheckForDownloads() {
  if (downloader_ != nullptr) downloader_->CheckForDownloads();
}

void ShellDownloader::Download() {
  Log(QStringLiteral("Download."));
  if (downloader_ != nullptr) downloader_->Download();
}

void ShellDownloader::Install() {
  if (downloader_ != nullptr) downloader_->Install();
}

void ShellDownloader::CancelDownload() {
  if (downloader_ != nullptr) downloader_->CancelDownload();
}

bool ShellDownloader::IsDownloading() {
  return downloader_ != nullptr && downloader_->IsDownloading();
}

bool ShellDownloader::LaunchInstalledApp() {
  return downloader_ != nullptr && downloader_->LaunchInstalledApp();
}

void ShellDownloader::CleanUpCache() {
  if (downloader_ != nullptr) downloader_->CleanUpCache();
}

void ShellDownloader::Uninit() {
  // Safe to call twice (explicitly, then from the destructor): everything destroyed is
  // forgotten.
  {
    // The reporter is destroyed first and under its lock, so a concurrent Report or InitReporter
    // sees either the live reporter or null.
    std::lock_guard<std::mutex> guard(reporter_lock_);
    if (reporter_ != nullptr && library_.destroy_reporter != nullptr) {
      library_.destroy_reporter(reporter_);
    }
    reporter_ = nullptr;
  }
  if (downloader_ == nullptr) return;
  downloader_->Uninit();
  // No callback arrives any more, so nothing else reads the pointer from here on.
  if (library_.destroy_downloader != nullptr) library_.destroy_downloader(downloader_);
  downloader_ = nullptr;
}

bool ShellDownloader::GetShowMultiLangBox() const { return show_multi_lang_box_.load(); }

// This is the version of the bundled package, not of whatever the settings server offers.
QString ShellDownloader::GetLocalSettingVersion() const {
  return QString::fromStdString(deployment::LocalPackageVersion());
}

void ShellDownloader::SetLocalDownloadConfig() {
  // Without a downloader, nothing is stored and OnFinishCheckUpdate does not run either.
  if (downloader_ == nullptr) return;
  // These strings must outlive SetSignedUpdateInfo, which receives c_str pointers into them.
  const std::string version = deployment::LocalPackageVersion();
  const std::string url = deployment::LocalPackageUrl();
  const std::string md5 = deployment::LocalPackageMd5();
  const downloader::UpdateInfoRecord record{/*enable=*/1,
                                            /*version=*/version.c_str(),
                                            /*title=*/kFallbackText,
                                            /*note=*/kFallbackText,
                                            /*strategy=*/"manual",
                                            /*url=*/url.c_str(),
                                            /*md5=*/md5.c_str(),
                                            /*type=*/"override",
                                            /*quiet=*/1,
                                            /*force_run=*/0,
                                            /*update_install_id=*/0,
                                            /*delay_download_ms=*/0,
                                            /*prompt_type=*/"",
                                            /*extension=*/kFallbackExtension,
                                            /*install_dir=*/"",
                                            /*enable_resume=*/1,
                                            /*elevated=*/0,
                                            /*custom_tag=*/""};
  // Handed over as a settings answer would carry them, so a library that trusts release keys
  // takes the fallback only when it is signed too.
  const std::optional<std::string> sha256 = deployment::LocalPackageSha256();
  const std::optional<std::string> signature = deployment::LocalPackageSignature();
  // A missing hash or signature becomes a null pointer; a missing size or expiry becomes -1.
  const downloader::ReleaseInfoRecord release{
      /*sha256=*/sha256 ? sha256->c_str() : nullptr,
      /*size=*/deployment::LocalPackageSize().value_or(-1),
      /*expires=*/deployment::LocalPackageExpires().value_or(-1),
      /*signature=*/signature ? signature->c_str() : nullptr};
  downloader_->SetSignedUpdateInfo(&record, &release);
  // Runs the same post-check step a settings answer would, so banners, the reporter and the
  // keychain tasks still start. It does nothing without an app delegate or once it has already
  // run.
  OnFinishCheckUpdate();
}

// The info map is ignored; only the version and the deployment URLs go into the request.
bool ShellDownloader::RegisterDevice(const QVariantMap& /*info*/, const QString& version) {
  if (downloader_ == nullptr) return false;
  const std::string app_version = version.toStdString();
  const std::string registry_url = deployment::RegistrationUrl();
  const std::string active_url = deployment::ActivationUrl();
  // Package, language and region are sent empty, and the channel is the installer's built-in one.
  const downloader::DeviceRegisterParams params{
      kRegisterAid,      kRegisterDisplayName, app_version.c_str(), g_channel_id,
      /*package=*/"",
      /*language=*/"",
      /*app_region=*/"", registry_url.c_str(), active_url.c_str(),
      /*reserved=*/""};
  Log(QString::fromLatin1(g_channel_id));
  return downloader_->RegisterDevice(&params);
}

// Installer events.

void ShellDownloader::ReportInstallTime(int seconds) {
  // Install time always yields an event, so unlike the other reports there is no unknown-case
  // branch.
  const installer_events::Event event = installer_events::InstallTime(seconds);
  Report(event.name, event.params);
}

void ShellDownloader::ReportPopInstalledWindow(PopInstalledWindowAction action) {
  // An action that yields no event is only logged.
  if (auto event = installer_events::PopInstalledWindow(action)) {
    Report(event->name, event->params);
  } else {
    Log(QStringLiteral("unknown installed-window action %1 not reported").arg(action));
  }
}

void ShellDownloader::ReportInstallsStatus(DownloaderStatus status, int time, int error_code,
                                           const QString& reason) {
  if (auto event = installer_events::InstallsStatus(status, time, error_code, reason)) {
    Report(event->name, event->params);
  } else {
    Log(QStringLiteral("unknown install status %1 not reported").arg(status));
  }
}

void ShellDownloader::ReportPopCancelWindow(PopuCancelWindowpAction action, int time,
                                            int progress) {
  if (auto event = installer_events::PopCancelWindow(action, time, progress)) {
    Report(event->name, event->params);
  } else {
    Log(QStringLiteral("unknown cancel-window action %1 not reported").arg(action));
  }
}

void ShellDownloader::ReportClickLanguageSpecific(const QString& language, long rank) {
  const installer_events::Event click = installer_events::ClickLanguageSpecific(language);
  Report(click.name, click.params);
  // A language click sends two events: the click itself, and a selection from the current locale
  // to the chosen language with its rank.
  const installer_events::Event select =
      installer_events::SelectLanguage(current_language_and_region_, language, rank);
  Report(select.name, select.params);
}

void ShellDownloader::ReporLanguageSettingsPopupAction(MultiLangBoxAction action,
                                                       const QString& language, bool is_default,
                                                       long rank) {
  if (auto event = installer_events::LanguageSettingsPopupAction(
          action, current_language_and_region_, language, is_default, rank)) {
    Report(event->name, event->params);
  } else {
    Log(QStringLiteral("unknown language-box action %1 not reported").arg(action));
  }
}

void ShellDownloader::Report(const char* event, const QJsonObject& params) {
  const QByteArray text = installer_events::Serialize(params);
  // An empty serialization is dropped rather than sent.
  if (text.isEmpty()) return;
  // The lock is held across the call, so Uninit cannot destroy the reporter in the middle of a
  // report.
  std::lock_guard<std::mutex> guard(reporter_lock_);
  if (reporter_ != nullptr) reporter_->Report(event, text.constData(), 0);
}

// downloader::IShellDownloaderDelegate

void ShellDownloader::OnError(int code, const char* message) {
  // A null message becomes empty text.
  const QString text = QString::fromUtf8(message != nullptr ? message : "");
  Log(QStringLiteral("downloader delegate error: %1 %2").arg(code).arg(text));
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) delegate->OnError(code, text);
}

void ShellDownloader::OnCheckingForUpdate() { Log(QStringLiteral("OnCheckingForUpdate!")); }

// static
void ShellDownloader::OnSettingsAttempt(void* context, int attempt, int max_attempts) {
  // context is the this pointer that the constructor handed to set_attempt_callback.
  auto* self = static_cast<ShellDownloader*>(context);
  Log(QStringLiteral("settings attempt %1 of %2").arg(attempt).arg(max_attempts));
  if (DownloaderAppDelegate* delegate = self->app_delegate_.load()) {
    delegate->OnSettingsAttempt(attempt, max_attempts);
  }
}

void ShellDownloader::OnDownloadProgress(int percent, int64_t total_bytes, int64_t done_bytes) {
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) {
    delegate->updateDownloadProgress(percent, total_bytes, done_bytes);
  }
}

void ShellDownloader::OnUpdateDownloaded() {
  Log(QStringLiteral("OnUpdateDownloaded!!!!!!!!!!!"));
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) delegate->OnUpdateDownloaded();
}

void ShellDownloader::OnUpdateAvailable() {
  Log(QStringLiteral("OnUpdateAvailable!"));
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) {
    // The version is read only when there is a delegate to receive it.
    const QString version =
        QString::fromStdString(CopyText(kVersionBufferSize, [this](char* buffer, int size) {
          downloader_->GetUpdateVersion(buffer, size);
        }));
    delegate->OnUpdateAvailable(version);
    Log(UxLogFormat(QStringLiteral("version:%@"), version));
  }
  // Also runs without a delegate; OnFinishCheckUpdate then returns at once, which leaves its
  // single run for a later callback.
  OnFinishCheckUpdate();
}

void ShellDownloader::OnUpdateNotAvailable() {
  Log(QStringLiteral("OnUpdateNotAvailable!"));
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) delegate->OnUpdateNotAvailable();
  OnFinishCheckUpdate();
}

void ShellDownloader::OnInstallProgress(int percent) {
  Log(QStringLiteral("OnInstallProgress!，%1").arg(percent));
  if (DownloaderAppDelegate* delegate = app_delegate_.load()) delegate->OnInstallProgress(percent);
}

void ShellDownloader::OnInstallFinish(const char* installed_path) {
  const QString path = QString::fromUtf8(installed_path != nullptr ? installed_path : "");
  Log(QStringLiteral("OnInstallFinish!, %1").arg(path));
  DownloaderAppDelegate* delegate = app_delegate_.load();
  if (delegate == nullptr) return;
  // The user should see the installer again now that the copy is done, even if they switched
  // to another application meanwhile.
  if (gui_tasks_) gui_tasks_->post(&ActivateApplication);
  delegate->OnInstallFinish(path);
  // The cache is cleaned only after the installed path has been handed to the delegate.
  downloader_->CleanUpCache();
}

void ShellDownloader::OnDownloadTaskFinish(bool success, const char* url, const char* local_path) {
  // Failed downloads are neither counted nor recorded, so the list is reported only when every
  // banner download succeeded.
  if (!success) return;
  const QString finished_url = QString::fromUtf8(url != nullptr ? url : "");
  const QString path = QString::fromUtf8(local_path != nullptr ? local_path : "");
  std::optional<UxBannerResList> ready;
  {
    std::lock_guard<std::mutex> guard(banner_lock_);
    // Counted once per finished download; a URL listed twice is downloaded twice, and every item
    // with that URL takes the latest path.
    ++finished_count_;
    for (UxBannerResItem& item : banner_list_) {
      if (item.url == finished_url) item.path = path;
    }
    // Example: with three banners, the third successful finish brings the count to 3 and copies
    // the list, which is handed over outside the lock.
    if (finished_count_ == banner_list_.size()) ready = banner_list_;
  }
  DownloaderAppDelegate* delegate = app_delegate_.load();
  // The delegate runs after banner_lock_ has been released.
  if (delegate != nullptr && ready) delegate->OnBannerResReady(*ready);
}

void ShellDownloader::OnDeviceRegisterResult(bool success, uint64_t did, uint64_t iid) {
  Log(QStringLiteral("DeviceRegisterResult: %1, %2").arg(success ? 1 : 0).arg(did));
  // The registered ids replace the reporter setup made after the update check: iid becomes the
  // install id and did becomes the guid.
  InitReporter(std::to_string(iid), std::to_string(did));
}

// Internal steps.

void ShellDownloader::OnFinishCheckUpdate() {
  // The delegate check comes before the exchange, so a call made while no delegate is set does not
  // use up the single run.
  if (app_delegate_.load() == nullptr) return;
  // The exchange lets the rest run at most once, even when several callbacks arrive together.
  if (init_after_check_update_.exchange(true)) return;

  {
    const std::string version = CopyText(kExtensionBufferSize, [this](char* buffer, int size) {
      downloader_->GetUpdateVersion(buffer, size);
    });
    std::lock_guard<std::mutex> guard(state_lock_);
    // Stored under state_lock_ because AppVersion reads it for InitReporter.
    app_version_ = version;
  }
  const std::string extension = CopyText(kExtensionBufferSize, [this](char* buffer, int size) {
    downloader_->GetUpdateExtension(buffer, size);
  });

  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(extension), &error);
  // On a parse error only the log is written: there is no reporter setup, no banners and no
  // multi-language flag, but the keychain tasks are still queued.
  if (error.error != QJsonParseError::NoError) {
    Log(UxLogFormat(QStringLiteral("json parse error：%@"), error.errorString()));
  } else {
    Log(QStringLiteral("DeviceRegisterResult: %1").arg(QString::fromStdString(shell_did_)));
    // The shell id is passed as both install id and guid; OnDeviceRegisterResult later sets the
    // reporter up with the registered ids.
    InitReporter(shell_did_, shell_did_);
    // Anything but an object carries none of the keys below.
    const QJsonObject root = document.object();
    // banner_res must be an object holding res_list; anything else gives an empty list and no
    // downloads.
    if (root.contains(QLatin1String("banner_res"))) {
      DownloadBannerRes(root.value(QLatin1String("banner_res")).toObject().toVariantMap());
    } else {
      Log(QStringLiteral("banner res info is nil."));
    }
    const QJsonObject config = root.value(QLatin1String("downloader_config")).toObject();
    // When the key is absent, the flag keeps its default of true.
    if (config.contains(QLatin1String("show_multi_lang_box"))) {
      show_multi_lang_box_.store(IntegerValue(config.value(QLatin1String("show_multi_lang_box"))) !=
                                 0);
    }
  }
  QueueKeychainTasks();
}

void ShellDownloader::DownloadBannerRes(const QVariantMap& banner_res) {
  // Example: entries with the URLs a.png, b.jpg and c.mp4 list a.png with index 0 and c.mp4 with
  // index 1. b.jpg and entries without a URL are skipped.
  const QVariantList entries = banner_res.value(QStringLiteral("res_list")).toList();
  QStringList urls;
  {
    // Every item is listed before the first download starts, so an early finish cannot find
    // the list complete while entries are still to come.
    std::lock_guard<std::mutex> guard(banner_lock_);
    int index = 0;
    for (const QVariant& entry : entries) {
      const QString url = entry.toMap().value(QStringLiteral("url")).toString();
      if (url.isEmpty() || !IsBannerFile(url)) continue;
      banner_list_.append(UxBannerResItem{QString(), url, index++});
      urls.append(url);
    }
  }
  // Downloads start after the lock is released, because their finish callbacks take banner_lock_
  // themselves.
  for (const QString& url : urls) {
    const std::string text = url.toStdString();
    downloader_->DownloadResource(text.c_str());
  }
}

void ShellDownloader::InitReporter(const std::string& install_id, const std::string& guid) {
  // This is the version stored by OnFinishCheckUpdate, or empty when it has not stored one yet.
  const std::string app_version = AppVersion();
  const std::string report_url = deployment::ReporterUrl();
  const std::string test_url = deployment::ReporterTestUrl();
  const std::string web_info = installer_image::GetDMGFullPath().toStdString();
  const downloader::ShellEventReporterInitInfo info{g_aid,
                                                    app_version.c_str(),
                                                    g_channel_id,
                                                    install_id.c_str(),
                                                    shell_did_.c_str(),
                                                    guid.c_str(),
                                                    g_rom_version,
                                                    /*use_report_url=*/false,
                                                    report_url.c_str(),
                                                    /*use_test_url=*/false,
                                                    test_url.c_str(),
                                                    web_info.c_str()};
  // The info's pointers refer to locals and members that stay alive through this call.
  std::lock_guard<std::mutex> guard(reporter_lock_);
  if (reporter_ != nullptr) reporter_->Init(&info);
}

void ShellDownloader::QueueKeychainTasks() {
  // The tasks hold only what they need, never the bridge, which may be gone by the time they
  // run.
  platform::UtilityQueue().Post(
      [] { installer_keychain::SaveWebInfo(installer_image::GetDMGFullPath()); });
  platform::UtilityQueue().Post([channel = ticket_channel_] {
    QString value;
    {
      std::lock_guard<std::mutex> guard(channel->lock);
      // The bundle is read only while no channel is cached; an empty read leaves the cache empty,
      // and nothing is saved.
      if (!channel->value) {
        const QString read =
            installer_keychain::ReadBundleChannel(installer_keychain::ApplicationBundlePath());
        if (!read.isEmpty()) channel->value = read;
      }
      if (!channel->value) return;
      value = *channel->value;
    }
    // The keychain write runs outside the lock, on a copy of the value.
    installer_keychain::SaveTicketChannel(value);
  });
}

std::string ShellDownloader::AppVersion() const {
  std::lock_guard<std::mutex> guard(state_lock_);
  return app_version_;
}
