#pragma once

#include <QString>

// The keychain entry through which the target application learns the language chosen in the
// installer: service "QuorlenInstaller", account "installer_cur_lan", the language number in
// decimal as the password.
//
// Writing runs the system's "security" tool three times without a shell (look for an old
// entry, delete it, add the new one) and waits for each; failures are logged, never raised.
// Blocking, so meant for a moment the user is waiting anyway (the end of the install).
//
// Stateless; any thread.
class MultiLangKeychainStore {
 public:
  static const QString kService;
  static const QString kAccount;

  // Replaces the entry with `languageType`, trusting "security" itself and the application
  // at `appPath` (the default install location when empty) to read it. Returns whether the
  // new entry was added.
  static bool Store(long languageType, const QString& appPath);

  // The application the entry trusts when the installer was given no path.
  static QString DefaultAppPath();
};
