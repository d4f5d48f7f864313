// Console log, on_log relay, text routines, Base64 and the command runner.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "dr_base64.h"
#include "dr_log.h"
#include "dr_string.h"
#include "enrollkit.h"
#include "test_util.h"

namespace {

using enrollkit_test::StdoutCapture;

// Restores the log threshold on scope exit, so one test's level does not carry into later tests.
class ThresholdGuard {
 public:
  ThresholdGuard() : saved_(dr_log_threshold()) {}
  ~ThresholdGuard() { kx_ug_dr_log_set_prio(saved_); }

 private:
  int32_t saved_;
};

TEST(ConsoleLog, HardwareIdentifiersAreWholeOnlyAtTheMostDetailedLevel) {
  ThresholdGuard guard;
  struct Case {
    int32_t threshold;
    const char* value;
    const char* shown;
  };
  // At thresholds 4 and 3 the first and last two characters stay and the rest become stars, so
  // "C02XK1ZJJG5H" gives 2 characters, 8 stars and 2 characters. Threshold 5 stars every
  // character, thresholds 2 and 0 show the value whole, and an empty value stays empty.
  const Case cases[] = {
      {4, "C02XK1ZJJG5H", "C0********5H"},
      {3, "a4:5e:60:01:02:03", "a4*************03"},
      {5, "abcd", "****"},
      {4, "", ""},
      {2, "C02XK1ZJJG5H", "C02XK1ZJJG5H"},
      {0, "abcd", "abcd"},
  };
  for (const Case& c : cases) {
    kx_ug_dr_log_set_prio(c.threshold);
    char shown[kDrShownIdentifierSize];
    EXPECT_STREQ(dr_shown_identifier(c.value, shown), c.shown) << c.threshold << " " << c.value;
  }
}

TEST(ConsoleLog, PrintsByPriorityWithErrorPrefix) {
  ThresholdGuard guard;
  kx_ug_dr_log_set_prio(4);
  StdoutCapture capture;
  // At threshold 4, priorities 2 and 3 print nothing, 4 prints plain and 5 gets the *ERROR*
  // prefix; each line ends with a newline.
  kx_ug_dr_log(2, "progress %d", 2);
  kx_ug_dr_log(3, "identity");
  kx_ug_dr_log(4, "plain %s", "four");
  kx_ug_dr_log(5, "broken %d", 5);
  EXPECT_EQ(capture.Take(), "plain four\n*ERROR* broken 5\n");
}

TEST(ConsoleLog, CutsLongLinesTo2047Characters) {
  ThresholdGuard guard;
  kx_ug_dr_log_set_prio(0);
  const std::string long_text(5000, 'x');
  StdoutCapture capture;
  kx_ug_dr_log(4, "%s", long_text.c_str());
  // 5000 characters go in; 2047 come out, plus the newline.
  EXPECT_EQ(capture.Take(), std::string(2047, 'x') + "\n");
}

TEST(ConsoleLog, SetLogPriorityChecksRange) {
  ThresholdGuard guard;
  struct Case {
    int32_t requested;
    int32_t expected;
    bool complains;
  };
  // Requests from 0 to 6 are taken as given. 7 and -1 are refused with an error line and leave the
  // threshold at 4.
  const Case cases[] = {{0, 0, false}, {6, 6, false}, {7, 4, true}, {-1, 4, true}, {3, 3, false}};
  for (const Case& c : cases) {
    // Threshold 0 before each case makes the complaint print, and a fallback to 4 then differs
    // from the value set just before.
    kx_ug_dr_log_set_prio(0);
    StdoutCapture capture;
    kx_ug_dr_set_log_priority(c.requested);
    const std::string printed = capture.Take();
    EXPECT_EQ(dr_log_threshold(), c.expected) << c.requested;
    EXPECT_EQ(printed == "*ERROR* [dr_set_log_priority] illegal priority\n", c.complains)
        << c.requested << ": " << printed;
  }
  kx_ug_dr_log_set_prio(-3);  // the unchecked setter takes anything
  EXPECT_EQ(dr_log_threshold(), -3);
}

TEST(CallbackLog, CutsAt1023AndToleratesMissingCallback) {
  std::vector<std::string> lines;
  // The first member receives each formatted message together with the user data; the other two
  // stay null here.
  const dr_callback callback = {
      [](const char* message, void* user_data) {
        static_cast<std::vector<std::string>*>(user_data)->push_back(message);
      },
      nullptr, nullptr};
  // 3000 characters are cut to 1023 before delivery, while dr_report passes its text as it is.
  g_callback(&callback, &lines, "%s", std::string(3000, 'y').c_str());
  g_callback(&callback, &lines, "ret: %d", -7);
  dr_report(&callback, &lines, "fixed");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(1023, 'y'));
  EXPECT_EQ(lines[1], "ret: -7");
  EXPECT_EQ(lines[2], "fixed");
  // A callback without a log function, or no callback at all, must be ignored without a crash.
  const dr_callback without_log = {nullptr, nullptr, nullptr};
  g_callback(&without_log, nullptr, "nothing %d", 1);
  g_callback(nullptr, nullptr, "nothing %d", 2);
  dr_report(nullptr, nullptr, "nothing");
}

