/*
 * Each text is quoted with ShellQuote and placed between printf '%s|' and a literal end word in a
 * /bin/sh -c script; the output equals the text plus "|end|" only if the quoted text became
 * exactly one argument, with no expansion, splitting or command run.
 */
#include "platform/shell_quote.h"

#include <gtest/gtest.h>

#include "platform/subprocess.h"

namespace {

// Whatever the text holds, a real shell hands it back unchanged as one word.
TEST(ShellQuoteTest, ShellReadsQuotedTextLiterally) {
  const char* const texts[] = {
      "plain",
      "/Applications/With Space.app",
      "it's",
      "''",
      "$(touch /tmp/should-not-exist) `id` $HOME",
      "line\nbreak\ttab",
      "; rm -rf / #",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string script = "printf '%s|' " + platform::ShellQuote(text) + " end";
    platform::ProcessOptions options;
    options.capture_output = true;
    const auto result = platform::RunProcess({"/bin/sh", "-c", script}, options);
    ASSERT_TRUE(result.succeeded());
    // The empty text must still yield one empty argument, giving "|end|".
    EXPECT_EQ(result.output, std::string(text) + "|end|");
  }
}

}  // namespace
