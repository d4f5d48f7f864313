/*
 * Implements the helpers the bridge tests share. Every Qt message is copied into one process-wide
 * line store guarded by a mutex and a condition variable, so a test takes a Mark (the line count)
 * before it acts and then waits for, or looks at, only the lines logged after it. The recording
 * delegate works the same way with its own lock and line list. UseFreshScratchFolder must run
 * before the bridge or any tool starts, because it redirects their folders through environment
 * variables. Tool runs go through Run, and the analytics helpers re-read what the loopback sink
 * recorded at kAnalyticsPath. Every wait gives up after kPatience.
 */
#include "bridge_test_support.h"

#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/paths.h"
#include "platform/subprocess.h"
#include "support/scoped_temp_dir.h"

namespace bridge_test {
namespace {

// Upper bound for every wait in this file: long enough for slow tool or network steps in the
// library, while a step that never comes still ends the test.
constexpr auto kPatience = std::chrono::minutes(2);

// Lines are only ever appended, so an index handed out by Mark stays valid for the life of the
// program.
struct LogStore {
  std::mutex lock;
  std::condition_variable changed;
  QStringList lines;
};

LogStore& Store() {
  // Allocated once and never deleted, so no destructor runs at exit, and a message logged by a
  // thread still running then finds the store intact.
  static LogStore* store = new LogStore;
  return *store;
}

// The handler in place before ours. Messages are forwarded to it so they still reach the usual
// output.
QtMessageHandler g_previous_handler = nullptr;

// Appends the line and notifies while holding the lock. The previous handler is called after the
// lock is released, so a slow handler never holds up waiters.
void HandleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    LogStore& store = Store();
    std::lock_guard<std::mutex> guard(store.lock);
    store.lines.append(message);
    store.changed.notify_all();
  }
  if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
}

bool ContainsAfterLocked(const QStringList& lines, const QString& text, size_t mark) {
  for (qsizetype i = static_cast<qsizetype>(mark); i < lines.size(); ++i) {
    if (lines.at(i).contains(text)) return true;
  }
  return false;
}

}  // namespace

// Called once from main, before the application object exists, so lines from its start-up are kept
// too.
void LogLines::Install() { g_previous_handler = qInstallMessageHandler(&HandleMessage); }

// Take the mark before the action whose lines a test expects, so lines from earlier steps or tests
// cannot satisfy the check.
size_t LogLines::Mark() {
  LogStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  return static_cast<size_t>(store.lines.size());
}

// The predicate is tested before any sleep, so this returns true at once if the line is already
// there. It gives false only after kPatience passes with no match.
bool LogLines::WaitFor(const QString& text, size_t mark) {
  LogStore& store = Store();
  std::unique_lock<std::mutex> guard(store.lock);
  return store.changed.wait_for(guard, kPatience,
                                [&] { return ContainsAfterLocked(store.lines, text, mark); });
}

// Like WaitFor, but true as soon as any one of `texts` appears after `mark`.
bool LogLines::WaitForAny(const QStringList& texts, size_t mark) {
  LogStore& store = Store();
  std::unique_lock<std::mutex> guard(store.lock);
  return store.changed.wait_for(guard, kPatience, [&] {
    for (const QString& text : texts) {
      if (ContainsAfterLocked(store.lines, text, mark)) return true;
    }
    return false;
  });
}

// No waiting: only lines already logged count, so this suits lines the call under test logs before
// it returns.
bool LogLines::ContainsAfter(const QString& text, size_t mark) {
  LogStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  return ContainsAfterLocked(store.lines, text, mark);
}

// Produces lines such as "error 3 app updater parse update config error", which tests compare
// whole.
void RecordingAppDelegate::OnError(int code, const QString& message) {
  Record("error " + std::to_string(code) + " " + message.toStdString());
}

// Only the last percent is kept, outside lines_. This way the exact Lines() comparisons in the
// tests do not depend on how many progress calls arrive. The byte counts are ignored.
void RecordingAppDelegate::updateDownloadProgress(int percent, qint64, qint64) {
  std::lock_guard<std::mutex> guard(lock_);
  last_progress_ = percent;
}

