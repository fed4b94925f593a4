// The Exec value of a desktop entry: an argument quoted so that it reads back as itself, and the reader.
#include <gtest/gtest.h>

#include "platform/posix/desktop_exec.h"

using kelvo::platform::posix::quote_exec_argument;
using kelvo::platform::posix::split_exec_value;

TEST(DesktopExec, EveryQuotedArgumentReadsBackAsItself) {
  for (const char* argument : {"/usr/bin/kelvo-desktop", "/opt/Kelvo Desktop/kelvo", "/a/\"quoted\"/b",
                               "/a/$HOME/`id`/b", "/a\\b", "/100%/%u", "", "/x y\tz", "/ü/ğ"}) {
    SCOPED_TRACE(argument);
    const std::string value = quote_exec_argument(argument) + " --tepside-basla";
    // Each argument must come back as exactly one word, whether it is empty or holds blanks, tabs,
    // quotes, $, backticks, backslashes, % or non-ASCII text, followed by the unquoted flag.
    EXPECT_EQ(split_exec_value(value), (std::vector<std::string>{argument, "--tepside-basla"}));
  }
  // Worked case: the path with a space is put in double quotes, each " becomes \", and % is
  // doubled to %%.
  EXPECT_EQ(quote_exec_argument("/a b/\"c\"%"), "\"/a b/\\\"c\\\"%%\"");
}

TEST(DesktopExec, TheReaderSplitsAtBlanksAndRefusesWhatTheRulesDoNotAllow) {
  EXPECT_EQ(split_exec_value("  kelvo  --x  "), (std::vector<std::string>{"kelvo", "--x"}));
  EXPECT_EQ(split_exec_value("kelvo %%u"), (std::vector<std::string>{"kelvo", "%u"}));
  EXPECT_EQ(split_exec_value(""), std::vector<std::string>{});
  // Each one gives nullopt rather than a partial split: an unclosed quote, a quote touching other
  // text, an unknown escape, a backslash outside quotes, and a trailing backslash.
  for (const char* bad : {"\"open", "\"a\"b", "a\"b\"", "\"a\\x\"", "a\\ b", "\"a\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(split_exec_value(bad), std::nullopt);
  }
}