TEST(TextRoutines, TrimFamily) {
  struct Case {
    const char* input;
    const char* set;
    void (*trim)(char*, const char*);
    const char* expected;
  };
  // str_trim drops set characters anywhere in the text, as the quotes inside the board-id line
  // show. str_trim_left and str_trim_right strip only from their own end and stop at the first
  // character outside the set. An empty set changes nothing.
  const Case cases[] = {
      {"\"board-id\" = <\"Mac-E1008331FDC96864\">", "\"<>", str_trim,
       "board-id = Mac-E1008331FDC96864"},
      {"  \t key  ", " ", str_trim_left, "\t key  "},
      {"   ", " ", str_trim_left, ""},
      {"value \t\r\n", " \t\r\n", str_trim_right, "value"},
      {" \r\n", " \t\r\n", str_trim_right, ""},
      {"abc", "", str_trim, "abc"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    c.trim(text.data(), c.set);
    EXPECT_STREQ(text.c_str(), c.expected) << c.input;
  }
  // A null text or a null set is accepted; with a null set the text stays as it was.
  str_trim(nullptr, "x");
  char text[] = "abc";
  str_trim(text, nullptr);
  EXPECT_STREQ(text, "abc");
}

TEST(TextRoutines, StartsWithAndGetValue) {
  // The prefix test ignores case, and it fails when the text is shorter than the prefix or either
  // pointer is null.
  EXPECT_EQ(str_startswith_case("IOPlatformUUID = x", "ioplatformuuid"), 1);
  EXPECT_EQ(str_startswith_case("IOPlat", "ioplatformuuid"), 0);
  EXPECT_EQ(str_startswith_case(nullptr, "a"), 0);
  EXPECT_EQ(str_startswith_case("a", nullptr), 0);

  struct Case {
    const char* text;
    char separator;
    size_t size;
    const char* expected;
  };
  // The value is everything after the first separator, or the whole text when there is none, cut
  // to size - 1 characters: with size 5, "0123456789" gives "0123".
  const Case cases[] = {
      {"a=b=c", '=', 32, "b=c"},
      {"no separator", '=', 32, "no separator"},
      {"key=0123456789", '=', 5, "0123"},
      {"ProductVersion:\t\t14.2.1", ':', 128, "\t\t14.2.1"},
      {"key=", '=', 8, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> dest(c.size, '\0');
    str_getvalue_split(c.text, c.separator, dest.data(), dest.size());
    EXPECT_STREQ(dest.data(), c.expected) << c.text;
  }
  char dest[8] = {};
  str_getvalue("k=v", dest, sizeof dest);
  EXPECT_STREQ(dest, "v");
}

TEST(TextRoutines, CaseAndNonAscii) {
  char zone[] = "Europe/Berlin";
  // The count limits how many characters are lowered: 3 turns only "Eur" into "eur".
  str_tolower(zone, 3);
  EXPECT_STREQ(zone, "europe/Berlin");
  str_tolower(zone, 100);  // stops at the terminator
  EXPECT_STREQ(zone, "europe/berlin");

  // str_has_chinese also reports the two-byte é, while str_with_utf8 reports only the three-byte
  // sequence.
  EXPECT_EQ(str_has_chinese(""), 0);
  EXPECT_EQ(str_has_chinese("quorlen"), 0);
  EXPECT_EQ(str_has_chinese("caf\xC3\xA9"), 1);
  EXPECT_EQ(str_with_utf8("caf\xC3\xA9"), 0);
  EXPECT_EQ(str_with_utf8("a\xE5\x89\xAA"), 1);
  EXPECT_EQ(str_with_utf8("plain"), 0);
  EXPECT_EQ(str_with_utf8(nullptr), 0);
}

TEST(TextRoutines, UnicodeEscapes) {
  struct Case {
    std::string source;
    size_t dest_size;
    int status;
    const char* expected;
  };
  const Case cases[] = {
      {"quorlen", 64, 0, "quorlen"},
      {"\xE5\x89\xAA\xE6\x98\xA0", 64, 0, "\\u526a\\u6620"},
      {"a\xE2\x82\xAC"
       "b",
       64, 0, "a\\u20acb"},
      {"\xC3\xA9", 64, 0, "\\ue9"},
      {"\xF0\x9F\x98\x80", 64, 0, "\\ud83d\\ude00"},
      {"\xE5\x89", 64, -1, ""},      // cut-off sequence
      {"\xE5\x41\x41", 64, -1, ""},  // not a continuation
      {"\xE5\x89\xAA", 6, -1, ""},   // no room for the escape and terminator
      {"\xE5\x89\xAA", 7, 0, "\\u526a"},
  };
  for (const Case& c : cases) {
    // Filling with Z makes a missing terminator show up in the STREQ.
    std::vector<char> dest(c.dest_size, 'Z');
    const int status =
        str_with_chinese_to_unicode(c.source.data(), c.source.size(), dest.data(), dest.size());
    EXPECT_EQ(status, c.status) << c.source;
    if (c.status == 0) {
      EXPECT_STREQ(dest.data(), c.expected) << c.source;
    }
  }
}

TEST(TextRoutines, BoundedCopies) {
  char dest[6] = {};
  // Copies at most 3 characters. The concatenation then adds only two of "xyz", because 6 bytes
  // hold five characters and a terminator.
  uni_strncpy_s(dest, sizeof dest, "abcdefgh", 3);
  EXPECT_STREQ(dest, "abc");
  uni_strncat_s(dest, sizeof dest, "xyz", 10);
  EXPECT_STREQ(dest, "abcxy");  // bounded by the destination, still terminated
  // A count beyond the source length still stops at the destination's five characters.
  uni_strncpy_s(dest, sizeof dest, "0123456789", 100);
  EXPECT_STREQ(dest, "01234");
}

TEST(Base64, Sizes) {
  // Encoded size is 4 characters per started group of 3 bytes. Decoded size leaves out the
  // padding, so "QQ==" holds 1 byte and "====" none.
  EXPECT_EQ(b64_encoded_size(0), 0u);
  EXPECT_EQ(b64_encoded_size(1), 4u);
  EXPECT_EQ(b64_encoded_size(3), 4u);
  EXPECT_EQ(b64_encoded_size(4), 8u);
  EXPECT_EQ(b64_decoded_size("QQ=="), 1u);
  EXPECT_EQ(b64_decoded_size("QUI="), 2u);
  EXPECT_EQ(b64_decoded_size("QUJD"), 3u);
  EXPECT_EQ(b64_decoded_size("===="), 0u);
  EXPECT_EQ(b64_decoded_size(nullptr), 0u);
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  struct Case {
    std::string plain;
    const char* encoded;
  };
  const Case cases[] = {{"A", "QQ=="},
                        {"AB", "QUI="},
                        {"ABC", "QUJD"},
                        {std::string("\x00\xff\x10\x80", 4), "AP8QgA=="}};
  for (const Case& c : cases) {
    // One byte beyond the encoded size holds the terminator that EXPECT_STREQ relies on.
    std::vector<char> encoded(b64_encoded_size(c.plain.size()) + 1, '\0');
    ASSERT_EQ(dr_base64_encode(reinterpret_cast<const unsigned char*>(c.plain.data()),
                               c.plain.size(), encoded.data(), encoded.size()),
              0);
    EXPECT_STREQ(encoded.data(), c.encoded);
    std::vector<unsigned char> decoded(b64_decoded_size(c.encoded));
    ASSERT_EQ(dr_base64_decode(c.encoded, std::strlen(c.encoded), decoded.data(), decoded.size()),
              0);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
  }
  unsigned char out[16];
  char text_out[8];
  // Captured so the error lines from the refused calls stay off the console.
  StdoutCapture quiet;
  EXPECT_EQ(dr_base64_encode(nullptr, 3, text_out, sizeof text_out), -1);
  EXPECT_EQ(dr_base64_encode(out, 0, text_out, sizeof text_out), -1);
  EXPECT_EQ(dr_base64_encode(out, 9, text_out, sizeof text_out), -1);  // 12 characters needed
  // Refused in turn: a length not a multiple of 4, a character outside the alphabet, padding at
  // the start, data after padding, padding in the middle, and three padding characters.
  const char* const bad[] = {"QQ=", "Q!==", "=QQQ", "QQ==QUJD", "Q=Q=", "QUJDQ==="};
  for (const char* text : bad) {
    EXPECT_EQ(dr_base64_decode(text, std::strlen(text), out, sizeof out), -1) << text;
  }
  EXPECT_EQ(dr_base64_decode("QUJD", 4, out, 2), -1);  // output too small
  EXPECT_EQ(dr_base64_decode("", 0, out, sizeof out), -1);
  EXPECT_EQ(dr_base64_decode("QUJD", 4, nullptr, 0), -1);
}

// Adds one to the int behind context for each fgets read; a line shorter than 63 characters counts
// once.
int32_t CountLines(FILE* stream, void* context) {
  char line[64];
  while (std::fgets(line, sizeof line, stream) != nullptr) ++*static_cast<int*>(context);
  return 0;
}

TEST(CommandRunner, ReturnsParserStatusPlusExitCode) {
  struct Case {
    const char* command;
    kx_ug_dr_cmd_parser parser;
    int32_t expected;
  };
  const kx_ug_dr_cmd_parser returns_zero = [](FILE*, void*) -> int32_t { return 0; };
  const kx_ug_dr_cmd_parser returns_minus_five = [](FILE*, void*) -> int32_t { return -5; };
  // The result is the parser's status plus the exit code. -5 with exit 1 gives -4, a command
  // killed by SIGTERM gives 128 + 15 = 143, a program the shell cannot find gives 127, and a null
  // parser adds nothing.
  const Case cases[] = {
      {"exit 0", nullptr, 0},
      {"exit 1", returns_zero, 1},
      {"exit 1", returns_minus_five, -4},
      {"printf 'a\\nb\\n'", returns_zero, 0},
      {"kill -TERM $$", returns_zero, 128 + 15},  // a signal never passes for success
      {"/nonexistent/program", nullptr, 127},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kx_ug_dr_read_exec_cmd(c.command, c.parser, nullptr), c.expected) << c.command;
  }
  StdoutCapture quiet;
  // A null command is refused before anything runs.
  EXPECT_EQ(kx_ug_dr_read_exec_cmd(nullptr, nullptr, nullptr), KX_UG_DR_ERR_CMD_START);
}

TEST(CommandRunner, CommandThatCannotStartGivesMinusTwo) {
  StdoutCapture quiet;  // opened before the limit so the error line has somewhere to go
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 3;  // no descriptor is left for the pipe
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int32_t status = kx_ug_dr_read_exec_cmd("true", nullptr, nullptr);
  // The limit comes back before the check, so a failing assertion cannot leave later tests short
  // of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(status, KX_UG_DR_ERR_CMD_START);
}

TEST(CommandRunner, ParserSeesOutputAndUnreadOutputIsDrained) {
  int lines = 0;
  // Three newline-ended lines, each shorter than the 64-byte buffer, so each counts once.
  EXPECT_EQ(kx_ug_dr_read_exec_cmd("printf 'one\\ntwo\\nthree\\n'", CountLines, &lines), 0);
  EXPECT_EQ(lines, 3);
  // The parser reads nothing of a large output; the command must still exit normally.
  EXPECT_EQ(kx_ug_dr_read_exec_cmd("head -c 1000000 /dev/zero", nullptr, nullptr), 0);
}

}  // namespace
