#include "platform/processes.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder with its links resolved and no trailing slash, as /proc names executables.
std::string CanonicalFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  std::string path = ::realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The ids, in order, of the running processes whose /proc folder ("/proc/<pid>") `matches`.
template <typename Predicate>
std::vector<int64_t> ProcessesWhere(const Predicate& matches) {
  std::vector<int64_t> found;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long long pid = ::strtoll(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (matches(std::string("/proc/") + entry->d_name)) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

bool IsProcessAlive(int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // A process that ended but was not reaped yet (its parent died, and the one that
  // inherited it is slow to reap) runs no more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

std::vector<int64_t> ProcessesWithArguments(const std::vector<std::string>& arguments) {
  return ProcessesWhere([&](const std::string& proc_folder) {
    std::ifstream in(proc_folder + "/cmdline", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string argument; std::getline(in, argument, '\0');) argv.push_back(argument);
    bool all = !argv.empty();
    for (const std::string& wanted : arguments) {
      all = all && std::find(argv.begin(), argv.end(), wanted) != argv.end();
    }
    return all;
  });
}

std::vector<int64_t> ProcessesRunningFrom(const std::string& folder) {
  const std::string prefix = CanonicalFolder(folder) + "/";
  return ProcessesWhere([&](const std::string& proc_folder) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink((proc_folder + "/exe").c_str(), target, sizeof(target) - 1);
    if (n <= 0) return false;
    const std::string executable(target, static_cast<size_t>(n));
    return executable.compare(0, prefix.size(), prefix) == 0;
  });
}

}  // namespace platform