void RecordingAppDelegate::OnUpdateAvailable(const QString& version) {
  Record("available " + version.toStdString());
}

void RecordingAppDelegate::OnUpdateNotAvailable() { Record("not available"); }

void RecordingAppDelegate::OnUpdateDownloaded() { Record("downloaded"); }

void RecordingAppDelegate::OnInstallProgress(int percent) {
  Record("install " + std::to_string(percent));
}

void RecordingAppDelegate::OnInstallFinish(const QString& installed_path) {
  Record("finish " + installed_path.toStdString());
}

// The list is stored before the line is recorded, so a waiter woken by "banners" already finds
// Banners() filled.
void RecordingAppDelegate::OnBannerResReady(const UxBannerResList& banners) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    banners_ = banners;
  }
  Record("banners " + std::to_string(banners.size()));
}

// Returns a copy, so callers can inspect it without holding the lock.
std::vector<std::string> RecordingAppDelegate::Lines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lines_;
}

// nullopt until the first banner callback.
std::optional<UxBannerResList> RecordingAppDelegate::Banners() const {
  std::lock_guard<std::mutex> guard(lock_);
  return banners_;
}

// −1 until the first progress callback.
int RecordingAppDelegate::LastProgress() const {
  std::lock_guard<std::mutex> guard(lock_);
  return last_progress_;
}

// Matches by prefix (rfind at position 0) against every line recorded so far, not only new ones. A
// line recorded earlier therefore satisfies a later wait.
bool RecordingAppDelegate::WaitForAny(const std::vector<std::string>& prefixes) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, kPatience, [&] {
    for (const std::string& line : lines_) {
      for (const std::string& prefix : prefixes) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
    }
    return false;
  });
}

// Notifies under the lock, so no waiter can test its predicate between the push and the wake-up.
void RecordingAppDelegate::Record(std::string line) {
  std::lock_guard<std::mutex> guard(lock_);
  lines_.push_back(std::move(line));
  changed_.notify_all();
}

// Each call makes a new folder (test-0, test-1, …) under one temporary root and repoints the
// environment at it. Earlier folders are left in place until the program ends.
std::string UseFreshScratchFolder() {
  // One root for the whole program, removed when it ends.
  static testing_support::ScopedTempDir root;
  // Atomic, so folder numbers stay distinct even if two threads call this.
  static std::atomic<int> next{0};
  const std::string folder = root.Join("test-" + std::to_string(next++));
  // Only these four are created as folders. The keychain file and the launch marker are paths that
  // the tools create when they need them.
  for (const char* sub : {"tmp", "data", "Applications", "Volumes"}) {
    std::filesystem::create_directories(folder + "/" + sub);
  }
  ::setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
  ::setenv("FETCHKIT_APPLICATIONS_DIR", (folder + "/Applications").c_str(), 1);
  ::setenv("FETCHKIT_VOLUMES_DIR", (folder + "/Volumes").c_str(), 1);
  ::setenv("FETCHKIT_KEYCHAIN_FILE", (folder + "/keychain").c_str(), 1);
  ::setenv("FETCHKIT_DEMO_MARKER", (folder + "/launched").c_str(), 1);
  return folder;
}

// Runs the program with its output captured. A spawn failure maps to −1 so it cannot be mistaken
// for an exit status; otherwise the program's own status is returned, and `output` is filled even
// on a nonzero exit.
int Run(const std::vector<std::string>& argv, std::string* output) {
  platform::ProcessOptions options;
  options.capture_output = true;
  const platform::ProcessResult result = platform::RunProcess(argv, options);
  if (output != nullptr) *output = result.output;
  return result.spawn_error != 0 ? -1 : result.exit_status;
}

