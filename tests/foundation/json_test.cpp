// json_test.cpp: the JSON text the shell writes and the real-number form of the log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "foundation/json.h"
#include "foundation/text.h"

namespace kelvo {
namespace {

// Both writers give the shortest digits that read back to the same double, and add ".0" to whole
// numbers. From 1e15 up, and below 1e-4, they switch to exponent form with a sign and at least two
// exponent digits, as in "1e-05".
TEST(JsonText, NumbersAreShortestWithAFraction) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {1280.0, "1280.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {13.2, "13.2"},
      {1e14, "100000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1e+15"},
      {1234567890123456.0, "1.234567890123456e+15"},
      {1e21, "1e+21"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      // nlohmann's own printer writes one digit more than needed for these two.
      {-8.48162069870304e+18, "-8.48162069870304e+18"},
      {3.132231570226741e+16, "3.132231570226741e+16"},
  };
  EXPECT_EQ(Json(-8.48162069870304e+18).dump(), "-8.481620698703041e+18");
  for (const Row& row : rows) {
    EXPECT_EQ(to_json_text(Json(row.value)), row.text) << row.text;
    EXPECT_EQ(format_real(row.value), row.text) << row.text;
  }
}

// JSON has no NaN or infinity, so each becomes null, inside arrays and through `json_f32` as well.
// The log form names them instead.
TEST(JsonText, NonFiniteNumbersAreNullInJsonAndNamedInTheLog) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_json_text(Json::array({nan, inf, -inf})), "[null,null,null]");
  EXPECT_EQ(to_json_text(json_f32(std::numeric_limits<float>::infinity())), "null");
  EXPECT_EQ(format_real(nan), "NaN");
  EXPECT_EQ(format_real(inf), "inf");
  EXPECT_EQ(format_real(-inf), "-inf");
}

// `json_f32` keeps the float's own shortest digits, so 13.2f prints as 13.2 rather than the longer
// digits of its widened double.
TEST(JsonText, FloatsKeepTheirOwnShortestForm) {
  struct Row {
    float value;
    const char* text;
  };
  const Row rows[] = {{13.2f, "13.2"},
                      {13.0f, "13.0"},
                      {0.1f, "0.1"},
                      {1280.0f, "1280.0"},
                      {-0.0f, "-0.0"},
                      {1e-7f, "1e-07"},
                      {3.4028235e38f, "3.4028235e+38"}};
  for (const Row& row : rows) {
    EXPECT_EQ(to_json_text(json_f32(row.value)), row.text) << row.text;
    EXPECT_EQ(format_real_f32(row.value), row.text) << row.text;
  }
  // Plain nlohmann would write the float's double value: 13.199999809265137.
  EXPECT_EQ(to_json_text(Json(13.2f)), "13.199999809265137");
}

// The fixed seed 7 gives the same 200000 bit patterns on every run. Non-finite patterns are
// skipped because they print as null.
TEST(JsonText, EveryDoubleReadsBackToItself) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = to_json_text(Json(value));
    const Json back = Json::parse(text);
    // `is_number_float` checks that the fraction or exponent survived, so a whole value such as
    // 1280.0 does not come back as an integer.
    ASSERT_TRUE(back.is_number_float()) << text;
    // `memcmp` compares the bits, so -0.0 reading back as 0.0 fails here where a double `==` would
    // pass.
    ASSERT_EQ(std::memcmp(&value, &back.get_ref<const double&>(), sizeof value), 0) << text;
  }
}

TEST(JsonText, CompactOrderedAndIndentedWithTwoSpaces) {
  Json value = Json::object();
  value["z"] = 1;
  value["a"] = Json::array({true, nullptr, "x\"\n\x01", 0.5});
  value["empty"] = Json::object();
  value["none"] = Json::array();
  value["u"] = std::numeric_limits<std::uint64_t>::max();
  value["n"] = -3;
  value["t"] = "Masaüstü";
  EXPECT_EQ(to_json_text(value),
            "{\"z\":1,\"a\":[true,null,\"x\\\"\\n\\u0001\",0.5],\"empty\":{},\"none\":[],"
            "\"u\":18446744073709551615,\"n\":-3,\"t\":\"Masaüstü\"}");
  // Here the only real number, 0.5, prints alike both ways. The second check shows that a whole
  // real keeps its ".0" in the indented form.
  EXPECT_EQ(to_json_text_indented(value), value.dump(2));  // nlohmann's layout, our numbers
  EXPECT_EQ(to_json_text_indented(Json::parse(R"({"a":{"b":[1.0]}})")),
            "{\n  \"a\": {\n    \"b\": [\n      1.0\n    ]\n  }\n}");
}

