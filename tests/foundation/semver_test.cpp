#include "foundation/semver.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Semver, ParsesValidTextAndPrintsItBack) {
  const char* valid[] = {
      "0.9.1",
      "0.0.0",
      "1.2.3-alpha",
      "1.2.3-alpha.1",
      "1.0.0-0.3.7",
      "1.0.0-x.7.z.92",
      "1.0.0-x-y-z.--",
      "1.0.0+20130313144700",
      "1.0.0-beta+exp.sha.5114f85",
      "1.0.0+001.0-a",
      "18446744073709551615.0.0",
  };
  for (const char* text : valid) {
    auto v = parse_version(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->to_string(), text);
  }
  auto v = parse_version("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "5"}));
}

TEST(Semver, RefusesTextThatIsNoVersion) {
  const char* invalid[] = {
      "",           "1",
      "1.2",        "1.2.3.4",
      "v1.2.3",     " 1.2.3",
      "1.2.3\n",    "01.2.3",
      "1.02.3",     "1.2.03",
      "1.2.3-",     "1.2.3+",
      "1.2.3-a..b", "1.2.3+a..b",
      "1.2.3-01",   "1.2.3-a_b",
      "1.2.3+a/b",  "-1.2.3",
      "1.-2.3",     "1.2.3-ä",
      "1.2.x",      "18446744073709551616.0.0",
      "1..3",       "1.2.3-+b",
      "1.2.3+b+c",
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

// Each row ranks strictly below the next.
TEST(Semver, OrdersMajorMinorPatchThenPreReleaseThenBuild) {
  const char* ascending[] = {
      "0.9.1",
      "0.9.2-alpha",
      "0.9.2-alpha.1",
      "0.9.2-alpha.beta",
      "0.9.2-beta",
      "0.9.2-beta.2",
      "0.9.2-beta.11",
      "0.9.2-beta.99999999999999999999998",
      "0.9.2-beta.99999999999999999999999",
      "0.9.2-rc.1",
      "0.9.2-rc.1+build",
      "0.9.2",
      "0.9.2+1",
      "0.9.2+2",
      "0.9.2+10",
      "0.9.2+10.a",
      "0.9.2+010",
      "0.9.2+a",
      "0.9.2+b",
      "0.9.10",
      "0.10.0",
      "1.0.0-0",
      "1.0.0",
      "2.0.0",
      "10.0.0",
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      auto a = parse_version(ascending[i]);
      auto b = parse_version(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      int got = compare_versions(*a, *b);
      EXPECT_EQ((got > 0) - (got < 0), expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}

}  // namespace
}  // namespace kelvo
