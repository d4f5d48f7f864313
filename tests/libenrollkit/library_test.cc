// The shared library as a host loads it: only the documented functions are exported, and
// they answer through the dynamic loader.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "enrollkit.h"

namespace {

// Deleter for std::unique_ptr, so the handle is closed on every exit, including an ASSERT that
// returns early.
struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

TEST(SharedLibrary, ExportsExactlyThePlainInterface) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so dlsym on this handle
  // finds only what the library itself exports.
  std::unique_ptr<void, LibraryCloser> library(
      dlopen(ENROLLKIT_LIBRARY_PATH, RTLD_LAZY | RTLD_LOCAL));
  ASSERT_TRUE(library) << dlerror();
  for (const char* name :
       {"kx_ug_dr_init", "kx_ug_dr_get_version_code", "kx_ug_dr_get_version_name",
        "kx_ug_dr_get_platform", "kx_ug_dr_set_log_priority", "kx_ug_dr_log",
        "kx_ug_dr_log_set_prio", "kx_ug_dr_read_exec_cmd"}) {
    EXPECT_NE(dlsym(library.get(), name), nullptr) << name;
  }
  // These routines are called directly by the other tests, yet the loader must not find them
  // through the handle.
  for (const char* name : {"vetlog_decrypt", "dr_get_system", "g_callback", "str_trim"}) {
    EXPECT_EQ(dlsym(library.get(), name), nullptr) << name << " leaks out of the library";
  }

  // Each pointer is cast to the type of the function declared in enrollkit.h, so calls through it
  // use the documented signature.
  const auto version_code = reinterpret_cast<decltype(&kx_ug_dr_get_version_code)>(
      dlsym(library.get(), "kx_ug_dr_get_version_code"));
  const auto version_name = reinterpret_cast<decltype(&kx_ug_dr_get_version_name)>(
      dlsym(library.get(), "kx_ug_dr_get_version_name"));
  const auto platform_name = reinterpret_cast<decltype(&kx_ug_dr_get_platform)>(
      dlsym(library.get(), "kx_ug_dr_get_platform"));
  const auto init =
      reinterpret_cast<decltype(&kx_ug_dr_init)>(dlsym(library.get(), "kx_ug_dr_init"));
  const auto run = reinterpret_cast<decltype(&kx_ug_dr_read_exec_cmd)>(
      dlsym(library.get(), "kx_ug_dr_read_exec_cmd"));
  ASSERT_TRUE(version_code && version_name && platform_name && init && run);
  EXPECT_EQ(version_code(), 1);
  EXPECT_STREQ(version_name(), "1.2.6");
  EXPECT_STREQ(platform_name(), "MAC");
  // With null pointers and an empty string, init refuses with the parameter error.
  EXPECT_EQ(init(nullptr, nullptr, nullptr, 0, "", nullptr), KX_UG_DR_ERR_PARAM);
  // A null parser adds nothing, so the result is the command's exit status, 3.
  EXPECT_EQ(run("exit 3", nullptr, nullptr), 3);
}

}  // namespace
