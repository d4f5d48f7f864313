// Putting a new application bundle in place so that its name only ever holds a complete
// bundle: build it under a hidden name beside the installed one, swap the two names in
// one step, then remove the old bundle under a hidden name. The install journal records
// each step before it starts, so a later run can finish or undo it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app_shell/auto_updater/install_journal.h"
#include "platform/file_manager.h"

namespace app_shell {

// Whether `name` can name a bundle directly inside the applications folder: not empty, not
// "." or "..", no "/". Any of those would aim the installer's steps at the folder itself or
// at a place outside it.
bool IsSingleName(const std::string& name);

// The hidden names the installer makes beside a bundle "<folder>/<Name>". Each carries
// the id of the process that made it, so a run can tell a live installation's folders
// from the leftovers of a dead one, and none can be taken for a user's file.
class HiddenNames {
 public:
  explicit HiddenNames(std::string target);

  const std::string& target() const { return target_; }
  const std::string& folder() const { return folder_; }
  const std::string& bundle_name() const { return name_; }

  std::string Staging(int64_t pid) const { return Make("staging", pid); }
  std::string Unzip(int64_t pid) const { return Make("unzip", pid); }
  std::string Aside(int64_t pid) const { return Make("previous", pid); }
  // A new name for a bundle about to be removed.
  std::string Removing(int64_t pid) const;

  // When `entry` (a name in folder()) is one of the installer's hidden names for this
  // bundle, the id of the process it belongs to; 0 for names of earlier releases, which
  // carry none. nullopt for every other name.
  std::optional<int64_t> OwnerOf(const std::string& entry) const;

  // Whether `entry` is a hidden name that holds a complete previous bundle.
  bool IsPrevious(const std::string& entry) const;

 private:
  std::string Make(const char* kind, int64_t pid) const;

  std::string target_;
  std::string folder_;
  std::string name_;
};

// How the installer changes the applications folder: with plain file operations, or with
// administrator rights when the folder refuses them. Errors carry the macOS file codes.
class BundleOperations {
 public:
  virtual ~BundleOperations() = default;
  virtual platform::FileError Copy(const std::string& source, const std::string& to) const = 0;
  virtual platform::FileError Exchange(const std::string& a, const std::string& b) const = 0;
  virtual platform::FileError Rename(const std::string& from, const std::string& to) const = 0;
  virtual platform::FileError Remove(const std::string& path) const = 0;
};

class PlainBundleOperations : public BundleOperations {
 public:
  // `elevate_removal`: a refused removal is repeated with administrator rights (which
  // may ask the user).
  explicit PlainBundleOperations(const platform::FileManager& files, bool elevate_removal = true)
      : files_(files), elevate_removal_(elevate_removal) {}
  platform::FileError Copy(const std::string& source, const std::string& to) const override;
  platform::FileError Exchange(const std::string& a, const std::string& b) const override;
  platform::FileError Rename(const std::string& from, const std::string& to) const override;
  platform::FileError Remove(const std::string& path) const override;

 private:
  const platform::FileManager& files_;
  const bool elevate_removal_;
};

class AdministratorBundleOperations : public BundleOperations {
 public:
  platform::FileError Copy(const std::string& source, const std::string& to) const override;
  platform::FileError Exchange(const std::string& a, const std::string& b) const override;
  platform::FileError Rename(const std::string& from, const std::string& to) const override;
  platform::FileError Remove(const std::string& path) const override;
};

enum class PlaceResult {
  kPlaced,       // The new bundle is at the target; the old one is gone (or logged).
  kBuildFailed,  // The new bundle could not be built; nothing changed.
  kSwapFailed,   // The new bundle could not be put in place; the old one is as it was.
};

struct PlaceOutcome {
  PlaceResult result = PlaceResult::kPlaced;
  platform::FileError error;  // Why, when not placed.
};

// Whether the record's target holds a complete bundle or never had one, i.e. nothing of
// the old bundle hangs on a hidden name that only the journal still points at.
bool IsTargetSettled(const InstallRecord& record);

// Puts a new bundle at record->target. `build` makes the complete bundle at
// record->staging (a new name) and returns why it could not. record->aside is where the
// old bundle goes when the file system cannot swap. Journals each step first; after a
// failure nothing of the new bundle is left.
PlaceOutcome PlaceBundle(const InstallJournal& journal, InstallRecord* record,
                         const BundleOperations& operations,
                         const std::function<platform::FileError()>& build);

}  // namespace app_shell
