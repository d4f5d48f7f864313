#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Analytics enumerations; the values are what callers pass, each reported by its text.
enum PopInstalledWindowAction {
  kPopInstalledShow = 0,
  kPopInstalledReinstall = 1,
  kPopInstalledOpen = 2,
  kPopInstalledCancel = 3,
};

enum DownloaderStatus {
  kDownloaderStatusSuccess = 0,
  kDownloaderStatusFail = 1,
  kDownloaderStatusCancel = 2,
};

enum PopuCancelWindowpAction {
  kPopCancelShow = 0,
  kPopCancelStartDownload = 1,
  kPopCancelCancel = 2,
  kPopCancelContinueDownload = 3,
  kPopCancelCancelDownload = 4,
  kPopCancelClose = 5,
  kPopCancelFinishDownload = 6,
  kPopCancelSwitchBanner = 7,
};

enum MultiLangBoxAction {
  kMultiLangBoxShow = 0,
  kMultiLangBoxSave = 1,
  kMultiLangBoxCancel = 2,
};

// The installer's own analytics events: their names, the texts their enumerations are reported
// as, and the params each one carries. The host bridge hands the serialised params to the
// library's event reporter.
//
// Free functions without state; safe from any thread.
namespace installer_events {

inline constexpr char event_install_time[] = "install_time";
inline constexpr char event_installer_installed_already_popup_action[] =
    "installer_installed_already_popup_action";
inline constexpr char event_installer_install_status[] = "installer_install_status";
inline constexpr char event_installer_popup_action[] = "installer_popup_action";
inline constexpr char event_installer_click_language_specific[] = "click_language_specific";
inline constexpr char event_installer_language_settings_popup_action[] =
    "language_settings_popup_action";

// The reported text of each enumeration value; nullopt for a value outside the enumeration.
std::optional<QString> ActionText(PopInstalledWindowAction action);
std::optional<QString> StatusText(DownloaderStatus status);
std::optional<QString> ActionText(PopuCancelWindowpAction action);
std::optional<QString> ActionText(MultiLangBoxAction action);

// One event ready for the reporter.
struct Event {
  const char* name;
  QJsonObject params;
};

Event InstallTime(int seconds);
std::optional<Event> PopInstalledWindow(PopInstalledWindowAction action);
std::optional<Event> InstallsStatus(DownloaderStatus status, int time, int error_code,
                                    const QString& reason);
std::optional<Event> PopCancelWindow(PopuCancelWindowpAction action, int time, int progress);
// The language list's click: the click itself, then the language box's "select_language".
Event ClickLanguageSpecific(const QString& language);
Event SelectLanguage(const QString& system_language, const QString& language, long rank);
std::optional<Event> LanguageSettingsPopupAction(MultiLangBoxAction action,
                                                 const QString& system_language,
                                                 const QString& language, bool is_default,
                                                 long rank);

// The params as the reporter takes them: pretty-printed JSON text.
QByteArray Serialize(const QJsonObject& params);

}  // namespace installer_events
