/*
 * Stores the install record as a versioned text file of key=value lines. Write puts every field
 * into a temporary file, optionally fsyncs it, renames it over the journal and flushes the folder;
 * Read refuses a wrong first line, a line without '=', an unknown step or an oversized file.
 * ReachedInstallPoint counts, process-wide, the points an installation passes.
 */
#include "app_shell/auto_updater/install_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/fd_io.h"
#include "platform/paths.h"
#include "platform/scoped_fd.h"
#include "runtime/logging.h"

namespace app_shell {
namespace {

constexpr char kJournalName[] = "install.journal";
constexpr char kFormatLine[] = "fetchkit-install-journal 1";

// Indexed by InstallStep's value, so this order must match the enum's order; these names are what
// the journal stores.
constexpr std::array<const char*, 5> kStepNames = {"attach", "stage", "swap", "remove-old",
                                                   "detach"};

// Shared by every thread; atomic so concurrent points each get a distinct ordinal.
std::atomic<int> g_points_reached{0};

std::optional<InstallStep> StepFromName(const std::string& name) {
  for (size_t i = 0; i < kStepNames.size(); ++i) {
    if (name == kStepNames[i]) return static_cast<InstallStep>(i);
  }
  return std::nullopt;
}

// Device 16777220 and inode 42 give "16777220:42"; an unset identity becomes the empty string,
// which IdentityFromText reads back as unset because it has no colon.
std::string IdentityText(const std::optional<platform::FileIdentity>& identity) {
  if (!identity) return "";
  return std::to_string(identity->device) + ":" + std::to_string(identity->inode);
}

std::optional<platform::FileIdentity> IdentityFromText(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  char* end = nullptr;
  platform::FileIdentity identity;
  identity.device = std::strtoull(text.c_str(), &end, 10);
  // The device digits must end exactly at the colon, so "a:5" is refused; the inode's digits must
  // run to the end of the text.
  if (end != text.c_str() + colon) return std::nullopt;
  identity.inode = std::strtoull(text.c_str() + colon + 1, &end, 10);
  if (*end != '\0') return std::nullopt;
  return identity;
}

// Paths may hold any byte but a line end would break the line format; such a path is
// never one the installer makes, so it is refused rather than escaped.
bool IsOneLine(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

const char* InstallStepName(InstallStep step) { return kStepNames[static_cast<size_t>(step)]; }

InstallJournal::InstallJournal(const std::string& folder)
    : folder_(folder), path_(folder + "/" + kJournalName) {}

bool InstallJournal::Write(const InstallRecord& record, bool durable) const {
  // A std::map, so the lines come out sorted by key, not in this listed order.
  const std::map<std::string, std::string> fields = {
      {"pid", std::to_string(record.pid)},
      {"step", InstallStepName(record.step)},
      {"package", record.package_path},
      {"attach_pid", std::to_string(record.attach_pid)},
      {"mount", record.mount_path},
      {"target", record.target},
      {"staging", record.staging},
      {"aside", record.aside},
      {"old", IdentityText(record.old_bundle)},
      {"new", IdentityText(record.new_bundle)},
  };
  std::string text = std::string(kFormatLine) + "\n";
  for (const auto& [key, value] : fields) {
    // Checked before anything touches the disk, so a refused record leaves the existing journal as
    // it was.
    if (!IsOneLine(value)) {
      LOG(ERROR) << "[auto_updater] install journal: a path with a line end";
      return false;
    }
    text += key + "=" + value + "\n";
  }

  const std::string temporary = path_ + ".new";
  {
    platform::ScopedFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // For a durable write the data is flushed before the rename, so the record is on disk before
    // it appears under the journal's name.
    if (!fd.valid() || !platform::WriteAll(fd.get(), text) || (durable && ::fsync(fd.get()) != 0)) {
      LOG(ERROR) << "[auto_updater] cannot write the install journal " << temporary;
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    LOG(ERROR) << "[auto_updater] cannot put the install journal in place at " << path_;
    ::unlink(temporary.c_str());
    return false;
  }
  // Flushing the folder makes the rename itself survive a power cut; its result is not checked.
  if (durable) platform::SyncFolder(folder_);
  return true;
}

std::optional<InstallRecord> InstallJournal::Read() const {
  platform::ScopedFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 64 * 1024) return std::nullopt;  // Not a journal of ours.
  }

  std::istringstream lines(text);
  std::string line;
  // A missing or different first line means another format, so the whole file is refused.
  if (!std::getline(lines, line) || line != kFormatLine) return std::nullopt;
  std::map<std::string, std::string> fields;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    // A later duplicate key overwrites an earlier one; only the first '=' splits, so a value may
    // contain '='.
    fields[line.substr(0, equals)] = line.substr(equals + 1);
  }

  InstallRecord record;
  // operator[] gives an empty string for an absent key, so a missing step is refused while other
  // missing fields read as 0 or empty.
  const std::optional<InstallStep> step = StepFromName(fields["step"]);
  if (!step) return std::nullopt;
  record.step = *step;
  record.pid = std::strtoll(fields["pid"].c_str(), nullptr, 10);
  record.package_path = fields["package"];
  record.attach_pid = std::strtoll(fields["attach_pid"].c_str(), nullptr, 10);
  record.mount_path = fields["mount"];
  record.target = fields["target"];
  record.staging = fields["staging"];
  record.aside = fields["aside"];
  record.old_bundle = IdentityFromText(fields["old"]);
  record.new_bundle = IdentityFromText(fields["new"]);
  return record;
}

bool InstallJournal::Remove() const {
  // A journal that is already gone counts as removed.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return false;
  platform::SyncFolder(folder_);
  return true;
}

void ReachedInstallPoint() {
  // Ordinals start at 1, because the first call gets 0 from fetch_add.
  const int ordinal = g_points_reached.fetch_add(1) + 1;
#if defined(FETCHKIT_DCHECK_IS_ON)
  // The kill soak stops an installation at each point in turn, the hardest way there is.
  static const int kill_at = [] {
    const std::optional<std::string> value = platform::GetEnv("FETCHKIT_INSTALL_KILL_AT");
    return value ? std::atoi(value->c_str()) : 0;
  }();
  if (ordinal == kill_at) ::raise(SIGKILL);
#else
  (void)ordinal;
#endif
}

int InstallPointsReached() { return g_points_reached.load(); }

}  // namespace app_shell
