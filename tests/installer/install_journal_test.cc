/*
 * Exercises the install journal, the hidden names the installer uses beside a target bundle, and
 * the cleanup of leftovers. The first test writes an InstallRecord and reads it back field by
 * field. It then shows that a field holding a line end is refused, and that a journal file in
 * another format reads as none and is only deleted by recovery. The naming test checks, entry by
 * entry, which process id OwnerOf gives each name. The last test lays out leftovers of a reaped
 * process and of the live parent process, and expects RemoveInstallLeftovers to delete only the
 * former and to put an aside bundle back when the target is missing.
 */
#include "app_shell/auto_updater/install_journal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/auto_updater/bundle_swap.h"
#include "app_shell/auto_updater/install_recovery.h"
#include "support/plain_rights.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::WriteTextFile;

// The id of a process that has ended and been reaped.
int64_t GonePid() {
  // A child that exits at once and is reaped with waitpid leaves an id that no running process
  // holds, so names carrying it count as leftovers of a run that is gone.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(InstallJournalTest, RecordSurvivesTheRoundTrip) {
  testing_support::ScopedTempDir temp;
  const app_shell::InstallJournal journal(temp.path().string());
  // The temporary folder starts with no journal, so Read yields no value rather than a record.
  EXPECT_FALSE(journal.Read().has_value());

  app_shell::InstallRecord record;
  record.pid = 4242;
  record.step = app_shell::InstallStep::kRemoveOld;
  record.package_path = "/cache/app_shell_cache_1.dmg";
  record.attach_pid = 4243;
  record.mount_path = "/Volumes/QE Overseas";
  record.target = "/Applications/QE Overseas.app";
  record.staging = "/Applications/.QE Overseas.app.fk-staging-4242";
  record.aside = "/Applications/.QE Overseas.app.fk-previous-4242";
  // The identity is a pair of numbers and both must survive the round trip. new_bundle is never
  // set, to show that an absent optional stays absent after Read.
  record.old_bundle = platform::FileIdentity{2049, 77};
  ASSERT_TRUE(journal.Write(record));

  const std::optional<app_shell::InstallRecord> read = journal.Read();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->pid, record.pid);
  EXPECT_EQ(read->step, record.step);
  EXPECT_EQ(read->package_path, record.package_path);
  EXPECT_EQ(read->attach_pid, record.attach_pid);
  EXPECT_EQ(read->mount_path, record.mount_path);
  EXPECT_EQ(read->target, record.target);
  EXPECT_EQ(read->staging, record.staging);
  EXPECT_EQ(read->aside, record.aside);
  EXPECT_EQ(read->old_bundle, record.old_bundle);
  EXPECT_FALSE(read->new_bundle.has_value());

  // A line end in a single field must make Write refuse the whole record. Remove afterwards
  // deletes the file, so the next part starts with no journal.
  record.target = "/Applications/Two\nLines.app";
  EXPECT_FALSE(journal.Write(record)) << "a line end would break the format";
  EXPECT_TRUE(journal.Remove());
  EXPECT_FALSE(fs::exists(journal.path()));

  // Not a record of ours: read as none, and recovery only removes the file.
  WriteTextFile(journal.path(), "something else\n");
  EXPECT_FALSE(journal.Read().has_value());
  // Recovery is given the folder that holds the journal, not the journal's own path.
  app_shell::RecoverInterruptedInstall(temp.path().string());
  EXPECT_FALSE(fs::exists(journal.path()));
}

TEST(HiddenNamesTest, OnlyTheInstallersOwnNamesAreClaimed) {
  // Only the last component of the target path, QEOverseas.app, appears in the entries below.
  const app_shell::HiddenNames names("/Applications/QEOverseas.app");
  // Expected owners: the trailing pid for fk- names, and the pid after removing- for names already
  // being removed (77 wins over the inner 123). The fixed installing and previous names give 0.
  // Anything else gives nullopt, including an empty, non-numeric or two-part pid, an unknown kind,
  // another bundle, or a user's own name.
  const struct {
    const char* entry;
    std::optional<int64_t> owner;
  } cases[] = {
      {".QEOverseas.app.fk-staging-123", 123},
      {".QEOverseas.app.fk-unzip-123", 123},
      {".QEOverseas.app.fk-previous-123", 123},
      {".QEOverseas.app.fk-removing-123-4", 123},
      {"..QEOverseas.app.fk-removing-123-4.removing-77-0", 77},
      {".QEOverseas.app.installing", 0},
      {".QEOverseas.app.previous", 0},
      {"..QEOverseas.app.previous.removing-55-0", 55},
      {"QEOverseas.app", std::nullopt},
      {".QEOverseas.app", std::nullopt},
      {".QEOverseas.app.backup", std::nullopt},
      {".QEOverseas.app.fk-staging-", std::nullopt},
      {".QEOverseas.app.fk-staging-12x", std::nullopt},
      {".QEOverseas.app.fk-staging-1-2", std::nullopt},
      {".QEOverseas.app.fk-other-1", std::nullopt},
      {".Other.app.fk-staging-1", std::nullopt},
      {"..QEOverseas.app.backup.removing-1-0", std::nullopt},
      {".DS_Store", std::nullopt},
  };
  for (const auto& c : cases) {
    // Streaming the entry names the failing case in the test output.
    EXPECT_EQ(names.OwnerOf(c.entry), c.owner) << c.entry;
  }
}

TEST(HiddenNamesTest, LeftoversOfGoneRunsGoAndEverythingElseStays) {
  testing_support::ScopedTempDir temp;
  const std::string apps = temp.Join("Applications");
  const std::string target = apps + "/QEOverseas.app";
  const app_shell::HiddenNames names(target);
  const int64_t gone = GonePid();
  // The parent process is alive for the whole test, so its staging folder must survive cleanup.
  const std::string live = names.Staging(::getppid());
  const std::string user_file = apps + "/.QEOverseas.app.backup";
  // Each directory gets a Contents folder so that it looks like a bundle rather than an empty
  // folder.
  for (const std::string& dir : {target, names.Staging(gone), names.Removing(gone), live}) {
    fs::create_directories(dir + "/Contents");
  }
  WriteTextFile(user_file, "the user's");
  WriteTextFile(apps + "/Notes.txt", "the user's");

  // Cleanup is expected to delete the gone run's staging and removing folders and to leave the
  // target, the live run's staging and both user files.
  EXPECT_TRUE(app_shell::RemoveInstallLeftovers(
      target, app_shell::PlainBundleOperations(platform::FileManager::Default(), false)));
  std::vector<std::string> left;
  // directory_iterator gives no fixed order, so the names are sorted. The expected list is already
  // in byte order, because '.' sorts before 'N' and 'N' before 'Q'.
  for (const auto& entry : fs::directory_iterator(apps)) left.push_back(entry.path().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{apps + "/.QEOverseas.app.backup", live,
                                            apps + "/Notes.txt", target}));

  // With nothing at the target, a gone run's previous bundle is put back.
  fs::remove_all(target);
  // The previous bundle of the gone run now sits aside while the target is empty.
  fs::create_directories(names.Aside(gone) + "/Contents");
  EXPECT_TRUE(app_shell::RemoveInstallLeftovers(
      target, app_shell::PlainBundleOperations(platform::FileManager::Default(), false)));
  // The aside bundle was renamed back onto the target, so its Contents folder is found there and
  // the aside name is gone.
  EXPECT_TRUE(fs::exists(target + "/Contents"));
  EXPECT_FALSE(fs::exists(names.Aside(gone)));
}

}  // namespace
