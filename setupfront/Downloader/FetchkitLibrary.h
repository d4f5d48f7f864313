#pragma once

#include <string>

#include "shell_downloader_api.h"
#include "shell_event_reporter_api.h"

// The exports of libfetchkit, resolved from a handle that stays open for the life of the
// process (the library's worker threads may outlive every object it handed out).
//
// Loaded once on the GUI thread; the resolved pointers are read-only afterwards.
struct FetchkitLibrary {
  using CreateDownloaderFn = downloader::IShellDownloader* (*)();
  using DestroyDownloaderFn = void (*)(downloader::IShellDownloader*);
  using CreateReporterFn = downloader::IShellEventReporter* (*)();
  using DestroyReporterFn = void (*)(downloader::IShellEventReporter*);
  using SetAttemptCallbackFn = void (*)(downloader::IShellDownloader*,
                                        downloader::SettingsAttemptCallback, void*);

  CreateDownloaderFn create_downloader = nullptr;
  DestroyDownloaderFn destroy_downloader = nullptr;
  CreateReporterFn create_reporter = nullptr;
  DestroyReporterFn destroy_reporter = nullptr;
  // Null with a library that does not tell the settings attempts.
  SetAttemptCallbackFn set_attempt_callback = nullptr;

  // Loads the library by its file name (`file_name`, e.g. "libfetchkit.so"), first from the
  // folder holding the running program, then along the loader's search path. When the library
  // or its downloader factory is missing, prints why on standard output and ends the process
  // with status 1: the installer can do nothing without it.
  static FetchkitLibrary LoadOrExit(const std::string& file_name);
};
