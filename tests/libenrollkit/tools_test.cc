// The stand-in tools as programs: the output shapes of the recorded macOS tools, and the
// "security" tool's keychain commands, exit statuses and store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device_facts.h"
#include "platform/paths.h"
#include "test_util.h"

namespace enrollkit_test {
namespace {

// The directory comes from FETCHKIT_TOOLS_DIR when that variable is set, else from the build-time
// ENROLLKIT_TOOLS_DIR. For example, "sw_vers" becomes "<dir>/sw_vers".
std::string Tool(const std::string& name) {
  return platform::GetEnv("FETCHKIT_TOOLS_DIR").value_or(ENROLLKIT_TOOLS_DIR) + "/" + name;
}

// Splits with getline, so a trailing newline adds no empty last element. For example, "a\nb\n"
// gives {"a", "b"}, while "a\n\nb" keeps its empty middle line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Returns true only when text is non-empty and every character belongs to characters. Because of
// the empty guard, an empty value never passes a hex or digit check.
bool AllOf(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

// A prefix longer than text makes compare return nonzero, so a short text never matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "Key:<tab><tab>value" with one of the three keys.
bool IsSwVersLine(const std::string& line) {
  // The value starts right after the two tabs and must be non-empty and tab-free.
  // "ProductName:\t\t\tX" fails because its value would begin with a tab.
  for (const char* key : {"ProductName", "ProductVersion", "BuildVersion"}) {
    const std::string prefix = std::string(key) + ":\t\t";
    if (StartsWith(line, prefix)) {
      const std::string value = line.substr(prefix.size());
      return !value.empty() && value.find('\t') == std::string::npos;
    }
  }
  return false;
}

// An upper-case 8-4-4-4-12 UUID.
bool IsUuid(const std::string& text) {
  // Exactly 36 characters: 32 hex digits plus four dashes.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dashes must sit at indices 8, 13, 18 and 23 and nowhere else. Every other position must be
    // an upper-case hex digit, so lower-case "a" fails.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !AllOf(text.substr(i, 1), "0123456789ABCDEF")) return false;
  }
  return true;
}

// "+-o Name  <class Class, id 0x..., ...>" at any indent.
bool IsNodeLine(const std::string& line) {
  // Everything before "+-o " must be spaces. The appended " " keeps that prefix non-empty, so a
  // node at column 0 is not rejected by AllOf's empty guard. line.back() is reached only after
  // find succeeded, so line is never empty there.
  const size_t node = line.find("+-o ");
  return node != std::string::npos && AllOf(line.substr(0, node) + " ", " ") &&
         line.find("  <class ", node) != std::string::npos &&
         line.find(", id 0x", node) != std::string::npos && line.back() == '>';
}

// `        "key" = value`.
bool IsPropertyLine(const std::string& line) {
  // The key's opening quote sits at index 8, so the key starts at 9. Requiring close > 9 rejects
  // an empty key. The line must also have `" = ` at close and at least one character after it.
  if (!StartsWith(line, "        \"")) return false;
  const size_t close = line.find('"', 9);
  return close != std::string::npos && close > 9 && line.compare(close, 4, "\" = ") == 0 &&
         line.size() > close + 4;
}

// The part of an attribute line before its value: `    "acct"<blob>=`.
std::string AttributeName(const std::string& line) { return line.substr(0, line.find('=') + 1); }

TEST(ReportingTools, PrintTheRecordedLayouts) {
  const ToolRun sw_vers = RunProgram({Tool("sw_vers")});
  ASSERT_EQ(sw_vers.exit_code, 0);
  const auto sw_lines = Lines(sw_vers.out);
  // Each of the three lines must match one key's layout.
  ASSERT_EQ(sw_lines.size(), 3u);
  for (const std::string& line : sw_lines) {
    EXPECT_TRUE(IsSwVersLine(line)) << line;
  }

  const ToolRun sysctl =
      RunProgram({Tool("sysctl"), "kern.ostype", "kern.osrelease", "kern.osrevision", "kern.uuid"});
  ASSERT_EQ(sysctl.exit_code, 0);
  const auto sysctl_lines = Lines(sysctl.out);
  ASSERT_EQ(sysctl_lines.size(), 4u);
  EXPECT_EQ(sysctl_lines[0], "kern.ostype: " + platform::KernelName());
  EXPECT_TRUE(StartsWith(sysctl_lines[3], "kern.uuid: ") && IsUuid(sysctl_lines[3].substr(11)))
      << sysctl_lines[3];
  // With -n only values print. The known key's value still reaches stdout, while the unknown key
  // turns the exit status to 1 and writes its message to stderr.
  const ToolRun unknown = RunProgram({Tool("sysctl"), "-n", "hw.ncpu", "no.such.key"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, std::to_string(platform::LogicalProcessorCount()) + "\n");
  EXPECT_EQ(unknown.err, "sysctl: unknown oid 'no.such.key'\n");

  // The registry listing: the recorded line structure, this machine's identity.
  const ToolRun ioreg = RunProgram({Tool("ioreg"), "-c", "IOPlatformExpertDevice", "-d", "2"});
  ASSERT_EQ(ioreg.exit_code, 0);
  const auto recorded = Lines(ReadWholeFile(FixturePath("ioreg-platform-intel.txt")));
  const auto printed = Lines(ioreg.out);
  // The minimum is two node lines, the "{" line, at least one property, the "}" line and the last
  // line.
  ASSERT_GE(printed.size(), 6u);
  for (size_t i : {size_t{0}, size_t{1}}) {
    EXPECT_TRUE(IsNodeLine(printed[i])) << printed[i];
    // Each node line's indent must match the recording's column for "+-o".
    EXPECT_EQ(printed[i].find("+-o"), recorded[i].find("+-o"));
  }
  EXPECT_EQ(printed[2], recorded[2]);                                     // "      {"
  EXPECT_EQ(printed[printed.size() - 2], recorded[recorded.size() - 2]);  // "      }"
  EXPECT_EQ(printed.back(), recorded.back());
  // Properties run from index 3 up to, but not including, the "}" line two from the end.
  for (size_t i = 3; i + 2 < printed.size(); ++i) {
    EXPECT_TRUE(IsPropertyLine(printed[i])) << printed[i];
  }
  // The layout matches the recording, while the UUID value must be this machine's own.
  EXPECT_NE(ioreg.out.find("\"IOPlatformUUID\" = \"" + platform::HardwareUuid() + "\""),
            std::string::npos);
}

class SecurityToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh store inside its own temporary directory. The find test confirms the
    // tool uses this path by checking the "keychain:" line.
    store_ = dir_.Join("home/data/fetchkit/keychain");
    ::setenv("FETCHKIT_KEYCHAIN_FILE", store_.c_str(), 1);
  }
  // Cleared so the variable does not outlive the test's temporary directory.
  void TearDown() override { ::unsetenv("FETCHKIT_KEYCHAIN_FILE"); }

