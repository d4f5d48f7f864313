// Every installer event, as the analytics sink receives it.
#include <QJsonObject>

#include <functional>
#include <string>
#include <vector>

#include "bridge_fixture.h"

namespace bridge_test {
namespace {

// One event the sink must receive: its name and its params after HostParams has stripped them.
struct Expected {
  std::string name;
  QJsonObject params;
};

// The params without the four install fields the library adds to every event.
QJsonObject HostParams(QJsonObject params) {
  // Removing these fields lets each case list only the params its report call sets.
  // EventsCarryTheInstallerIdentity checks the install fields separately.
  for (const char* key :
       {"install_app_channel", "install_app_name", "install_app_version", "install_app_id"}) {
    params.remove(QLatin1String(key));
  }
  return params;
}

class InstallerEventsTest : public BridgeTest {};

// Each case makes one report call on a bridge that has finished its update check, then waits for
// every event that call must send.
TEST_F(InstallerEventsTest, EachUserActionArrivesWithItsParams) {
  ServeUpdate("{}");
  StartBridge();
  CheckAndWait();

  // SetUp sets LANG to pt_BR.UTF-8 and clears LANGUAGE, LC_ALL and LC_MESSAGES, so "pt_BR" is the
  // system language the events report.
  const QString system = QStringLiteral("pt_BR");
  const struct {
    const char* name;
    std::function<void(ShellDownloader&)> act;
    std::vector<Expected> events;
  } cases[] = {
      {"install time",
       [](ShellDownloader& b) { b.ReportInstallTime(75); },
       {{"install_time",
         {{"is_from_installer", 1},
          {"total_time", 75},
          {"draft_type", ""},
          {"update_type", "installPackage"}}}}},
      {"already installed box",
       [](ShellDownloader& b) { b.ReportPopInstalledWindow(kPopInstalledReinstall); },
       {{"installer_installed_already_popup_action", {{"action", "reinstall"}}}}},
      {"install failed",
       [](ShellDownloader& b) {
         // The numeric error code 5 is expected back as the string "5"; the time stays a number.
         b.ReportInstallsStatus(kDownloaderStatusFail, 1200, 5, QStringLiteral("disk full"));
       },
       {{"installer_install_status",
         {{"status", "fail"}, {"time", 1200}, {"error_code", "5"}, {"fail_reason", "disk full"}}}}},
      {"cancel sheet",
       [](ShellDownloader& b) { b.ReportPopCancelWindow(kPopCancelSwitchBanner, 30, 42); },
       {{"installer_popup_action",
         {{"action", "switch_banner"}, {"time", 30}, {"progress_rate", 42}}}}},
      {"language clicked",
       [](ShellDownloader& b) { b.ReportClickLanguageSpecific(QStringLiteral("fr"), 3); },
       {{"click_language_specific", {{"type", "fr"}, {"enter_from", "download"}}},
        {"language_settings_popup_action",
         {{"action", "select_language"},
          {"system_language", system},
          {"select_language", "fr"},
          {"language_rank", "3"},
          {"is_use_default_langugae", 1}}}}},
      {"language box saved",
       [](ShellDownloader& b) {
         // Passing false for the default flag is expected as is_use_default_langugae 0, and rank 2
         // as the string "2".
         b.ReporLanguageSettingsPopupAction(kMultiLangBoxSave, QStringLiteral("de"), false, 2);
       },
       {{"language_settings_popup_action",
         {{"action", "save"},
          {"system_language", system},
          {"select_language", "de"},
          {"language_rank", "2"},
          {"is_use_default_langugae", 0}}}}},
      {"language box cancelled",
       [](ShellDownloader& b) {
         // For a cancel, the expected event has an empty language_rank rather than "4", and
         // is_use_default_langugae 1 even though false is passed.
         b.ReporLanguageSettingsPopupAction(kMultiLangBoxCancel, QStringLiteral("ja"), false, 4);
       },
       {{"language_settings_popup_action",
         {{"action", "cancel"},
          {"system_language", system},
          {"select_language", "ja"},
          {"language_rank", ""},
          {"is_use_default_langugae", 1}}}}},
  };
  // The search covers every event the sink holds, earlier cases included, so each expected event
  // differs from the others in name or params.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    test.act(*bridge_);
    // Requests of one action may arrive in any order; each expected event must come.
    for (const Expected& expected : test.events) {
      const std::optional<SentEvent> found = WaitForEventWhere(sink_, [&](const SentEvent& event) {
        return event.name == expected.name && HostParams(event.params) == expected.params;
      });
      // EXPECT rather than ASSERT, so a missing event still lets the remaining cases run.
      EXPECT_TRUE(found.has_value()) << expected.name;
    }
  }
}

// The installer's identity travels in the envelope header; install_app_channel is also checked in
// the params that HostParams strips elsewhere.
TEST_F(InstallerEventsTest, EventsCarryTheInstallerIdentity) {
  ServeUpdate("{}");
  StartBridge();
  CheckAndWait();
  bridge_->ReportPopInstalledWindow(kPopInstalledShow);
  const std::optional<SentEvent> event =
      WaitForEvent(sink_, "installer_installed_already_popup_action");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->header.value("app_id").toInteger(), 572943);
  EXPECT_EQ(event->header.value("app_channel").toString(), QStringLiteral("tarnwickpro_0"));
  EXPECT_EQ(event->header.value("app_version").toString(), QStringLiteral("2.0.0"));
  EXPECT_EQ(event->header.value("custom").toObject().value("rom_version").toString(),
            QStringLiteral("1.0.0"));
  EXPECT_EQ(event->params.value("install_app_channel").toString(), QStringLiteral("tarnwickpro_0"));
}

// No update check runs here. ContainsAfter does not wait, so each out-of-range report must log its
// "not reported" line before the call returns.
TEST_F(InstallerEventsTest, ValuesOutsideAnEnumerationAreNotSent) {
  StartBridge();
  const size_t mark = LogLines::Mark();
  bridge_->ReportPopInstalledWindow(static_cast<PopInstalledWindowAction>(9));
  bridge_->ReportInstallsStatus(static_cast<DownloaderStatus>(-1), 1, 2, QString());
  bridge_->ReportPopCancelWindow(static_cast<PopuCancelWindowpAction>(8), 1, 2);
  bridge_->ReporLanguageSettingsPopupAction(static_cast<MultiLangBoxAction>(3), "en", true, 1);
  for (const char* line :
       {"unknown installed-window action 9 not reported", "unknown install status -1 not reported",
        "unknown cancel-window action 8 not reported",
        "unknown language-box action 3 not reported"}) {
    EXPECT_TRUE(LogLines::ContainsAfter(line, mark)) << line;
  }
}

}  // namespace
}  // namespace bridge_test
