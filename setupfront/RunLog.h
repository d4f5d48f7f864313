#pragma once

#include <QString>

// Where the installer's diagnostic lines go. Qt's messages (the installer's own UxLog lines
// among them) are written to the log file when logging is on; the terminal gets them only with
// --verbose, or when they report a critical failure. Installed once by main, before the
// application object exists; the settings stay for the life of the process.
class RunLog {
 public:
  struct Options {
    // Write the log file (--enable_log).
    bool toFile = false;
    // Everything to standard error as well (--verbose).
    bool verbose = false;
    // Standard error shares the terminal with an in-place progress line: each message
    // clears that line first, so it never lands inside it.
    bool keepOffProgressLine = false;
  };

  // Opens the log file (beside the program, else in the user's log folder) and installs the
  // message handler.
  static void Install(const Options& options);

  // The log file written, for telling the user where it is; empty when there is none.
  static QString FilePath();
  static bool IsVerbose();

  // The log file beside the running program ("<folder>/setupfront.log"), the same name the
  // library uses.
  static QString BesideProgramPath();
};
