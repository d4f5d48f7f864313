// The error codes the update engine hands to its delegate's OnError, with their texts.
#pragma once

#include <cstdint>
#include <string>

namespace app_shell {

// Codes 0 to 33 and from 40 the installer's pre-flight checks. A code keeps its number across
// releases: hosts compare against them.
enum class UpdaterError : int32_t {
  kNotInitialized = 0,
  kAlreadyRunning = 1,
  kDownloadConfig = 2,
  kParseConfig = 3,
  kUrlNone = 4,
  kDownloadPackage = 5,
  kNoDiskSpace = 6,
  kDeleteFile = 7,
  kDownloadCanceled = 8,
  kMd5OpenFile = 9,
  kMd5CalcSum = 10,
  kMd5Mismatch = 11,
  kMd5Canceled = 12,
  kInstallTypeNotSupported = 13,
  kInstallFileNotFound = 14,
  // 15 to 21 have no text of their own; 16 always comes with the failing step's text.
  kInstallStep = 16,
  kInstallMountPath = 22,
  kInstallAppNotFound = 23,
  kInstallDeleteOldApp = 24,
  kInstallCopyApp = 25,
  kInstallParseTargetName = 26,
  kInstallRenameInstaller = 27,
  kInstallExecuteInstaller = 28,
  kInstallRemoveQuarantine = 29,
  // A settings answer refused because trusted release keys are set and it fails them.
  kReleaseSignatureInvalid = 30,
  kReleaseExpired = 31,
  kReleaseIncomplete = 32,
  kReleaseDowngrade = 33,
  // 34 to 39 are free. From 40, checks before an installation.
  kInstallFolderNotWritable = 40,
  kInstallAppRunning = 41,
};

constexpr int32_t ToCode(UpdaterError error) { return static_cast<int32_t>(error); }

// The text of `code`; empty for codes without one (15 to 21, 34 to 39) and for unknown
// codes.
// Thread-safe.
std::string UpdaterErrorText(int32_t code);
inline std::string UpdaterErrorText(UpdaterError error) { return UpdaterErrorText(ToCode(error)); }

}  // namespace app_shell