// The script always writes QEOverseas.dmg whatever the volume name, so each image needs its own
// folder or the next one overwrites it.
std::string MakeDiskImage(const std::string& folder, const std::string& volume_name) {
  if (Run({"sh", FETCHKIT_DEMO_PACKAGE_SCRIPT, "--version", "2.0.0", "--volume", volume_name,
           folder}) != 0) {
    return std::string();
  }
  return folder + "/QEOverseas.dmg";
}

// The path goes through ResolveTool, so the test's own tool stands in for the system's.
// `-nobrowse` keeps the attached volume hidden from the desktop.
bool AttachImage(const std::string& image_path) {
  return Run({platform::ResolveTool("/usr/bin/hdiutil"), "attach", "-nobrowse", image_path}) == 0;
}

// `-w` prints only the password. Trailing newlines are stripped, so "value\n" becomes "value". Any
// nonzero exit, whether from an absent item or a failure, gives nullopt.
std::optional<std::string> KeychainPassword(const std::string& service,
                                            const std::string& account) {
  std::string output;
  if (Run({platform::ResolveTool("/usr/bin/security"), "find-generic-password", "-s", service, "-a",
           account, "-w"},
          &output) != 0) {
    return std::nullopt;
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// True only when the keychain tool exits with status 0.
bool AddKeychainItem(const std::string& service, const std::string& account,
                     const std::string& password) {
  return Run({platform::ResolveTool("/usr/bin/security"), "add-generic-password", "-s", service,
              "-a", account, "-w", password}) == 0;
}

// Started on first use and kept for the whole program. A failed start only prints a message; the
// fixture's port check then stops the test.
testing_support::LoopbackServer& SettingsServer() {
  static testing_support::LoopbackServer* server = [] {
    auto* started = new testing_support::LoopbackServer;
    if (!started->Start()) std::fprintf(stderr, "the settings server did not start\n");
    return started;
  }();
  return *server;
}

// Produces compact text of the form
// {"data":{"settings":{"installer_downloader_config":{…update…}}}}.
std::string SettingsAnswer(const QJsonObject& update) {
  const QJsonObject answer{
      {"data", QJsonObject{{"settings", QJsonObject{{"installer_downloader_config", update}}}}}};
  return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

// Each request body is an envelope {header, events:[{event, params}]}. Params arrive as a JSON
// string and are parsed a second time, and the envelope's header is copied into every event. A
// body that does not parse yields no events.
std::vector<SentEvent> SentEvents(const testing_support::LoopbackServer& sink) {
  std::vector<SentEvent> events;
  for (const testing_support::RecordedRequest& request : sink.RequestsFor(kAnalyticsPath)) {
    const QJsonObject envelope =
        QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    for (const QJsonValue& event : envelope.value("events").toArray()) {
      const QJsonObject object = event.toObject();
      events.push_back(
          {object.value("event").toString().toStdString(),
           QJsonDocument::fromJson(object.value("params").toString().toUtf8()).object(),
           envelope.value("header").toObject()});
    }
  }
  return events;
}

// Rescans every event the sink holds on each round, in arrival order, so it can also return an
// event that was already seen before this call.
std::optional<SentEvent> WaitForEventWhere(const testing_support::LoopbackServer& sink,
                                           const std::function<bool(const SentEvent&)>& match) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // The request count is taken before scanning, so a request that arrives during the scan ends
    // the wait below at once instead of being missed.
    const size_t seen = sink.RequestsFor(kAnalyticsPath).size();
    for (SentEvent& event : SentEvents(sink)) {
      if (match(event)) return std::move(event);
    }
    // Until the next request arrives (or a short while passes, to look again).
    sink.WaitForRequests(kAnalyticsPath, seen + 1, std::chrono::milliseconds(500));
  }
  return std::nullopt;
}

std::optional<SentEvent> WaitForEvent(const testing_support::LoopbackServer& sink,
                                      const std::string& name) {
  // Returns the first event with this name, counting events received before the call.
  return WaitForEventWhere(sink, [&](const SentEvent& event) { return event.name == name; });
}

}  // namespace bridge_test
