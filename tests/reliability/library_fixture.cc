/*
 * Prepares each test: the built library's exports are checked, the loopback server starts, every
 * origin points at it and "/v1/json" answers "{}". CreateDownloader builds the downloader from a
 * fresh InitRecord, and TearDown ends and destroys it if it is still set.
 */
#include "reliability/library_fixture.h"

namespace reliability {

void LoadedLibraryTest::SetUp() {
  ASSERT_TRUE(Library::Built().complete());
  ASSERT_TRUE(server_.Start());
  env_.SetOrigins(server_.Origin());
  server_.AddStatus("/v1/json", 200, "{}", "application/json");
}

void LoadedLibraryTest::TearDown() {
  // A test that ends the downloader itself must reset downloader_ to null first, or Uninit and
  // destroy run a second time.
  if (downloader_ != nullptr) {
    downloader_->Uninit();
    Library::Built().destroy_downloader(downloader_);
    downloader_ = nullptr;
  }
}

void LoadedLibraryTest::CreateDownloader(downloader::IShellDownloaderDelegate* host,
                                         bool enable_log) {
  record_ = std::make_unique<InitRecord>(server_.Origin());
  // The library copies what it needs from the record during Init.
  downloader::ShellDownloaderInitInfo info = record_->info();
  info.enable_log = enable_log;
  downloader_ = Library::Built().create_downloader();
  downloader_->Init(&info);
  downloader_->SetDelegate(host);
}

}  // namespace reliability
