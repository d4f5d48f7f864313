// Deltas between bundles made on disk: what the writer chooses for each file, the bundle
// the applier builds, and every refusal leaving no staging folder behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "app_shell/delta/delta_apply.h"
#include "app_shell/delta/delta_create.h"
#include "app_shell/delta/delta_format.h"
#include "bundle_tree.h"
#include "support/file_digest.h"
#include "support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using app_shell::delta::ApplyDelta;
using app_shell::delta::ApplyResult;
using app_shell::delta::CreateDelta;
using app_shell::delta::DeltaStats;
using delta_testing::DiffTrees;
using delta_testing::MakeFolder;
using delta_testing::MakeLink;
using delta_testing::SomeBytes;
using delta_testing::WriteFile;

class DeltaTest : public ::testing::Test {
 protected:
  // temp_ is declared before old_ and new_, so it is constructed first and its Join can be used in
  // this initializer list.
  DeltaTest() : old_(temp_.Join("old/App.app")), new_(temp_.Join("new/App.app")) {}

  // Two versions that differ in every way a release can: edits, additions, removals, a
  // rename, mode and link changes, an empty file and an empty folder.
  void MakeVersions() {
    // The edit overwrites 64 bytes at offset 200,000 and inserts 22 bytes at 300,000. The new
    // program is therefore 400,022 bytes and still shares long runs with the old one.
    const std::string library = SomeBytes(400'000, 1);
    std::string edited = library;
    edited.replace(200'000, 64, std::string(64, 'x'));
    edited.insert(300'000, "inserted in the middle");
    const std::string resource = SomeBytes(50'000, 2);

    WriteFile(old_, "Contents/Info.plist", "<plist>1.0</plist>");
    WriteFile(old_, "Contents/MacOS/App", library, 0755);
    WriteFile(old_, "Contents/Resources/kept.dat", resource);
    // This has the same seed as new-name.dat in the new version, so the two files hold identical
    // bytes under different names.
    WriteFile(old_, "Contents/Resources/old-name.dat", SomeBytes(30'000, 3));
    WriteFile(old_, "Contents/Resources/removed.dat", SomeBytes(20'000, 4));
    WriteFile(old_, "Contents/Resources/script.sh", "#!/bin/sh\necho hi\n", 0644);
    // Current points at A here and at B in the new version. Lib keeps seed 5 and moves from folder
    // A to folder B.
    MakeLink(old_, "Contents/Frameworks/Lib.framework/Current", "A");
    MakeFolder(old_, "Contents/Frameworks/Lib.framework/A");
    WriteFile(old_, "Contents/Frameworks/Lib.framework/A/Lib", SomeBytes(10'000, 5));

    WriteFile(new_, "Contents/Info.plist", "<plist>2.0</plist>");
    WriteFile(new_, "Contents/MacOS/App", edited, 0755);
    WriteFile(new_, "Contents/Resources/kept.dat", resource);
    WriteFile(new_, "Contents/Resources/new-name.dat", SomeBytes(30'000, 3));
    WriteFile(new_, "Contents/Resources/added.dat", SomeBytes(25'000, 6));
    // The content matches the old script; only the mode changes, from 0644 to 0755.
    WriteFile(new_, "Contents/Resources/script.sh", "#!/bin/sh\necho hi\n", 0755);
    WriteFile(new_, "Contents/Resources/empty", "", 0600);
    MakeFolder(new_, "Contents/PlugIns");
    MakeLink(new_, "Contents/Frameworks/Lib.framework/Current", "B");
    MakeLink(new_, "Contents/Frameworks/Lib.framework/Lib", "Current/Lib");
    WriteFile(new_, "Contents/Frameworks/Lib.framework/B/Lib", SomeBytes(10'000, 5));
    // Filled before it loses its write permission.
    WriteFile(new_, "Contents/Locked/inside.txt", "read only folder");
    MakeFolder(new_, "Contents/Locked", 0555);
  }

  // EXPECT is used rather than ASSERT, so the path of update.delta in the temporary root is still
  // returned when creation fails, and the error is printed.
  std::string MakeDelta(DeltaStats* stats = nullptr) {
    const std::string delta = temp_.Join("update.delta");
    std::string error;
    EXPECT_TRUE(CreateDelta(old_, new_, delta, stats, &error)) << error;
    return delta;
  }

  // The applier is given this path. Each test creates its parent folder itself, and App.app must
  // not exist yet.
  std::string Staging() const { return temp_.Join("staging/App.app"); }

  testing_support::ScopedTempDir temp_;
  const std::string old_;
  const std::string new_;
};

TEST_F(DeltaTest, BuildsTheNewVersionFromTheOld) {
  MakeVersions();
  DeltaStats stats;
  const std::string delta = MakeDelta(&stats);
  // The new version has nine regular files: Info.plist, App, kept.dat, new-name.dat, added.dat,
  // script.sh, empty, B/Lib and Locked/inside.txt. Links and folders are not counted.
  EXPECT_EQ(stats.files, 9u);
  EXPECT_EQ(stats.patched, 2u);  // the edited program and the changed plist at least compete
  EXPECT_EQ(stats.moved, 2u);    // the renamed file and the library moved to another folder
  // Three old files have no counterpart at their path: old-name.dat, removed.dat and A/Lib.
  EXPECT_EQ(stats.removed, 3u);
  EXPECT_EQ(stats.delta_bytes, fs::file_size(delta));

  std::string error;
  // The summary is read from the delta alone and must agree with what the writer reported.
  const auto summary = app_shell::delta::ReadDeltaSummary(delta, &error);
  ASSERT_TRUE(summary) << error;
  EXPECT_EQ(summary->file_count, stats.files);
  EXPECT_EQ(summary->new_bundle_bytes, stats.new_bundle_bytes);

  fs::create_directories(temp_.Join("staging"));
  const ApplyResult result = ApplyDelta(delta, old_, Staging());
  ASSERT_TRUE(result.ok) << result.reason;
  // DiffTrees also compares modes and link targets. The 0555 folder, the 0600 empty file, the
  // changed script mode and both links must therefore arrive intact.
  EXPECT_EQ(DiffTrees(new_, Staging()), "");
  // The installed bundle is only read.
  EXPECT_EQ(fs::read_symlink(old_ + "/Contents/Frameworks/Lib.framework/Current"), "A");
}

TEST_F(DeltaTest, SummaryRefusesWhatIsNotADelta) {
  WriteFile(temp_.path().string(), "package.zip", "PK\3\4 not a delta at all, but long enough");
  std::string error;
  EXPECT_FALSE(app_shell::delta::ReadDeltaSummary(temp_.Join("package.zip"), &error));
  // The refusal must carry exactly this text.
  EXPECT_EQ(error, "not a delta file");
}

// Rewrites the delta's manifest with `change` applied, keeping the payloads.
void RewriteManifest(const std::string& delta,
                     const std::function<void(app_shell::delta::Manifest*)>& change) {
  // The descriptor is closed before the check below, so a failed read does not leak it. An ASSERT
  // failure here returns only from this helper, but it still fails the test.
  const int fd = ::open(delta.c_str(), O_RDONLY | O_CLOEXEC);
  std::string error;
  auto head = app_shell::delta::ReadDeltaHead(fd, &error);
  ::close(fd);
  ASSERT_TRUE(head) << error;
  // Payload bytes are taken from the old payload offset before the manifest changes. They are
  // appended unchanged after the newly encoded head.
  const std::string payloads =
      testing_support::ReadFile(delta).substr(static_cast<size_t>(head->payload_offset));
  change(&head->manifest);
  // Encoding afresh keeps the head consistent with itself. The applier therefore passes the
  // manifest's own check and reaches the altered entry digest instead.
  const auto encoded = app_shell::delta::EncodeDeltaHead(head->manifest, &error);
  ASSERT_TRUE(encoded) << error;
  testing_support::WriteBytes(delta, *encoded + payloads);
}

void FlipByte(const std::string& path, uint64_t offset) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(offset));
  // XOR with 0x5a always changes the byte; for example, 0x00 becomes 0x5a and 0x5a becomes 0x00.
  const char c = static_cast<char>(file.get() ^ 0x5a);
  // Reading and writing share one stream, so the put position is set back to the byte just read.
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(c);
}

// Each case damages either the installed bundle or the delta, then requires a refusal with a known
// reason and no staging bundle left behind.
TEST_F(DeltaTest, RefusesAndLeavesNoStagingFolder) {
  struct Case {
    const char* name;
    std::function<void(const std::string& old_bundle, const std::string& delta)> damage;
    std::vector<std::string> reasons;  // the reason starts with one of these
  };
  const Case cases[] = {
      {"a user changed an unchanged file",
       [](const std::string& old_bundle, const std::string&) {
         // kept.dat is identical in both versions, yet the applier still checks it in the
         // installed bundle.
         WriteFile(old_bundle, "Contents/Resources/kept.dat", "changed by the user");
       },
       {"file changed by the user: Contents/Resources/kept.dat"}},
      {"a user removed a renamed file's source",
       [](const std::string& old_bundle, const std::string&) {
         // A missing rename source is reported the same way as a changed file.
         fs::remove(old_bundle + "/Contents/Resources/old-name.dat");
       },
       {"file changed by the user: Contents/Resources/old-name.dat"}},
      {"a user changed a patched file",
       [](const std::string& old_bundle, const std::string&) {
         std::fstream file(old_bundle + "/Contents/MacOS/App",
                           std::ios::binary | std::ios::in | std::ios::out);
         // Offset 1000 lies in the first 200,000 bytes, which the edit left unchanged.
         file.seekp(1000);
         file.put('!');
       },
       {"file changed by the user: Contents/MacOS/App"}},
      {"a corrupted payload",
       [](const std::string&, const std::string& delta) {
         // Forty bytes before the end falls among the payloads. Three reasons are accepted because
         // which check fails first depends on the payload that is hit.
         FlipByte(delta, fs::file_size(delta) - 40);
       },
       {"corrupt payload: ", "patch failed: ", "digest mismatch: "}},
      {"a truncated delta",
       [](const std::string&, const std::string& delta) {
         fs::resize_file(delta, fs::file_size(delta) - 10);
       },
       {"truncated delta"}},
      {"a corrupted manifest",
       [](const std::string&, const std::string& delta) {
         // This flips a byte just past the fixed-size header, which the manifest digest is
         // expected to cover.
         FlipByte(delta, app_shell::delta::kHeaderSize + 12);
       },
       {"manifest digest mismatch"}},
      {"a wrong digest in the manifest",
       [](const std::string&, const std::string& delta) {
         RewriteManifest(delta, [](app_shell::delta::Manifest* manifest) {
           for (auto& entry : manifest->entries) {
             // Flipping the lowest bit of the first digest byte makes the recorded digest differ
             // from the real content of added.dat.
             if (entry.path == "Contents/Resources/added.dat") entry.sha256[0] ^= 1;
           }
         });
       },
       {"digest mismatch: Contents/Resources/added.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty temporary root with fresh versions and a fresh delta, so
    // earlier damage never carries over. The staging parent is then recreated.
    fs::remove_all(temp_.path());
    fs::create_directories(temp_.Join("staging"));
    MakeVersions();
    const std::string delta = MakeDelta();
    c.damage(old_, delta);
    const ApplyResult result = ApplyDelta(delta, old_, Staging());
    EXPECT_FALSE(result.ok);
    bool expected = false;
    // rfind from position 0 is a prefix test, and matching any one listed prefix is enough.
    for (const std::string& reason : c.reasons) expected |= result.reason.rfind(reason, 0) == 0;
    EXPECT_TRUE(expected) << result.reason;
    // symlink_status makes even a dangling link at the staging path count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Staging())));
  }
}

// Cancellation must not only stop the build but also remove any partial staging bundle.
TEST_F(DeltaTest, CancelRemovesWhatWasBuilt) {
  MakeVersions();
  const std::string delta = MakeDelta();
  fs::create_directories(temp_.Join("staging"));
  // The flag is already set when the call starts, so the first cancellation check stops the build.
  const std::atomic<bool> cancel{true};
  const ApplyResult result = ApplyDelta(delta, old_, Staging(), &cancel);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "cancelled");
  EXPECT_FALSE(fs::exists(Staging()));
}

TEST_F(DeltaTest, NeverBuildsIntoAnExistingFolder) {
  MakeVersions();
  const std::string delta = MakeDelta();
  // WriteFile creates both the staging parent and App.app. The target therefore already exists and
  // holds a file the applier must leave untouched.
  WriteFile(Staging(), "mine.txt", "not the applier's");
  const ApplyResult result = ApplyDelta(delta, old_, Staging());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(testing_support::ReadFile(Staging() + "/mine.txt"), "not the applier's");
}

// Writes `size` bytes of incompressible content from `seed` in pieces.
void WriteLargeFile(const std::string& path, uint64_t size, uint64_t seed) {
  std::ofstream file(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::string block(1 << 20, '\0');
  for (uint64_t done = 0; done < size; done += block.size()) {
    // The block size is a multiple of eight, so every byte is filled.
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(&block[i], &word, 8);
    }
    file.write(block.data(),
               static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - done)));
  }
}

TEST_F(DeltaTest, PatchesAFileOverAHundredMegabytes) {
  // This is 120 MiB, or 125,829,120 bytes.
  constexpr uint64_t kSize = 120ull << 20;
  fs::create_directories(old_ + "/Contents/Resources");
  fs::create_directories(new_ + "/Contents/Resources");
  const std::string old_file = old_ + "/Contents/Resources/big.pak";
  const std::string new_file = new_ + "/Contents/Resources/big.pak";
  WriteLargeFile(old_file, kSize, 7);
  fs::copy_file(old_file, new_file);
  {
    // A few edits in place and a few bytes inserted early, so everything after shifts.
    std::fstream file(new_file, std::ios::binary | std::ios::in | std::ios::out);
    // Each edit overwrites 26 bytes in place at 10, 64 and 119 MiB, so big.pak keeps its size.
    for (const uint64_t at : {10ull << 20, 64ull << 20, 119ull << 20}) {
      file.seekp(static_cast<std::streamoff>(at));
      file << "an edit in the new version";
    }
  }
  // shifted.pak starts as the edited file in the new version and as the original in the old one.
  // It then grows by eight appended bytes, giving a second file to patch.
  const std::string shifted = new_ + "/Contents/Resources/shifted.pak";
  fs::copy_file(new_file, shifted);
  fs::copy_file(old_file, old_ + "/Contents/Resources/shifted.pak");
  { std::ofstream(shifted, std::ios::binary | std::ios::app) << "appended"; }

  DeltaStats stats;
  const std::string delta = MakeDelta(&stats);
  EXPECT_EQ(stats.patched, 2u);
  // The two files together hold 240 MiB of random data. A delta under 1 MiB shows that only the
  // differences were carried.
  EXPECT_LT(stats.delta_bytes, 1u << 20);
  fs::create_directories(temp_.Join("staging"));
  const ApplyResult result = ApplyDelta(delta, old_, Staging());
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(DiffTrees(new_, Staging()), "");
}

}  // namespace