  // Takes args by value so the tool path can be prepended.
  ToolRun Security(std::vector<std::string> args) {
    args.insert(args.begin(), Tool("security"));
    return RunProgram(args);
  }

  // Declared before store_, so dir_ exists before SetUp joins a path onto it.
  testing_support::ScopedTempDir dir_;
  std::string store_;
};

TEST_F(SecurityToolTest, CommandsAndExitStatuses) {
  // Every keyed step uses this service and account unless it lists its own.
  const std::vector<std::string> item = {"-s", "QuorlenInstaller", "-a", "installer_cur_lan"};
  // Returns head, then the item's flags, then tail.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail = {}) {
    head.insert(head.end(), item.begin(), item.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Step {
    std::vector<std::string> args;
    int exit_code;
    // "*" leaves stdout unchecked.
    std::string out;  // exact standard output when not "*"
  };
  const std::string not_found =
      "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
      "keychain.\n";
  // The steps run in order over one shared store, and each relies on the earlier ones. Find and
  // delete on an empty store give 44. An add with -U creates the item. A plain add of an existing
  // item gives 45 and keeps "en", as the next find shows. An add with -U overwrites it with
  // "zh-Hans". A leading -i and a lookup by -l label both find it. Another account gives 44. After
  // the delete, find gives 44 again. An unknown command or unknown option gives 2.
  const Step steps[] = {
      {with({"find-generic-password"}), 44, ""},
      {with({"delete-generic-password"}), 44, ""},
      {with({"add-generic-password"}, {"-w", "en", "-U", "-T", "/usr/bin/security"}), 0, ""},
      {with({"add-generic-password"}, {"-w", "fr"}), 45, ""},
      {with({"find-generic-password"}, {"-w"}), 0, "en\n"},
      {with({"add-generic-password"}, {"-w", "zh-Hans", "-U"}), 0, ""},
      {with({"-i", "find-generic-password"}, {"-w"}), 0, "zh-Hans\n"},
      {{"find-generic-password", "-l", "QuorlenInstaller", "-w"}, 0, "zh-Hans\n"},
      {{"find-generic-password", "-s", "QuorlenInstaller", "-a", "other"}, 44, ""},
      {with({"delete-generic-password"}), 0, "*"},
      {with({"find-generic-password"}), 44, ""},
      {{"no-such-command"}, 2, ""},
      {{"find-generic-password", "-x"}, 2, ""},
  };
  for (const Step& step : steps) {
    const ToolRun run = Security(step.args);
    std::string shown;
    // The joined arguments label each failure with the step that caused it.
    for (const std::string& arg : step.args) shown += arg + " ";
    EXPECT_EQ(run.exit_code, step.exit_code) << shown << run.err;
    if (step.out != "*") {
      EXPECT_EQ(run.out, step.out) << shown;
    }
    // Exit 44 always comes with exactly the not_found text on stderr. Exit 45 only needs the
    // "already exists" phrase somewhere in stderr.
    if (step.exit_code == 44) {
      EXPECT_EQ(run.err, not_found) << shown;
    }
    if (step.exit_code == 45) {
      EXPECT_NE(run.err.find("The specified item already exists in the keychain."),
                std::string::npos);
    }
  }
}

TEST_F(SecurityToolTest, FindPrintsTheRecordedLayoutAndNoSecret) {
  ASSERT_EQ(Security({"add-generic-password", "-a", "installer_cur_lan", "-s", "QuorlenInstaller",
                      "-w", "s3cret-value"})
                .exit_code,
            0);
  const ToolRun find =
      Security({"find-generic-password", "-s", "QuorlenInstaller", "-a", "installer_cur_lan"});
  ASSERT_EQ(find.exit_code, 0);
  // Without -g the secret appears on neither stream.
  EXPECT_EQ(find.out.find("s3cret-value"), std::string::npos);
  EXPECT_EQ(find.err.find("s3cret-value"), std::string::npos);
  const auto printed = Lines(find.out);
  const auto recorded = Lines(ReadWholeFile(FixturePath("security-find-generic-password.txt")));
  ASSERT_EQ(printed.size(), recorded.size());
  // The first line names the store file taken from FETCHKIT_KEYCHAIN_FILE.
  EXPECT_EQ(printed[0], "keychain: \"" + store_ + "\"");
  // Lines are compared only up to and including '=', so values may differ. A line without '='
  // yields "", because npos + 1 wraps to 0.
  for (size_t i = 1; i < recorded.size(); ++i) {
    EXPECT_EQ(AttributeName(printed[i]), AttributeName(recorded[i])) << recorded[i];
  }
  // Values with the same content as the recording print the same way.
  for (size_t i : {size_t{4}, size_t{5}, size_t{6}, size_t{18}}) {
    EXPECT_EQ(printed[i], recorded[i]);
  }
  // The creation date is "0x" and 32 upper-case hex digits ending in "00". Then come 23
  // characters: two spaces and a quote (3), 14 digits, and `Z\000"` (6).
  const std::string cdat = "    \"cdat\"<timedate>=0x";
  ASSERT_TRUE(StartsWith(printed[7], cdat)) << printed[7];
  const std::string date_hex = printed[7].substr(cdat.size(), 32);
  const std::string date_text = printed[7].substr(cdat.size() + 32);
  EXPECT_TRUE(AllOf(date_hex, "0123456789ABCDEF") && date_hex.substr(30) == "00") << printed[7];
  EXPECT_TRUE(date_text.size() == 23 && StartsWith(date_text, "  \"") &&
              AllOf(date_text.substr(3, 14), "0123456789") && date_text.substr(17) == "Z\\000\"")
      << printed[7];

  // -g changes only stderr, where it adds the password line. Stdout stays byte-for-byte the same.
  const ToolRun shown = Security(
      {"find-generic-password", "-s", "QuorlenInstaller", "-a", "installer_cur_lan", "-g"});
  EXPECT_EQ(shown.out, find.out);
  EXPECT_EQ(shown.err, "password: \"s3cret-value\"\n");
}

TEST_F(SecurityToolTest, StoreIsPrivateAndDamageIsNeverOverwritten) {
  ASSERT_EQ(Security({"add-generic-password", "-s", "svc", "-a", "acct", "-w", "v"}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(store_.c_str(), &st), 0);
  // The store file is readable and writable by its owner alone, and its directory is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Join("home/data/fetchkit").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  { std::ofstream(store_, std::ios::trunc) << "something else entirely\n"; }
  const ToolRun add = Security({"add-generic-password", "-s", "svc2", "-a", "acct", "-w", "v"});
  // The add fails with 1 and leaves the foreign file byte-for-byte intact. A find of an item added
  // earlier also gives 1, not 44, so an unreadable store is not reported as a missing item.
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(ReadWholeFile(store_), "something else entirely\n");
  EXPECT_EQ(Security({"find-generic-password", "-s", "svc"}).exit_code, 1);
}

TEST_F(SecurityToolTest, ConcurrentWritersLoseNothing) {
  // 8 writers times 6 items gives 48 adds, all racing on one store.
  constexpr int kWriters = 8;
  constexpr int kItemsEach = 6;
  // Each writer is a shell adding its own items one after another; all run at once.
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Inside sh -c, $0 is the tool path passed as the fourth argument. Items are named like
    // "svc-3-5" with value "value-3-5", and the shell exits 1 on the first failed add.
    const std::string script = "for i in $(seq 1 " + std::to_string(kItemsEach) +
                               "); do \"$0\" add-generic-password -s svc-" + std::to_string(w) +
                               "-$i -a acct -w value-" + std::to_string(w) + "-$i || exit 1; done";
    const std::string tool = Tool("security");
    const char* args[] = {"/bin/sh", "-c", script.c_str(), tool.c_str(), nullptr};
    pid_t pid = 0;
    // Passing environ gives each shell FETCHKIT_KEYCHAIN_FILE, so all writers share the store.
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, const_cast<char* const*>(args), environ),
              0);
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A shell exits 0 only if every one of its adds succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Each of the 48 items must be found with its own value, so no write was lost to a concurrent
  // one.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 1; i <= kItemsEach; ++i) {
      const std::string suffix = std::to_string(w) + "-" + std::to_string(i);
      const ToolRun find = Security({"find-generic-password", "-s", "svc-" + suffix, "-w"});
      EXPECT_EQ(find.exit_code, 0) << suffix;
      EXPECT_EQ(find.out, "value-" + suffix + "\n");
    }
  }
}

}  // namespace
}  // namespace enrollkit_test
