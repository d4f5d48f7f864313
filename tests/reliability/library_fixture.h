// The fixture of the reliability tests that drive one downloader of the built library: a
// loopback server answering for every origin, a HostEnvironment pointed at it, and the
// downloader, which TearDown ends and destroys unless the test did so itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "reliability/install_harness.h"
#include "shell_downloader_api.h"
#include "support/loopback_server.h"

namespace reliability {

class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates downloader_ with the tests' init record, the library's log on when `enable_log`
  // is set, and hands it `host`.
  void CreateDownloader(downloader::IShellDownloaderDelegate* host, bool enable_log = false);

  HostEnvironment env_;
  testing_support::LoopbackServer server_;
  std::unique_ptr<InitRecord> record_;
  downloader::IShellDownloader* downloader_ = nullptr;
};

}  // namespace reliability
