// The event reporter interface of libfetchkit: the host sends its own analytics events
// through it. Same boundary rules as shell_downloader_api.h: declaration and field order are
// fixed.
#pragma once

#include "shell_downloader_api.h"

namespace downloader {

// Configuration of the event reporter. No text may be null.
struct ShellEventReporterInitInfo {
  const char* aid;
  const char* app_version;
  const char* channel;
  const char* install_id;
  const char* device_id;
  const char* guid;
  const char* rom_version;
  bool use_report_url;  // Not read.
  const char* report_url;
  bool use_test_url;  // When set, every event goes to `test_url` first.
  const char* test_url;
  const char* web_info;
};

// Created by CreateShellEventReporter (after CreateShellDownloader), freed by
// DestoryShellEventReporter. Every operation may be called from any thread.
class IShellEventReporter {
 public:
  virtual ~IShellEventReporter() = default;

  virtual bool IsInited() = 0;
  // May be called again to replace the configuration.
  virtual void Init(const ShellEventReporterInitInfo* info) = 0;
  // `params` is a JSON text; events reported before the first Init wait for it. `value` has
  // no effect.
  virtual void Report(const char* event, const char* params, int value) = 0;
};

}  // namespace downloader

extern "C" {

FETCHKIT_EXPORT downloader::IShellEventReporter* CreateShellEventReporter();
// Null is ignored; events still waiting for Init are dropped.
FETCHKIT_EXPORT void DestoryShellEventReporter(downloader::IShellEventReporter* reporter);

}  // extern "C"
