#include "shell/config.h"

#include <gtest/gtest.h>

#include "appconfig/deployment.h"
#include "foundation/log.h"

namespace kelvo::config {
namespace {

const char* const kPublic = "<public>";
const char* const kTest = "<test>";

std::string href_of(const char* text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed.url) << text;
  return parsed.url ? parsed.url->href() : "";
}

// Captures every log line; the clock is fixed away so lines can be compared whole.
class ConfigLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::reset_for_tests();
    log::set_filter_for_tests(*log::parse_filter("debug"));
    log::set_clock_for_tests([] { return std::optional<std::chrono::system_clock::time_point>(); });
    log::set_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override { log::reset_for_tests(); }
  std::vector<std::string> lines;
};

using ConfigSettlement = ConfigLog;

TEST_F(ConfigSettlement, AddressFlagsAndErrorLines) {
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> kelvo_url;
    bool test;
    std::string href;                      // kPublic / kTest for the built-in addresses
    std::optional<std::string> bad_value;  // the url field of the error line, when there is one
    std::string error = "";                // its error field; the parser's text when empty
  };
  const Row rows[] = {
      // Command line, first option only.
      {{"kelvo", "--url", "https://a.example/", "--url", "https://b.example/"},
       {},
       false,
       "https://a.example/",
       {}},
      {{"kelvo", "--url=https://a.example/", "--url", "https://b.example/"},
       {},
       false,
       "https://a.example/",
       {}},
      {{"kelvo", "--url", "https://a.example/", "--url=::bad"}, {}, false, "https://a.example/", {}},
      {{"kelvo", "--url=https://a.example/x"}, "https://env.example/", false, "https://a.example/x", {}},
      // "--url" last: KELVO_URL, else the default.
      {{"kelvo", "--url"}, "https://env.example/", false, "https://env.example/", {}},
      {{"kelvo", "--url"}, {}, false, kPublic, {}},
      // Empty and bad values: error line with the raw value, then the public address (test mode too).
      {{"kelvo", "--url="}, {}, false, kPublic, ""},
      {{"kelvo", "--url", "--test"}, {}, true, kPublic, "--test"},
      {{"kelvo", "--test", "--url", "nope"}, {}, true, kPublic, "nope"},
      {{"kelvo", "--test"}, "nope", true, kPublic, "nope"},
      {{"kelvo"}, "", false, kPublic, ""},
      // Defaults.
      {{"kelvo"}, {}, false, kPublic, {}},
      {{"kelvo", "--test"}, {}, true, kTest, {}},
      {{"--test"}, {}, true, kTest, {}},
      // Any address that parses is taken as it is.
      {{"kelvo", "--url", "http://127.0.0.1:8080"}, {}, false, "http://127.0.0.1:8080/", {}},
      {{"kelvo", "--url", "https://u:p@a.example/p?q=1#f"}, {}, false, "https://u:p@a.example/p?q=1#f", {}},
      // "--url" as the program path, or with something other than "=" after it, is no option.
      {{"--url", "https://a.example/"}, {}, false, kPublic, {}},
      {{"--url=https://a.example/"}, {}, false, kPublic, {}},
      {{"kelvo", "--urlx", "https://a.example/"}, {}, false, kPublic, {}},
      {{"kelvo", "--urlx=https://a.example/"}, {}, false, kPublic, {}},
      {{"kelvo", "--URL", "https://a.example/"}, {}, false, kPublic, {}},
      // Arguments that are not valid UTF-8 match nothing; the scan goes on past them.
      {{"kelvo", "--url=\xff", "--url", "https://b.example/"}, {}, false, "https://b.example/", {}},
      {{"kelvo", "--url=https://a.example/\xc3"}, {}, false, kPublic, {}},
      {{"kelvo", "--test\xff"}, {}, false, kPublic, {}},
      // KELVO_URL that is not valid UTF-8 counts as unset.
      {{"kelvo"}, "https://env.example/\xff", false, kPublic, {}},
      {{"kelvo", "--test"}, "\xff", true, kTest, {}},
      // A value after "--url" that is not valid UTF-8 is a bad address, shown with U+FFFD.
      {{"kelvo", "--url", "https://a\xff.example/"},
       {},
       false,
       kPublic,
       "https://a\xEF\xBF\xBD.example/",
       "invalid UTF-8"},
  };
  for (const Row& row : rows) {
    std::string where;
    for (const std::string& a : row.args) where += "[" + a + "] ";
    if (row.kelvo_url) where += "KELVO_URL=[" + *row.kelvo_url + "]";
    SCOPED_TRACE(where);
    lines.clear();
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "KELVO_URL") return row.kelvo_url;
      return std::nullopt;
    };
    bool test = is_test_mode(row.args);
    EXPECT_EQ(test, row.test);
    Url url = settle_crm_url(row.args, env, test);
    std::string expected = row.href == kPublic ? href_of(deployment::kPublicCrmUrl)
                           : row.href == kTest ? href_of(deployment::kTestCrmUrl)
                                               : row.href;
    EXPECT_EQ(url.href(), expected);
    if (!row.bad_value) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    std::string error = row.error;
    if (error.empty()) {
      UrlParseResult parsed = parse_url(*row.bad_value);
      ASSERT_FALSE(parsed.url);
      error = parsed.error;
      EXPECT_FALSE(error.empty());
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<unknown time> ERROR geçersiz CRM adresi, varsayılana dönülüyor url=" +
                            *row.bad_value + " error=" + error + "\n");
  }
}

TEST_F(ConfigLog, StartLineShowsTheRedactedAddressAndTheTestFlag) {
  log_start_line(*parse_url("https://user:secret@crm.example:8443/app/?token=abc#top").url, true);
  log_start_line(*parse_url("http://127.0.0.1:8080").url, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "<unknown time>  INFO Kelvo Desktop başlıyor url=https://crm.example:8443/app/ test=true\n");
  EXPECT_EQ(lines[1], "<unknown time>  INFO Kelvo Desktop başlıyor url=http://127.0.0.1:8080/ test=false\n");
}

TEST(ConfigFlags, TestModeAndStartInTrayAreWholeArgumentsAnywhere) {
  struct Row {
    std::vector<std::string> args;
    bool test, tray;
  };
  const Row rows[] = {
      {{"kelvo"}, false, false},
      {{"kelvo", "--test"}, true, false},
      {{"--test"}, true, false},
      {{"--tepside-basla"}, false, true},
      {{"kelvo", "--url", "x", "--tepside-basla", "--test"}, true, true},
      {{"kelvo", "--Test", "--test=1", "-test", "--tepside-basla=1", "--tepside"}, false, false},
      {{"kelvo", "--test\xff", "--tepside-basla\xc3"}, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_test_mode(row.args), row.test) << row.args.back();
    EXPECT_EQ(is_start_in_tray(row.args), row.tray) << row.args.back();
  }
}

}  // namespace
}  // namespace kelvo::config
