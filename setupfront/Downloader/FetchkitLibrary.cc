/*
 * Opens the shared library with dlopen and resolves its exported factory functions into a
 * FetchkitLibrary. The process exits when the library or its create-downloader symbol cannot be
 * had. The other symbols are stored as dlsym returned them, null when absent.
 */
#include "FetchkitLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/bundles.h"

namespace {

const char* LastLoaderError() {
  // dlerror hands back the pending loader message and clears it, or null when nothing failed since
  // the last call.
  const char* error = ::dlerror();
  return error != nullptr ? error : "unknown error";
}

[[noreturn]] void ExitWith(const char* format, const char* detail) {
  // The format gets this source file's name for its first %s and the loader's reason for its
  // second.
  std::printf(format, __FILE__, detail);
  std::fflush(stdout);
  std::exit(1);
}

template <typename Fn>
Fn Resolve(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

FetchkitLibrary FetchkitLibrary::LoadOrExit(const std::string& file_name) {
  // The program ships with the library beside it; the search path is the fallback for an
  // installed layout.
  const std::string beside = platform::ResourceDirectory() + "/" + file_name;
  // RTLD_LAZY binds functions on their first call, and RTLD_LOCAL keeps the library's symbols out
  // of lookups made for libraries opened later.
  void* handle = ::dlopen(beside.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) handle = ::dlopen(file_name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) ExitWith("[%s] Unable to load library: %s\n", LastLoaderError());

  FetchkitLibrary library;
  ::dlerror();
  library.create_downloader = Resolve<CreateDownloaderFn>(handle, "CreateShellDownloader");
  if (library.create_downloader == nullptr) {
    ExitWith("[%s] Unable to get symbol: %s\n", LastLoaderError());
  }
  library.create_reporter = Resolve<CreateReporterFn>(handle, "CreateShellEventReporter");
  library.destroy_downloader = Resolve<DestroyDownloaderFn>(handle, "DestoryShellDownloader");
  library.destroy_reporter = Resolve<DestroyReporterFn>(handle, "DestoryShellEventReporter");
  library.set_attempt_callback =
      Resolve<SetAttemptCallbackFn>(handle, "SetShellDownloaderSettingsAttemptCallback");
  // The handle is deliberately never closed.
  return library;
}
