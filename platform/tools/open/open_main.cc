// Stand-in for the tool that opens a file or application: an application bundle is
// launched like the workspace launches it; any other file goes to the desktop's
// default handler.
#include <sys/stat.h>

#include <iostream>
#include <string>

#include "platform/bundles.h"
#include "platform/subprocess.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: open <application bundle or file>\n";
    return 1;
  }
  std::string path = argv[1];
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::cerr << "The file " << path << " does not exist.\n";
    return 1;
  }
  if (S_ISDIR(st.st_mode) && platform::ReadBundleInfo(path)) {
    const platform::LaunchResult result = platform::LaunchApplication(path);
    if (!result.launched) {
      std::cerr << "Unable to launch " << path << ": " << result.failure_reason << "\n";
      return 1;
    }
    return 0;
  }
  if (platform::LaunchDetached({"xdg-open", path}, "/") != 0) {
    std::cerr << "No application knows how to open " << path << ".\n";
    return 1;
  }
  return 0;
}
