// The keychain cache: the stored item, load and store round trips, and the load parser on
// crafted tool output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dr_base64.h"
#include "dr_cache.h"
#include "dr_envelope.h"
#include "platform/paths.h"
#include "platform/scoped_fd.h"
#include "test_util.h"

namespace enrollkit_test {
namespace {

// The password line the tool would print for a sealed text.
std::string SealedLine(const std::string& text) {
  // The buffer is sized by vetlog_sealed_size. length starts as its capacity, and its value after
  // the call is the byte count that gets Base64-encoded.
  std::vector<unsigned char> sealed(vetlog_sealed_size(text.size()));
  size_t length = sealed.size();
  vetlog_decorated(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sealed.data(),
                   &length);
  // The encoder gets one byte more than b64_encoded_size. The resize then trims the string to the
  // encoded length.
  std::string encoded(b64_encoded_size(length) + 1, '\0');
  dr_base64_encode(sealed.data(), length, encoded.data(), encoded.size());
  encoded.resize(b64_encoded_size(length));
  return encoded;
}

// Reverses SealedLine so a test can check what was stored. A Base64 decode failure gives an empty
// string.
std::string OpenLine(const std::string& line) {
  std::vector<unsigned char> decoded(b64_decoded_size(line.c_str()));
  if (dr_base64_decode(line.c_str(), line.size(), decoded.data(), decoded.size()) != 0) return {};
  std::string text(decoded.size(), '\0');
  size_t length = text.size();
  vetlog_decrypt(decoded.data(), decoded.size(), reinterpret_cast<unsigned char*>(text.data()),
                 &length);
  text.resize(length);
  return text;
}

// What a process's command line reads now; empty once the process is gone. A read of a
// process that ends meanwhile fails (ESRCH), which a stream would turn into an exception.
std::string CommandLineNow(const std::filesystem::path& proc_folder) {
  // If the process has ended, the open fails, the loop never runs and the result is empty. A
  // failed read (-1) ends the loop with whatever was read so far.
  platform::ScopedFd fd(::open((proc_folder / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while (fd.valid() && (n = ::read(fd.get(), buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

class CacheTest : public ::testing::Test {
 protected:
  // The keychain file lives in this test's temporary folder, so each test starts with no stored
  // item.
  void SetUp() override {
    // A tools folder set from outside is kept; otherwise the build-time folder is used.
    if (!platform::GetEnv("FETCHKIT_TOOLS_DIR"))
      ::setenv("FETCHKIT_TOOLS_DIR", ENROLLKIT_TOOLS_DIR, 1);
    ::setenv("FETCHKIT_KEYCHAIN_FILE", dir_.Join("keychain").c_str(), 1);
  }
  // Cleared so later code does not point at a keychain inside a deleted folder.
  void TearDown() override { ::unsetenv("FETCHKIT_KEYCHAIN_FILE"); }

  // Prepends the path of the security tool under platform::ToolsDir() and runs it.
  ToolRun Security(std::vector<std::string> args) {
    args.insert(args.begin(), platform::ToolsDir() + "/security");
    return RunProgram(args);
  }

  testing_support::ScopedTempDir dir_;
};

TEST_F(CacheTest, StoresSealedRecordTextUnderServiceAndAccount) {
  // The fields are, in order, did, iid, active_success, activated and uuid, as the checks on the
  // loaded record confirm.
  dr_cache_record record{7, 9, 1, 0, "UUID-U"};
  ASSERT_EQ(dr_cache_store(&record, "quorlen", ""), 0);
  const ToolRun find =
      Security({"find-generic-password", "-s", "KXdr_quorlen", "-a", "Info", "-w"});
  ASSERT_EQ(find.exit_code, 0);
  ASSERT_FALSE(find.out.empty());
  // The trailing newline is cut before opening. The stored text joins key=value pairs with no
  // separators, beginning with version=3.
  EXPECT_EQ(OpenLine(find.out.substr(0, find.out.size() - 1)),
            "version=3dr_did=7iid=9active_success=1activated=0uuid=UUID-U");
  // The item is also found by its label.
  EXPECT_EQ(Security({"find-generic-password", "-l", "KXdr_quorlen"}).exit_code, 0);

  dr_cache_record loaded{};
  ASSERT_EQ(dr_cache_load(&loaded, "quorlen", ""), 0);
  EXPECT_EQ(loaded.did, 7u);
  EXPECT_EQ(loaded.iid, 9u);
  EXPECT_EQ(loaded.active_success, 1);
  EXPECT_EQ(loaded.activated, 0);
  EXPECT_STREQ(loaded.uuid, "UUID-U");
}

// The stored value must never appear on a command line: any local user can read those from
// the process list. A stand-in "security" in front of the real one records the command line
// it was started with, and a thread samples the command lines of running processes meanwhile.
TEST_F(CacheTest, SecretNeverAppearsOnTheToolsCommandLine) {
  // Both are read before the tools folder is switched to the wrapper's.
  const std::string real_tool = platform::ToolsDir() + "/security";
  const std::string saved_tools = platform::ToolsDir();
  const std::string recorded = dir_.Join("command_lines");
  std::filesystem::create_directory(dir_.Join("tools"));
  const std::string wrapper = dir_.Join("tools/security");
  // The wrapper appends its own command line to the log, one line per call with NULs turned into
  // spaces. It then execs the real tool with the same arguments, so the store works unchanged.
  std::ofstream(wrapper) << "#!/bin/sh\ntr '\\0' ' ' < /proc/$$/cmdline >> '" << recorded
                         << "'\necho >> '" << recorded << "'\nexec '" << real_tool << "' \"$@\"\n";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  ::setenv("FETCHKIT_TOOLS_DIR", dir_.Join("tools").c_str(), 1);

  std::atomic<bool> storing{true};
  std::string sampled;
  // Scans every /proc entry over and over while the store runs, so it also sees the real tool
  // after the exec. Non-process entries have no cmdline and read as empty.
  std::thread sampler([&] {
    while (storing.load()) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string text = CommandLineNow(entry.path());
        if (text.find("generic-password") != std::string::npos) sampled += text + "\n";
      }
    }
  });
  dr_cache_record record{7, 9, 1, 0, "UUID-U"};
  const int32_t status = dr_cache_store(&record, "quorlen", "");
  // The thread is stopped and joined before the folder is restored and before any ASSERT can
  // return from the test.
  storing.store(false);
  sampler.join();
  ::setenv("FETCHKIT_TOOLS_DIR", saved_tools.c_str(), 1);
  ASSERT_EQ(status, 0);

  const ToolRun find =
      Security({"find-generic-password", "-s", "KXdr_quorlen", "-a", "Info", "-w"});
  ASSERT_EQ(find.exit_code, 0);
  const std::string secret = find.out.substr(0, find.out.size() - 1);
  // A long value keeps the searches below from matching by chance.
  ASSERT_GT(secret.size(), 16u);
  std::ifstream lines(recorded);
  std::stringstream seen;
  seen << lines.rdbuf();
  // This proves the wrapper actually ran; without it, the two absence checks would prove nothing.
  EXPECT_NE(seen.str().find("add-generic-password"), std::string::npos) << seen.str();
  EXPECT_EQ(seen.str().find(secret), std::string::npos) << seen.str();
  EXPECT_EQ(sampled.find(secret), std::string::npos);
}

TEST_F(CacheTest, MissingItemFailsTheLoad) {
  dr_cache_record loaded{};
  // The fresh keychain has no item, and the failed load leaves the record zeroed.
  EXPECT_NE(dr_cache_load(&loaded, "quorlen", ""), 0);
  EXPECT_EQ(loaded.did, 0u);
}

TEST_F(CacheTest, StoringTwiceKeepsOneItemWithTheLaterRecord) {
  dr_cache_record first{1, 2, 1, 1, "U1"};
  dr_cache_record second{3, 4, 0, 0, "U2"};
  ASSERT_EQ(dr_cache_store(&first, "quorlen", ""), 0);
  ASSERT_EQ(dr_cache_store(&second, "quorlen", ""), 0);
  dr_cache_record loaded{};
  ASSERT_EQ(dr_cache_load(&loaded, "quorlen", ""), 0);
  EXPECT_EQ(loaded.did, 3u);
  EXPECT_STREQ(loaded.uuid, "U2");
  // Exactly one item remained: deleting it succeeds once, and a following find exits 44 instead of
  // 0.
  ASSERT_EQ(Security({"delete-generic-password", "-s", "KXdr_quorlen", "-a", "Info"}).exit_code, 0);
  EXPECT_EQ(Security({"find-generic-password", "-s", "KXdr_quorlen", "-a", "Info"}).exit_code, 44);
}

TEST_F(CacheTest, LoadParserOnCraftedOutput) {
  // Two valid records that differ in did and uuid, so the result shows which line the parser took.
  const std::string record_a = "version=3dr_did=7iid=9active_success=1activated=0uuid=AAA";
  const std::string record_b = "version=3dr_did=8iid=10active_success=0activated=0uuid=BBB";
  struct Case {
    const char* name;
    std::string output;
    int32_t status;
    uint64_t did;
    const char* uuid;
  };
  // A line that opens to something other than a record ("hello") is skipped. Spaces and CR around
  // a line are trimmed. The key "version" is case-sensitive and must be 3, and every field is
  // required. A non-Base64 line stops reading before the valid line after it. The uuid ends at a
  // space.
  const Case cases[] = {
      {"first record line wins",
       SealedLine("hello") + "\n" + SealedLine(record_a) + "\n" + SealedLine(record_b) + "\n", 0, 7,
       "AAA"},
      {"spaces around the line", "  " + SealedLine(record_b) + " \r\n", 0, 8, "BBB"},
      {"version in other case",
       SealedLine("Version=3dr_did=7iid=9active_success=1activated=0uuid=A"), -1, 0, ""},
      {"older version", SealedLine("version=2dr_did=7iid=9active_success=1activated=0uuid=A"), -1,
       0, ""},
      {"incomplete record", SealedLine("version=3dr_did=7"), -1, 0, ""},
      {"not Base64 ends the reading", "!!!!\n" + SealedLine(record_a) + "\n", -1, 0, ""},
      {"too short to be an envelope", "YWJj\n", -1, 0, ""},
      {"no output", "", -1, 0, ""},
      {"uuid ends at a space", SealedLine(record_a + " trailing"), 0, 7, "AAA"},
  };
  for (const Case& c : cases) {
    TextStream stream(c.output);
    dr_cache_record record{};
    // The state carries the record to fill; its second member starts at 0.
    dr_cache_load_state state = {&record, 0};
    // Failed cases return -1 and leave the record zeroed, with did 0 and an empty uuid.
    EXPECT_EQ(cb_parse_keychain_load(stream.get(), &state), c.status) << c.name;
    EXPECT_EQ(record.did, c.did) << c.name;
    EXPECT_STREQ(record.uuid, c.uuid) << c.name;
  }
}

}  // namespace
}  // namespace enrollkit_test
