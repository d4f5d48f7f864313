/*
 * Support code for the reliability tests. It loads the downloader library once per process and
 * gives each test its own folders and environment variables, restoring the variables when the test
 * ends. It also builds application bundles with deterministic content and zips them, compares
 * folder trees by digest, runs external tools, polls for conditions with a deadline, and caps file
 * sizes to stand in for a full disk. HostEnvironment records each variable before it changes it
 * and waits for child processes before undoing anything. InitRecord owns the origin string that
 * its init info points into.
 */
#include "reliability/install_harness.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

// Passed to posix_spawnp so spawned tools see the variables HostEnvironment::Set changed in this
// process.
extern char** environ;

namespace reliability {
namespace fs = std::filesystem;

namespace {

// Returns the stream state after close, so a write or flush that fails, for example past a file
// size limit, gives false.
bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

// Runs `argv` (looked up in PATH) in `dir`, output discarded. Returns its exit status or -1.
int RunIn(const std::string& dir, const std::vector<std::string>& argv) {
  // The child changes into `dir` before exec, and its stdout goes to /dev/null while stderr stays
  // attached for diagnosis.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0]; a nonzero return means nothing ran and there is no pid
  // to wait on.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal also gives -1, so callers cannot tell it from a spawn failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a process started by this one is still running.
bool HasChildProcesses() {
  // Children are found by matching the parent pid field in each /proc/<pid>/stat against ours.
  const std::string parent = std::to_string(::getpid());
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Example: "812 (my tool) S 640 ..." leaves " S 640 ...", so state is "S" and ppid is "640".
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // A finished child that nobody reaped yet writes nothing more.
    if (ppid == parent && state != "Z") return true;
  }
  return false;
}

}  // namespace

const Library& Library::Built() {
  // A function-local static is initialised once even when threads race, and the dlopen handle is
  // never closed, so the function pointers stay valid for the life of the process.
  static const Library library = [] {
    Library loaded;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here instead of at the
    // first call, and RTLD_LOCAL keeps the library's symbols out of later lookups.
    void* handle = ::dlopen(FETCHKIT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // On failure the returned Library keeps whatever values its members have by default.
    if (handle == nullptr) return loaded;
    loaded.create_downloader = reinterpret_cast<downloader::IShellDownloader* (*)()>(
        ::dlsym(handle, "CreateShellDownloader"));
    loaded.destroy_downloader = reinterpret_cast<void (*)(downloader::IShellDownloader*)>(
        ::dlsym(handle, "DestoryShellDownloader"));
    return loaded;
  }();
  return library;
}

HostEnvironment::HostEnvironment() {
  // The folders are created before any variable points the library at them.
  for (const char* folder : {"tmp", "data", "Applications", "Volumes"}) {
    fs::create_directories(root_.Join(folder));
  }
  Set("TMPDIR", tmp());
  Set("XDG_DATA_HOME", Join("data"));
  Set("FETCHKIT_APPLICATIONS_DIR", applications());
  Set("FETCHKIT_VOLUMES_DIR", volumes());
  Set("FETCHKIT_KEYCHAIN_FILE", Join("keychain"));
  Set("FETCHKIT_DEMO_MARKER", Join("launched"));
}

HostEnvironment::~HostEnvironment() {
  // A mount or eject the library started may still be running after Uninit; it would
  // write into the folder again after it was removed.
  WaitUntil([] { return !HasChildProcesses(); }, std::chrono::seconds(60));
  // Restoring in reverse makes a name set twice end at its first saved value: Set("X", a) saves o,
  // Set("X", b) saves a, and undoing b then a leaves o.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void HostEnvironment::SetOrigins(const std::string& origin) {
  Set("FETCHKIT_SETTINGS_ORIGIN", origin);
  Set("FETCHKIT_ANALYTICS_ORIGIN", origin);
  Set("FETCHKIT_REGISTRATION_ORIGIN", origin);
}

void HostEnvironment::Set(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // An absent variable is saved as nullopt so the destructor unsets it instead of setting it to an
  // empty string.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  ::setenv(name, value.c_str(), 1);
}

// setting_url and setting_url_oversea point into origin_, so they are valid only while this record
// lives.
InitRecord::InitRecord(std::string setting_origin) : origin_(std::move(setting_origin)) {
  info_.aid = "2020";
  info_.shell_version_code = "100";
  info_.shell_did = "3456789";
  info_.channel_id = "stable";
  info_.guid = "0123456789abcdef0123456789abcdef";
  info_.shell_application_name = "QE Overseas";
  info_.install_app_version = "1.0.0";
  info_.config_key = "mac_update";
  info_.config_key_oversea = "mac_update";
  info_.is_oversea = true;
  info_.setting_url = origin_.c_str();
  info_.setting_url_oversea = origin_.c_str();
  info_.silent_install = true;
  info_.language_and_region = "en_US";
  info_.package_path = "";
}

std::string SettingsAnswer(const std::string& version, const std::string& url,
                           const std::string& md5) {
  // Inputs go into the JSON unescaped, so they must not contain quotes or backslashes.
  return R"({"data":{"settings":{"mac_update":{"enable":1,"version":")" + version + R"(","url":")" +
         url + R"(","md5":")" + md5 + R"(","strategy":"normal"}}}})";
}