// The byte 0xFF becomes EF BF BD, the UTF-8 of U+FFFD, rather than raising an exception.
TEST(JsonText, BadUtf8InAStringIsReplacedNotThrown) {
  EXPECT_EQ(to_json_text(Json("a\xff"
                              "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(Utf8, StrictValidity) {
  struct Row {
    const char* bytes;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xBC", true},           // ü
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC0\xAF", false},          // overlong /
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // no such lead byte
      {"\x80", false},              // lone continuation
      {"\xC3", false},              // truncated
      {"\xE2\x82", false},          // truncated
      {"ok\xFF", false},
  };
  // Overlong forms, surrogates, values above U+10FFFF, impossible lead bytes, stray continuations
  // and cut sequences all fail.
  for (const Row& row : rows)
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid) << testing::PrintToString(row.bytes);
}

// Text from outside: lone surrogate escapes become U+FFFD, pairs and everything else stay as written.
TEST(JsonBounded, LoneSurrogateEscapesAreReplacedPairsKept) {
  const JsonBounds bounds{1024, 8};
  struct Row {
    const char* text;
    const char* prepared;
  };
  const Row rows[] = {
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["a\ud83d"])", R"(["a\uFFFD"])"},
      {R"(["\uD83Dx"])", R"(["\uFFFDx"])"},
      {R"(["\ude00\ud83d"])", R"(["\uFFFD\uFFFD"])"},
      {R"(["\ud83d\u0041"])", R"(["\uFFFD\u0041"])"},
      {R"(["\ud83d\ud83d\ude00"])", R"(["\uFFFD\ud83d\ude00"])"},
      {R"({"\udfff":1})", R"({"\uFFFD":1})"},
      {R"(["\\ud83d"])", R"(["\\ud83d"])"},  // an escaped backslash, then text
      {R"(["\"\ud800"])", R"(["\"\uFFFD"])"},
      {R"(["\ud83d)", R"(["\uFFFD)"},  // cut text stays cut (and fails to parse)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto prepared = prepare_json_text(row.text, bounds);
    ASSERT_TRUE(std::holds_alternative<std::string>(prepared));
    EXPECT_EQ(std::get<std::string>(prepared), row.prepared);
  }
  // After preparation, the parsed string holds U+FFFD as UTF-8 bytes instead of failing.
  auto parsed = parse_json_bounded(R"({"t":"x\ud83d"})", bounds);
  ASSERT_TRUE(std::holds_alternative<Json>(parsed));
  EXPECT_EQ(std::get<Json>(parsed)["t"], "x\xEF\xBF\xBD");
}

// Size is refused before anything is read, depth during the one pass; brackets in strings are text.
TEST(JsonBounded, SizeAndDepthAreRefusedBeforeParsing) {
  // Texts over 64 bytes are too large (65 spaces), and nesting past 3 is too deep. Brackets inside
  // strings, even after an escaped quote, are not counted. The 10001 brackets come back too large
  // rather than too deep, so size is judged first. Several top-level values, or closing brackets
  // before any opening one, are malformed.
  const JsonBounds bounds{64, 3};
  struct Row {
    std::string text;
    std::optional<JsonRefusal> refusal;
  };
  const Row rows[] = {
      {"[[[1]]]", std::nullopt},
      {"[[[[1]]]]", JsonRefusal::TooDeep},
      {R"({"a":{"b":[{}]}})", JsonRefusal::TooDeep},
      {R"([[["[[[[[[[["]]])", std::nullopt},
      {R"([[["\"[[[["]]])", std::nullopt},
      {"[],[],[],[],[]", JsonRefusal::Malformed},
      {std::string(65, ' '), JsonRefusal::TooLarge},
      {"[" + std::string(10000, '['), JsonRefusal::TooLarge},
      {"]]]][[[1]]]", JsonRefusal::Malformed},
      {"", JsonRefusal::Malformed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_json_bounded(row.text, bounds);
    if (row.refusal) {
      ASSERT_TRUE(std::holds_alternative<JsonRefusal>(parsed));
      EXPECT_EQ(std::get<JsonRefusal>(parsed), *row.refusal);
    } else {
      EXPECT_TRUE(std::holds_alternative<Json>(parsed));
    }
  }
  // Deep text far beyond the bound is refused without building anything.
  auto deep = parse_json_bounded(std::string(1000000, '['), JsonBounds{2000000, 64});
  EXPECT_EQ(std::get<JsonRefusal>(deep), JsonRefusal::TooDeep);
}

}  // namespace
}  // namespace kelvo
