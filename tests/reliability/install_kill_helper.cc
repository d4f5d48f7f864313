// The process the kill soak kills: one installation through the installer classes, as
// the library runs it, with the applications, volumes and tools folders taken from the
// environment the test sets.
//
//   install_kill_helper <package> <dmg|zip|delta>
//
// Prints the installation's reports, then "points=<n>" (how many journal points it
// passed), and exits 0 when the application was installed.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app_shell/auto_updater/auto_updater_mac.h"
#include "app_shell/auto_updater/install_journal.h"
#include "app_shell/auto_updater/package_installer_delta.h"
#include "platform/dispatch.h"
#include "platform/file_manager.h"

namespace {

class PrintingSink : public app_shell::InstallSink {
 public:
  void OnInstallProgress(int percent) override { Print("progress " + std::to_string(percent)); }
  void OnInstallError(int code, const std::string& message) override {
    Print("error " + std::to_string(code) + " " + message);
  }
  void OnInstallEnd(bool success, int code, const std::string& message) override {
    Print("end " + std::to_string(success) + " " + std::to_string(code) + " " + message);
    std::lock_guard<std::mutex> lock(mutex_);
    succeeded_ = success;
  }
  void OnInstallFinish(const std::string& installed_path) override {
    Print("finish " + installed_path);
  }
  bool succeeded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return succeeded_;
  }

 private:
  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("%s\n", line.c_str());
  }
  mutable std::mutex mutex_;
  bool succeeded_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: install_kill_helper <package> <dmg|zip|delta>\n");
    return 2;
  }
  const std::string kind = argv[2];
  auto sink = std::make_shared<PrintingSink>();
  if (kind == "delta") {
    const app_shell::DeltaInstallOutcome outcome =
        app_shell::DeltaPackageInstaller(platform::FileManager::Default())
            .Install(argv[1], "QEOverseas.app", *sink);
    if (outcome.result == app_shell::DeltaInstallOutcome::Result::kNotApplied) {
      std::printf("not applied: %s\n", outcome.reason.c_str());
    }
  } else {
    platform::DispatchQueue queue("install-kill-helper", 1);
    app_shell::PackageInstaller(platform::FileManager::Default(), queue)
        .Install({argv[1], "https://downloads.test/QEOverseas." + kind, "QEOverseas.app", true},
                 sink);
  }  // Joins the queue: the installation is over.
  std::printf("points=%d\n", app_shell::InstallPointsReached());
  return sink->succeeded() ? 0 : 1;
}
