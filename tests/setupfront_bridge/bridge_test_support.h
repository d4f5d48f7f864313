// Helpers for the host bridge's tests: a recording window delegate, the program's log lines, a
// scratch folder per test that every tool and the library stay inside, disk images and the
// stand-in tools.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DownloaderAppDelegate.h"
#include "support/file_digest.h"
#include "support/loopback_server.h"

namespace bridge_test {

// Every line logged through Qt since the program started (installed by main). Thread-safe.
class LogLines {
 public:
  static void Install();
  // The number of lines so far: a mark to look after.
  static size_t Mark();
  // Waits (up to two minutes) for a line after `mark` containing `text`.
  static bool WaitFor(const QString& text, size_t mark);
  // Waits (up to two minutes) for a line after `mark` containing one of `texts`.
  static bool WaitForAny(const QStringList& texts, size_t mark);
  static bool ContainsAfter(const QString& text, size_t mark);
};

// The window side of the bridge, recorded as lines: "error <code> <text>", "available <v>",
// "not available", "downloaded", "install <percent>", "finish <path>", "banners <count>".
// Progress is kept apart. Thread-safe.
class RecordingAppDelegate : public DownloaderAppDelegate {
 public:
  void OnError(int code, const QString& message) override;
  void updateDownloadProgress(int percent, qint64 total_bytes, qint64 done_bytes) override;
  void OnUpdateAvailable(const QString& version) override;
  void OnUpdateNotAvailable() override;
  void OnUpdateDownloaded() override;
  void OnInstallProgress(int percent) override;
  void OnInstallFinish(const QString& installed_path) override;
  void OnBannerResReady(const UxBannerResList& banners) override;

  std::vector<std::string> Lines() const;
  std::optional<UxBannerResList> Banners() const;
  int LastProgress() const;
  // Waits (up to two minutes) for a line starting with one of `prefixes`.
  bool WaitForAny(const std::vector<std::string>& prefixes) const;

 private:
  void Record(std::string line);

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::optional<UxBannerResList> banners_;
  int last_progress_ = -1;
};

// A folder of its own for the current test, with every environment variable that steers the
// library and the tools pointed into it: TMPDIR ("tmp"), XDG_DATA_HOME ("data"), the
// applications folder, the volumes folder, the keychain store. The folders stay until the
// program ends, so work a test left queued never lands outside them.
std::string UseFreshScratchFolder();

// Runs a program without a shell; the exit status, or -1 when it could not start.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Builds the demo disk image with the given volume name in `folder`; its path, empty on
// failure.
std::string MakeDiskImage(const std::string& folder, const std::string& volume_name);

// Attaches an image through the stand-in disk-image tool.
bool AttachImage(const std::string& image_path);

// The password of a keychain item through the stand-in keychain tool, nullopt when absent.
std::optional<std::string> KeychainPassword(const std::string& service, const std::string& account);
bool AddKeychainItem(const std::string& service, const std::string& account,
                     const std::string& password);

// The installer's volume name and the analytics path of the host events.
inline constexpr char kInstallerVolume[] = "Tarnwick专业版安装程序";
inline constexpr char kAnalyticsPath[] = "/v1/json";

// The settings server of the whole program: the library reads its settings origin once per
// process, so every test answers the update check from this one server.
testing_support::LoopbackServer& SettingsServer();

// The settings answer carrying `update` as the installer's configuration.
std::string SettingsAnswer(const QJsonObject& update);

// One host event as it reached the analytics sink.
struct SentEvent {
  std::string name;
  QJsonObject params;  // Parsed from the params text.
  QJsonObject header;
};
std::vector<SentEvent> SentEvents(const testing_support::LoopbackServer& sink);
// Waits (up to two minutes) until the sink holds an event that `match` accepts.
std::optional<SentEvent> WaitForEventWhere(const testing_support::LoopbackServer& sink,
                                           const std::function<bool(const SentEvent&)>& match);
// The same for the first event named `name`.
std::optional<SentEvent> WaitForEvent(const testing_support::LoopbackServer& sink,
                                      const std::string& name);

using testing_support::Md5Hex;
using testing_support::ReadFile;

}  // namespace bridge_test
