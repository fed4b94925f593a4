// Colour texts, compositing and contrast.
#include "foundation/colour.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

using namespace kelvo::colour;

namespace {

// `parses` says whether `parse_css_color` returns a value. r, g and b are on the 0 to 255 scale
// and a is on 0 to 1, all compared exactly. In rows that do not parse, the numbers are unused.
struct ColourRow {
  const char* text;
  bool parses;
  float r, g, b, a;
};

TEST(ParseCssColor, EveryFormOfTheList) {
  // Short hex doubles each digit: A becomes AA = 170, and the alpha 8 becomes 88 hex = 136, over
  // 255. Percentages and color() channels scale 0 to 1 onto 255 without rounding: 50% and 0.5 both
  // give 127.5. Spaces after # are skipped.
  const ColourRow rows[] = {
      // hexadecimal forms
      {"#ABC", true, 170, 187, 204, 1},
      {"#abc8", true, 170, 187, 204, 136.0f / 255.0f},
      {"#12345678", true, 0x12, 0x34, 0x56, 0x78 / 255.0f},
      {"#0f172a", true, 15, 23, 42, 1},
      {"#12345", false, 0, 0, 0, 0},
      {"#ggg", false, 0, 0, 0, 0},
      {"#", false, 0, 0, 0, 0},
      {"#  fff", true, 255, 255, 255, 1},
      {"  #fff\u00a0\u3000", true, 255, 255, 255, 1},  // Unicode white space around
      // rgb() and rgba()
      {"rgb(255, 0, 0)", true, 255, 0, 0, 1},
      {"rgb(255 0 0)", true, 255, 0, 0, 1},
      {"RGBA(255,0,0,1)", true, 255, 0, 0, 1},
      {"rgb(100% 0% 0%)", true, 255, 0, 0, 1},
      {"rgb(50% 0 0)", true, 127.5f, 0, 0, 1},
      {"rgb(255 0 0 / 50%)", true, 255, 0, 0, 0.5f},
      {"rgba(255, 0, 0, 0.5)", true, 255, 0, 0, 0.5f},
      {"rgba(255, 0, 0, 0.5, 9)", true, 255, 0, 0, 0.5f},  // pieces after the fourth ignored
      {"rgb(255 0 0 / 0.2) ", true, 255, 0, 0, 0.2f},
      {"rgb(255, 0)", false, 0, 0, 0, 0},
      {"rgb(255, 0, 0) !important", true, 255, 0, 0, 1},
      {"rgba(255, 0, 0, x)", true, 255, 0, 0, 1},  // an unreadable alpha is opaque
      {"rgb(255 0 0 / x) ", true, 255, 0, 0, 1},
      {"rgb(255, zero, 0)", false, 0, 0, 0, 0},
      {"rgb(255, 0, 0%%)", false, 0, 0, 0, 0},
      {"rgb)(1,2,3", false, 0, 0, 0, 0},
      {"rgb(1,2,3", false, 0, 0, 0, 0},
      {"rgb", false, 0, 0, 0, 0},
      {"rgb(300, -20, 1e1)", true, 300, -20, 10, 1},  // parsed values are not limited
      // color()
      {"color(srgb 1 0.5 0 / 0.25)", true, 255, 127.5f, 0, 0.25f},
      {"color(srgb 1 0.5 0 0.25)", true, 255, 127.5f, 0, 1},
      {"Color(SRGB 0 0 1 / 50%)", true, 0, 0, 255, 0.5f},
      {"color( srgb 1 x 0 1 )", true, 255, 0, 255, 1},  // pieces that do not read are skipped
      {"color(srgb 1 0)", false, 0, 0, 0, 0},
      {"color(display-p3 1 0 0)", false, 0, 0, 0, 0},
      // transparent
      {"transparent", true, 0, 0, 0, 0},
      {"TRANSPARENT", true, 0, 0, 0, 0},
      {"transparent!", false, 0, 0, 0, 0},
      // not read
      {"red", false, 0, 0, 0, 0},
      {"hsl(0, 100%, 50%)", false, 0, 0, 0, 0},
      {"oklch(0.6 0.2 30)", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {" \t\n", false, 0, 0, 0, 0},
  };
  // `ASSERT_EQ` on `parses` ends the whole test at the first mismatch, and `SCOPED_TRACE` names
  // the text that caused it.
  for (const ColourRow& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_css_color(row.text);
    ASSERT_EQ(parsed.has_value(), row.parses);
    if (!parsed) continue;
    EXPECT_EQ(parsed->r, row.r);
    EXPECT_EQ(parsed->g, row.g);
    EXPECT_EQ(parsed->b, row.b);
    EXPECT_EQ(parsed->a, row.a);
  }
}

// Non-finite numbers pass through as floats instead of failing. Bytes that are not valid UTF-8
// make the whole text unreadable, even when a valid rgb() follows them.
TEST(ParseCssColor, NonFiniteNumbersAndBadBytesDoNotFail) {
  auto parsed = parse_css_color("rgb(inf, nan, -infinity)");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->r, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(parsed->g));
  EXPECT_EQ(parsed->b, -std::numeric_limits<float>::infinity());
  EXPECT_FALSE(parse_css_color("\xff\xfe rgb(1,2,3)"));
  EXPECT_FALSE(parse_css_color("#ff\xc3"));
}

// `parse_f32` takes only the whole text in decimal form: no surrounding spaces, hex, comma or
// digit separators. The names inf and Infinity are accepted, but a partial "infinit" is not. A
// value past float range, such as 1e39, becomes infinity rather than failing.
TEST(ParseNumbers, StandardDecimalForm) {
  struct Row {
    const char* text;
    std::optional<float> value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {"1", 1.0f},
      {"+1", 1.0f},
      {"-1.5", -1.5f},
      {"1.", 1.0f},
      {".5", 0.5f},
      {"1e3", 1000.0f},
      {"1E-2", 0.01f},
      {"2.5e+1", 25.0f},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e39", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"1_0", std::nullopt},
      {"+", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_f32(row.text), row.value);
  }
  // NaN is checked on its own because it never equals itself, so it cannot sit in the table's
  // `EXPECT_EQ`.
  auto nan = parse_f32("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));

  // A percentage is divided by 100 after the spaces around it are dropped, so " 50% " gives 0.5. A
  // missing input stays missing.
  EXPECT_EQ(parse_number_or_percent(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_number_or_percent(" 50% "), 0.5f);
  EXPECT_EQ(parse_number_or_percent("0.25"), 0.25f);
  EXPECT_EQ(parse_number_or_percent("x%"), std::nullopt);
}

// `parse_color_over` mixes each channel with the backdrop by alpha, then limits it to 0 to 255 and
// rounds half away from zero. Red at 0.5 over white keeps red at 255, and green becomes 0×0.5 +
// 255×0.5 = 127.5, which rounds to 128.
TEST(BlendOver, RoundsHalfAwayAndLimitsChannels) {
  struct Row {
    const char* text;
    Rgb backdrop;
    Rgb expected;
  };
  // With alpha 1 over black, 300 limits to 255, -20 to 0, and 254.5 rounds up to 255.
  const Row rows[] = {
      {"transparent", kBlack, kBlack},
      {"transparent", kWhite, kWhite},
      {"rgba(255, 0, 0, 0.5)", kBlack, Rgb{128, 0, 0}},  // 127.5 rounds to 128
      {"rgba(255, 0, 0, 0.5)", kWhite, Rgb{255, 128, 128}},
      {"rgb(300, -20, 254.5)", kBlack, Rgb{255, 0, 255}},  // limited after blending
      {"rgba(0, 0, 0, 2)", kWhite, kBlack},                // alpha limited to 1
      {"rgba(0, 0, 0, -1)", kWhite, kWhite},               // and to 0
      {"rgb(nan, inf, -inf)", kWhite, Rgb{0, 255, 0}},     // NaN gives 0, infinities are limited
      {"rgba(255, 255, 255, nan)", kWhite, kBlack},        // a NaN alpha makes every channel NaN
      {"#0f172a", kWhite, Rgb{15, 23, 42}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto blended = parse_color_over(row.text, row.backdrop);
    ASSERT_TRUE(blended);
    EXPECT_EQ(to_hex(*blended), to_hex(row.expected));
  }
  // Named colours are not read, so blending them fails as well.
  EXPECT_FALSE(parse_color_over("red", kBlack));
  EXPECT_EQ(to_hex(Rgb{15, 23, 42}), "#0f172a");
}

// The ratio is (lighter + 0.05) / (darker + 0.05) of relative luminance, whichever argument is
// lighter. White against black gives 1.05 / 0.05 = 21, and a colour against itself gives 1.
TEST(Contrast, Wcag20Figures) {
  EXPECT_FLOAT_EQ(contrast_ratio(kWhite, kBlack), 21.0f);
  EXPECT_FLOAT_EQ(contrast_ratio(kBlack, kWhite), 21.0f);
  EXPECT_FLOAT_EQ(contrast_ratio(Rgb{0x2f, 0x2f, 0x2f}, Rgb{0x2f, 0x2f, 0x2f}), 1.0f);
  EXPECT_FLOAT_EQ(relative_luminance(kBlack), 0.0f);
  EXPECT_NEAR(relative_luminance(kWhite), 1.0f, 1e-6);
  EXPECT_NEAR(relative_luminance(Rgb{0x11, 0x11, 0x11}), 0.005605392f, 1e-8);

  // These greys on the 0x2f panel straddle the minimums used below: 0x66 reaches neither 3.0 nor
  // 4.5, 0x99 passes both, and 0x33 falls short of 4.5.
  const Rgb panel{0x2f, 0x2f, 0x2f};
  EXPECT_NEAR(contrast_ratio(Rgb{0x66, 0x66, 0x66}, panel), 2.3f, 0.05f);
  EXPECT_NEAR(contrast_ratio(Rgb{0x99, 0x99, 0x99}, panel), 4.7f, 0.05f);
  EXPECT_LT(contrast_ratio(Rgb{0x33, 0x33, 0x33}, panel), 4.5f);
}

TEST(Contrast, ReadableTextAndEnsureContrast) {
  // The amber background and white get the dark text, and the 0x2f panel gets white.
  EXPECT_EQ(readable_text_color(Rgb{0xf5, 0x9f, 0x0b}), "#111111");
  EXPECT_EQ(readable_text_color(kWhite), "#111111");
  EXPECT_EQ(readable_text_color(Rgb{0x10, 0x10, 0x10}), "#ffffff");
  EXPECT_EQ(readable_text_color(Rgb{0x2f, 0x2f, 0x2f}), "#ffffff");
  EXPECT_EQ(readable_text_color(kBlack), "#ffffff");

  // A colour that reaches the minimum is kept, as 0x99 is at about 4.7 against 3.0. Otherwise the
  // result is #ffffff on the dark panel and #111111 on white.
  const Rgb panel{0x2f, 0x2f, 0x2f};
  EXPECT_EQ(to_hex(ensure_contrast(Rgb{0x33, 0x33, 0x33}, panel, 4.5f)), "#ffffff");
  EXPECT_EQ(to_hex(ensure_contrast(Rgb{0x66, 0x66, 0x66}, panel, 3.0f)), "#ffffff");
  EXPECT_EQ(to_hex(ensure_contrast(Rgb{0x99, 0x99, 0x99}, panel, 3.0f)), "#999999");
  EXPECT_EQ(to_hex(ensure_contrast(Rgb{0xee, 0xee, 0xee}, kWhite, 4.5f)), "#111111");
  // Equal to the minimum is enough.
  EXPECT_EQ(to_hex(ensure_contrast(kWhite, kBlack, 21.0f)), "#ffffff");
}

TEST(TrimWhiteSpace, UnicodeSpacesOnlyAtTheEnds) {
  // Unicode spaces (em space, no-break space, paragraph separator) are cut only at the ends, so
  // the inner ordinary space stays.
  EXPECT_EQ(trim_white_space("\u2003 a b\u00a0\u2029"), "a b");
  EXPECT_EQ(trim_white_space("\xff a \xc3"), "\xff a \xc3");  // invalid bytes are not white space
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");            // zero width space is not white space
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