bool MakeApp(const std::string& folder, const std::string& version, size_t payload_bytes,
             uint32_t seed) {
  const std::string app = folder + "/" + kAppName;
  const std::string framework = app + "/Contents/Frameworks/QEKit.framework";
  std::error_code error;
  // Clearing an earlier bundle first means create_directories below really creates each folder; it
  // returns false when nothing was created.
  fs::remove_all(app, error);
  for (const std::string& dir :
       {app + "/Contents/MacOS", app + "/Contents/Resources", framework + "/Versions/A"}) {
    if (!fs::create_directories(dir, error)) return false;
  }
  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.varnel.qeoverseas</string>\n"
      "\t<key>CFBundleExecutable</key>\n\t<string>QEOverseas</string>\n"
      "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
      version + "</string>\n</dict>\n</plist>\n";
  const std::string program =
      "#!/bin/sh\nmarker=${FETCHKIT_DEMO_MARKER:-${TMPDIR:-/tmp}/qeoverseas-launched}\n"
      "echo \"QE Overseas " +
      version + " launched\" >\"$marker\"\n";
  std::string payload(payload_bytes, '\0');
  // A fixed seed makes the payload, and with it the tree digest, the same on every run, while
  // different seeds make v1 and v2 differ even at equal sizes.
  std::mt19937 random(seed);
  for (char& byte : payload) byte = static_cast<char>(random());
  if (!WriteFile(app + "/Contents/Info.plist", plist) ||
      !WriteFile(app + "/Contents/MacOS/QEOverseas", program) ||
      !WriteFile(app + "/Contents/Resources/version.txt", version + "\n") ||
      !WriteFile(app + "/Contents/Resources/payload.bin", payload) ||
      !WriteFile(framework + "/Versions/A/QEKit", "QEKit " + version + "\n")) {
    return false;
  }
  fs::permissions(app + "/Contents/MacOS/QEOverseas", fs::perms(0755), error);
  // Versions/Current points to A and QEKit points through it, so the bundle holds both a directory
  // link and a file link for copies and digests to preserve.
  fs::create_directory_symlink("A", framework + "/Versions/Current", error);
  if (error) return false;
  fs::create_symlink("Versions/Current/QEKit", framework + "/QEKit", error);
  return !error;
}

bool MakeDiskImage(const std::string& folder, const std::string& image) {
  std::error_code ignored;
  // zip adds to an archive that already exists, so an old image is removed first to get only this
  // bundle.
  fs::remove(image, ignored);
  // Run from `folder`, so archive paths start at the bundle name; -y stores symlinks as links and
  // -r recurses.
  return RunIn(folder, {"zip", "-qry", image, kAppName}) == 0;
}

bool CopyTree(const std::string& from, const std::string& to) {
  std::error_code error;
  // copy_symlinks copies links as links instead of following them, which keeps the framework
  // layout that TreeDigest compares.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  return !error;
}

// One line per entry, such as "Contents/MacOS/QEOverseas file x <md5>", sorted and joined. A
// missing root gives an empty string, an empty folder gives "empty folder\n", and an iteration
// error gives "unreadable: ..." so that each case compares unequal to the others.
std::string TreeDigest(const std::string& root) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return std::string();
  std::vector<std::string> lines;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(root).string();
    const fs::file_status status = fs::symlink_status(path, error);
    std::string line = relative + " ";
    if (fs::is_symlink(status)) {
      line += "link " + fs::read_symlink(path, error).string();
    } else if (fs::is_directory(status)) {
      line += "dir";
    } else {
      const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      line += std::string("file ") + (executable ? "x " : "- ") + Md5Hex(ReadFile(path.string()));
    }
    lines.push_back(std::move(line));
  }
  if (error) return "unreadable: " + error.message();
  std::sort(lines.begin(), lines.end());
  std::string digest;
  for (const std::string& line : lines) digest += line + "\n";
  return digest.empty() ? "empty folder\n" : digest;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened yields an empty list rather than an error.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Polls every 20 ms. After the deadline it checks once more, so a condition that becomes true
// right at the end still counts; otherwise it returns false.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  // If the current limit cannot be read, nothing is changed and ok() stays as the member's
  // default.
  if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process.
  saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved_;
  // An unprivileged process cannot raise the soft limit above the hard limit, so the requested
  // size is capped at rlim_max.
  limit.rlim_cur = std::min(bytes, saved_.rlim_max);
  ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// The limit is restored before the handler, so no write can hit the low limit while the default,
// fatal SIGXFSZ action is back in place.
ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, saved_handler_);
}

}  // namespace reliability
