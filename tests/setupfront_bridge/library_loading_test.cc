// The installer cannot run without its library: a missing library or factory ends it.
#include <gtest/gtest.h>

#include "FetchkitLibrary.h"

namespace {

TEST(LibraryLoadingDeathTest, MissingLibraryOrFactoryEndsTheProcessWithStatusOne) {
  // The registration library is real but exports no downloader factory.
  for (const char* file_name : {"libnothing-here.so", ENROLLKIT_FILE_NAME}) {
    SCOPED_TRACE(file_name);
    EXPECT_EXIT(FetchkitLibrary::LoadOrExit(file_name), ::testing::ExitedWithCode(1), "");
  }
}

TEST(LibraryLoadingTest, TheBuiltLibraryHasAllFourExports) {
  const FetchkitLibrary library = FetchkitLibrary::LoadOrExit("libfetchkit.so");
  EXPECT_NE(library.create_downloader, nullptr);
  EXPECT_NE(library.destroy_downloader, nullptr);
  EXPECT_NE(library.create_reporter, nullptr);
  EXPECT_NE(library.destroy_reporter, nullptr);
}

}  // namespace
