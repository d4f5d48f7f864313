/*
 * Builds the installer's analytics events, each a name plus a JSON params object. Each enumeration
 * value maps to its reported text through a fixed table indexed by the value. A builder that takes
 * an enumeration returns nullopt when the value has no text, so no event carries an unknown action
 * or status. Serialize turns the params into indented JSON bytes for the reporter.
 */
#include "InstallerEvents.h"

#include <QJsonDocument>

namespace installer_events {
namespace {

template <size_t N>
std::optional<QString> TextAt(const char* const (&texts)[N], int value) {
  // N comes from the table's length, so a status of 3 against the three-entry status table, or any
  // negative value, gives nullopt.
  if (value < 0 || static_cast<size_t>(value) >= N) return std::nullopt;
  return QString::fromLatin1(texts[value]);
}

}  // namespace

std::optional<QString> ActionText(PopInstalledWindowAction action) {
  // Each entry's position must equal its enumerator's value; an enumerator added without an entry
  // here reports as nullopt and its event is dropped.
  static const char* const kTexts[] = {"show", "reinstall", "open", "cancel"};
  return TextAt(kTexts, action);
}

std::optional<QString> StatusText(DownloaderStatus status) {
  static const char* const kTexts[] = {"success", "fail", "cancel"};
  return TextAt(kTexts, status);
}

std::optional<QString> ActionText(PopuCancelWindowpAction action) {
  // Eight entries for the values 0 to 7, so kPopCancelSwitchBanner (7) reports as "switch_banner".
  static const char* const kTexts[] = {
      "show",  "start_download",  "cancel",       "continue_download", "cancel_download",
      "close", "finish_download", "switch_banner"};
  return TextAt(kTexts, action);
}

std::optional<QString> ActionText(MultiLangBoxAction action) {
  static const char* const kTexts[] = {"show", "save", "cancel"};
  return TextAt(kTexts, action);
}

Event InstallTime(int seconds) {
  // total_time goes out as a JSON number, while draft_type is always an empty string and
  // update_type is fixed.
  return {event_install_time,
          {{QStringLiteral("is_from_installer"), 1},
           {QStringLiteral("total_time"), seconds},
           {QStringLiteral("draft_type"), QString()},
           {QStringLiteral("update_type"), QStringLiteral("installPackage")}}};
}

std::optional<Event> PopInstalledWindow(PopInstalledWindowAction action) {
  const std::optional<QString> text = ActionText(action);
  if (!text) return std::nullopt;
  return Event{event_installer_installed_already_popup_action, {{QStringLiteral("action"), *text}}};
}

std::optional<Event> InstallsStatus(DownloaderStatus status, int time, int error_code,
                                    const QString& reason) {
  const std::optional<QString> text = StatusText(status);
  if (!text) return std::nullopt;
  // error_code is sent as decimal text (40 becomes "40"), whereas time stays a JSON number.
  return Event{event_installer_install_status,
               {{QStringLiteral("status"), *text},
                {QStringLiteral("time"), time},
                {QStringLiteral("error_code"), QString::number(error_code)},
                {QStringLiteral("fail_reason"), reason}}};
}

std::optional<Event> PopCancelWindow(PopuCancelWindowpAction action, int time, int progress) {
  const std::optional<QString> text = ActionText(action);
  if (!text) return std::nullopt;
  return Event{event_installer_popup_action,
               {{QStringLiteral("action"), *text},
                {QStringLiteral("time"), time},
                {QStringLiteral("progress_rate"), progress}}};
}

Event ClickLanguageSpecific(const QString& language) {
  return {event_installer_click_language_specific,
          {{QStringLiteral("type"), language}, {QStringLiteral("enter_from"), "download"}}};
}

Event SelectLanguage(const QString& system_language, const QString& language, long rank) {
  // The rank is sent as text (3 becomes "3") and the default flag is always 1.
  return {event_installer_language_settings_popup_action,
          {{QStringLiteral("action"), QStringLiteral("select_language")},
           {QStringLiteral("system_language"), system_language},
           {QStringLiteral("select_language"), language},
           {QStringLiteral("language_rank"), QString::number(rank)},
           {QStringLiteral("is_use_default_langugae"), 1}}};
}

std::optional<Event> LanguageSettingsPopupAction(MultiLangBoxAction action,
                                                 const QString& system_language,
                                                 const QString& language, bool is_default,
                                                 long rank) {
  const std::optional<QString> text = ActionText(action);
  if (!text) return std::nullopt;
  // For a save with is_default false and rank 2, the event carries language_rank "2" and
  // is_use_default_langugae 0; for a show with the same inputs, it carries "" and 1.
  const bool save = action == kMultiLangBoxSave;
  // Only a saved choice has a rank; a box that was shown or dismissed used the default.
  return Event{event_installer_language_settings_popup_action,
               {{QStringLiteral("action"), *text},
                {QStringLiteral("system_language"), system_language},
                {QStringLiteral("select_language"), language},
                {QStringLiteral("language_rank"), save ? QString::number(rank) : QString()},
                {QStringLiteral("is_use_default_langugae"), save ? (is_default ? 1 : 0) : 1}}};
}

QByteArray Serialize(const QJsonObject& params) {
  // QJsonObject keeps its keys sorted, so the text lists params alphabetically with line breaks
  // and indentation, whatever order the builders wrote them in.
  return QJsonDocument(params).toJson(QJsonDocument::Indented);
}

}  // namespace installer_events
