// Shared set-up of the installer's end-to-end tests: a world in a temporary folder with a
// settings and package server and an analytics sink on loopback, the demo package, and the
// environment that points the installer, the library and the stand-in tools there.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <string>

#include "support/loopback_server.h"
#include "support/scoped_temp_dir.h"

namespace flow_test {

// The path the settings request goes to, and the package's.
inline constexpr char kSettingsPath[] = "/service/settings/v3/";
inline constexpr char kPackagePath[] = "/packages/QEOverseas.dmg";
inline constexpr char kBannerPath[] = "/banners/spring.png";

// Runs the current test again in a process of its own and checks that it passed; returns
// true in the calling process, false in the fresh one (which then runs the test's body).
// The installer keeps process-wide state (the loaded library, its one-time steps), so every
// whole-installer test needs a fresh process. `environment` adds variables ("NAME=value") to
// the fresh process's, for settings read when it starts (the display's scale).
bool RerunInFreshProcess(const QStringList& environment = {});

class InstallerWorld {
 public:
  InstallerWorld();
  ~InstallerWorld();
  InstallerWorld(const InstallerWorld&) = delete;
  InstallerWorld& operator=(const InstallerWorld&) = delete;

  // Starts the servers and builds the demo package. False (with a test failure) when
  // something could not be prepared.
  bool Start();

  // Answers the settings request with an update to the demo package; `extension` is the
  // configuration's extension text. The package is served at kPackagePath, and offered from
  // there unless `url` names another place.
  void OfferDemoPackage(const std::string& extension, testing_support::FileFaults faults = {},
                        const std::string& url = "");
  // Answers the settings request with an update whose package is `bytes` of filler: it
  // downloads as a real package of that size would, and is not meant to be installed.
  void OfferFillerPackage(size_t bytes, const std::string& extension,
                          testing_support::FileFaults faults);
  // Answers the settings request with a disabled update.
  void OfferNothing();
  // Serves a banner image at kBannerPath.
  void ServeBanner();
  // An extension naming the banner and enabling the language box.
  std::string ExtensionWithBanner() const;

  // Puts the demo application into the applications folder, as if it were installed.
  bool PreinstallTarget();

  // Variables for the installer; Apply() sets them in this process.
  std::map<QString, QString> Environment() const;
  void Apply() const;
  QProcessEnvironment ProcessEnvironment() const;

  // The language entry the language box left in the keychain, empty when there is none.
  std::string StoredLanguage() const;
  // Whether the installed demo application was started (it leaves a marker file).
  bool TargetLaunched() const;
  std::string InstalledAppPath() const;
  const std::string& PackageBytes() const { return package_; }
  std::string PackageMd5() const;

  testing_support::LoopbackServer& server() { return server_; }
  testing_support::LoopbackServer& sink() { return sink_; }
  const testing_support::ScopedTempDir& dir() const { return dir_; }

 private:
  testing_support::ScopedTempDir dir_;
  testing_support::LoopbackServer server_;
  testing_support::LoopbackServer sink_;
  std::string package_;

  void Offer(const std::string& body, const std::string& extension,
             testing_support::FileFaults faults, const std::string& url);
};

}  // namespace flow_test
