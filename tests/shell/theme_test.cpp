// The bar theme: fallback themes, JSON, the cache file, page reports and their effects.
#include "shell/theme.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"

using namespace kelvo;
using namespace kelvo::theme;

namespace {

// The exact text serialize_theme must give for the dark fallback. Key order, colour case and the
// 13.0 size are all compared as one string.
constexpr const char* kDarkJson =
    "{\"source\":\"fallback\",\"scheme\":\"dark\",\"bg\":\"#101010\",\"panel\":\"#2f2f2f\",\"border\":\"#"
    "454545\","
    "\"text\":\"#f7f9fc\",\"text_muted\":\"#c7d2e2\",\"accent\":\"#f59f0b\",\"accent_text\":\"#111111\","
    "\"danger\":\"#ee5a5a\",\"success\":\"#40d67c\","
    "\"font_family\":\"'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif\",\"font_size_px\":13.0}";

// Reads in binary mode so the bytes compare exactly with serialize_theme output.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Truncates first, so each call replaces the whole file.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder under the build tree for one test.
std::filesystem::path fresh_dir(const std::string& name) {
  // Removing leftovers from an earlier run means each test starts from an empty folder.
  std::filesystem::path dir = std::filesystem::path(KELVO_BINARY_DIR) / "theme-test" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Captures every log line at debug level.
struct LogCapture {
  std::vector<std::string> lines;
  // Lets every debug line through for every target, gives the logger an empty time point and
  // collects the lines into this object. The sink holds this, so the capture must stay in place
  // while installed. The destructor restores the normal log setup for later tests.
  LogCapture() {
    log::set_filter_for_tests(log::Filter{{log::Directive{std::nullopt, log::Level::Debug}}});
    log::set_clock_for_tests([] { return std::optional<std::chrono::system_clock::time_point>(); });
    log::set_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { log::reset_for_tests(); }
  // True when any captured line contains part as a substring.
  bool has(const std::string& part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Builds a report with scheme "dark" and the given colours, leaving the other fields unset.
PageReport dark_report(std::map<std::string, std::string> colors) {
  PageReport r;
  r.scheme = "dark";
  r.colors = std::move(colors);
  return r;
}

// default_theme(true) is the dark theme. The light fallback keeps the same accent and accent text
// as the dark one and differs in the surface and text colours.
TEST(FallbackThemes, DarkAndLight) {
  EXPECT_EQ(serialize_theme(default_theme(ThemeScheme::Dark)), kDarkJson);
  EXPECT_EQ(default_theme(true), default_theme(ThemeScheme::Dark));

  const Theme light = default_theme(false);
  EXPECT_EQ(light.scheme, ThemeScheme::Light);
  EXPECT_EQ(light.source, ThemeSource::Fallback);
  const std::vector<std::string> fields = {light.bg,         light.panel,  light.border,     light.text,
                                           light.text_muted, light.accent, light.accent_text};
  const std::vector<std::string> expected = {"#eef2f7", "#ffffff", "#94a3b8", "#0f172a",
                                             "#5b6478", "#f59f0b", "#111111"};
  EXPECT_EQ(fields, expected);
}

// Sizes are written in their shortest form but always with a fraction, so 13 becomes 13.0 while
// 0.875 stays as it is; NaN and infinity become null. The key list checks that theme_to_json keeps
// this fixed order rather than sorting the keys.
TEST(ThemeJson, FontSizeShortestWithFractionAndNullWhenNotFinite) {
  struct Row {
    float size;
    const char* tail;
  };
  const Row rows[] = {{13.0f, "\"font_size_px\":13.0}"},
                      {13.2f, "\"font_size_px\":13.2}"},
                      {0.875f, "\"font_size_px\":0.875}"},
                      {std::numeric_limits<float>::quiet_NaN(), "\"font_size_px\":null}"},
                      {std::numeric_limits<float>::infinity(), "\"font_size_px\":null}"}};
  for (const Row& row : rows) {
    Theme t = default_theme(ThemeScheme::Dark);
    t.font_size_px = row.size;
    EXPECT_TRUE(serialize_theme(t).ends_with(row.tail)) << serialize_theme(t);
  }
  const Json j = theme_to_json(default_theme(ThemeScheme::Light));
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "scheme", "bg", "panel", "border", "text", "text_muted",
                                            "accent", "accent_text", "danger", "success", "font_family",
                                            "font_size_px"}));
}

// The cache reader takes two forms. One is an object with the thirteen known keys in any order,
// where unknown keys are skipped even when repeated. The other is an array of thirteen values in
// key order. source and scheme may be a string or an object whose single key holds null. Anything
// after the value is refused, as are a byte-order mark, a missing, repeated or mistyped known key,
// a wrong enum case, a number outside the float range such as 1e400, and an array of another
// length.
TEST(ThemeCache, FormsThatReadAndFormsThatDoNot) {
  const std::string dark = kDarkJson;
  // Holds the nine colours and the font family with no source, scheme or size, so each row adds
  // those. Colours such as red or #fff are not checked on read.
  const std::string fields =
      "\"bg\":\"#000000\",\"panel\":\"#111111\",\"border\":\"#222222\",\"text\":\"#fff\",\"text_muted\":\"#"
      "eee\","
      "\"accent\":\"red\",\"accent_text\":\"#ffffff\",\"danger\":\"#f00\",\"success\":\"#0f0\","
      "\"font_family\":\"Inter\"";
  // The eleven array entries that follow source and scheme, from bg through font_size_px.
  const std::string values =
      "\"#eef2f7\",\"#ffffff\",\"#94a3b8\",\"#0f172a\",\"#5b6478\",\"#f59f0b\",\"#111111\",\"#ee5a5a\","
      "\"#40d67c\",\"Inter\",14";
  struct Row {
    std::string text;
    bool reads;
  };
  const Row rows[] = {
      {dark, true},
      {" \t\r\n" + dark + "\n\n", true},
      {"{\"font_size_px\":12.5,\"scheme\":\"light\",\"source\":\"os\"," + fields + "}", true},  // any order
      {"{\"source\":{\"crm\":null},\"scheme\":{\"dark\":null}," + fields + ",\"font_size_px\":13}", true},
      {"{\"x\":1,\"x\":{\"y\":1,\"y\":2},\"source\":\"crm\",\"scheme\":\"dark\"," + fields +
           ",\"font_size_px\":13}",
       true},  // other keys ignored, also when repeated
      {"[\"os\",\"light\"," + values + "]", true},
      {"[{\"fallback\":null},\"dark\"," + values + "]", true},
      // refused
      {dark + "x", false},
      {dark + dark, false},
      {"\xEF\xBB\xBF" + dark, false},  // a byte-order mark is not white space
      {"{\"source\":\"crm\",\"scheme\":\"dark\"," + fields + "}", false},  // missing key
      {"{\"source\":\"crm\",\"scheme\":\"dark\"," + fields + ",\"font_size_px\":null}", false},  // null size
      {"{\"source\":\"crm\",\"scheme\":\"dark\"," + fields + ",\"font_size_px\":\"13\"}",
       false},  // text size
      {"{\"source\":\"crm\",\"source\":\"crm\",\"scheme\":\"dark\"," + fields + ",\"font_size_px\":13}",
       false},
      {"{\"source\":\"crm\",\"scheme\":\"dark\"," + fields + ",\"bg\":\"#000000\",\"font_size_px\":13}",
       false},
      {"{\"source\":\"Crm\",\"scheme\":\"dark\"," + fields + ",\"font_size_px\":13}", false},
      {"{\"source\":\"crm\",\"scheme\":\"dim\"," + fields + ",\"font_size_px\":13}", false},
      {"{\"source\":{\"crm\":1},\"scheme\":\"dark\"," + fields + ",\"font_size_px\":13}", false},
      {"{\"source\":{\"crm\":null,\"crm\":null},\"scheme\":\"dark\"," + fields + ",\"font_size_px\":13}",
       false},
      {"{\"source\":\"crm\",\"scheme\":\"dark\"," + fields + ",\"font_size_px\":1e400}", false},
      {"{\"source\":\"crm\",\"scheme\":\"dark\",\"bg\":5," + fields.substr(fields.find("\"panel\"")) +
           ",\"font_size_px\":13}",
       false},
      {"[\"os\",\"light\"," + values + ",1]", false},  // 14 values
      {"[\"os\",\"light\"]", false},
      {"\"fallback\"", false},
      {"", false},
      {"{", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_theme_cache(row.text).has_value(), row.reads);
  }

  // In the array form, the first entry is the source and the last is the font size.
  auto array = parse_theme_cache("[\"os\",\"light\"," + values + "]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->source, ThemeSource::Os);
  EXPECT_EQ(array->font_family, "Inter");
  EXPECT_EQ(array->font_size_px, 14.0f);
  // The dark fallback's own serialized text reads back to an equal theme.
  EXPECT_EQ(parse_theme_cache(dark), default_theme(ThemeScheme::Dark));
  auto stored =
      parse_theme_cache("{\"font_size_px\":12.5,\"scheme\":\"light\",\"source\":\"os\"," + fields + "}");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accent, "red");  // colours read back are taken as stored
  EXPECT_EQ(stored->font_size_px, 12.5f);

  // A size no report could set is held to the report's range, not taken into the bar as written.
  const std::pair<const char*, float> sizes[] = {{"100000", 16.0f}, {"3.4e38", 16.0f}, {"0", 10.0f},
                                                 {"-5", 10.0f},     {"9.5", 10.0f},    {"16.5", 16.0f}};
  // Read sizes are held to 10..16, the same range read_font_size uses. So 100000 and 3.4e38 give
  // 16, while 0, -5 and 9.5 give 10, and 16.5 gives 16.
  for (const auto& [written, read] : sizes) {
    SCOPED_TRACE(written);
    auto clamped = parse_theme_cache("{\"source\":\"crm\",\"scheme\":\"dark\"," + fields +
                                     ",\"font_size_px\":" + written + "}");
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->font_size_px, read);
  }
}

// Stands in for the host's file service: reads the file and records the path of every call.
FileRead recording_read(std::vector<std::string>& calls) {
  // The path is recorded before opening, so a missing file still counts as one call. A file that
  // cannot be opened, or a bad read, gives nullopt.
  return [&calls](const std::filesystem::path& path) -> std::optional<std::string> {
    calls.push_back(path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
  };
}

// With no settings folder there is no read at all. With a folder but no file, one read of
// theme-cache.json is tried and the dark fallback is used.
TEST(ThemeCache, StartThemeFromTheSettingsFolder) {
  const auto dir = fresh_dir("start");
  std::vector<std::string> reads;
  const FileRead read = recording_read(reads);
  LogCapture capture;
  EXPECT_EQ(load_start_theme(std::nullopt, read), default_theme(ThemeScheme::Dark));
  EXPECT_TRUE(reads.empty());
  EXPECT_EQ(load_start_theme(dir, read), default_theme(ThemeScheme::Dark));  // no file
  EXPECT_EQ(reads, std::vector<std::string>{(dir / "theme-cache.json").string()});
  EXPECT_TRUE(capture.has("DEBUG başlangıç teması source=Fallback scheme=Dark"));

  Theme os = default_theme(ThemeScheme::Light);
  os.source = ThemeSource::Os;
  // A stored theme round-trips: what serialize_theme wrote is what the start reads back.
  write_file(dir / "theme-cache.json", serialize_theme(os));
  EXPECT_EQ(load_start_theme(dir, read), os);
  EXPECT_TRUE(capture.has("DEBUG başlangıç teması source=Os scheme=Light"));

  // Not UTF-8 (inside a string), said with the file, and a folder in place of the file: the dark fallback.
  write_file(dir / "theme-cache.json", "[\"os\",\"light\",\"\xff\"]");
  EXPECT_EQ(read_theme_cache(dir, read), std::nullopt);
  const std::string not_utf8 = "WARN tema önbelleği okunamadı, varsayılan tema kullanılıyor path=" +
                               (dir / "theme-cache.json").string() + " error=not UTF-8 text";
  EXPECT_TRUE(capture.has(not_utf8));
  std::filesystem::remove(dir / "theme-cache.json");
  // A folder where the file should be is also unreadable and leads to the dark fallback.
  std::filesystem::create_directory(dir / "theme-cache.json");
  EXPECT_EQ(load_start_theme(dir, read), default_theme(ThemeScheme::Dark));
  // Every line other than the read warnings must be a start-theme line, so loading produces no
  // other log output.
  for (const auto& line : capture.lines) {
    if (line.find("WARN tema önbelleği okunamadı") == std::string::npos) {
      EXPECT_NE(line.find("başlangıç teması"), std::string::npos) << line;
    }
  }
}

// Unknown keys such as extra and other colour names do not fail decoding, and a null title reads
// as absent. Each failure is a fixed prefix followed by the type found and the type expected, or
// by the repeated field's name.
TEST(ReportArgs, DecodingAndInvalidArguments) {
  const std::string prefix = "invalid args `report` for command `report_page_state`: ";
  auto ok = decode_report_page_state_args(Json::parse(
      R"({"report":{"title":null,"scheme":"dark","font_size":"14px","colors":{"bg":"#000","other":"x"},"extra":5}})"));
  ASSERT_TRUE(std::holds_alternative<PageReport>(ok));
  const PageReport& report = std::get<PageReport>(ok);
  EXPECT_EQ(report.scheme, "dark");
  EXPECT_EQ(report.title, std::nullopt);
  EXPECT_EQ(report.font_size, "14px");
  EXPECT_EQ(report.colors.at("bg"), "#000");

  // An empty report object is valid: every field is absent and the colour map is empty.
  auto empty = decode_report_page_state_args(Json::parse(R"({"report":{}})"));
  ASSERT_TRUE(std::holds_alternative<PageReport>(empty));
  EXPECT_TRUE(std::get<PageReport>(empty).colors.empty());

  struct Row {
    const char* args;
    std::string error;
  };
  const Row rows[] = {
      {R"({})", prefix + "missing required key report"},
      {R"({"report":"dark"})", prefix + "invalid type: string \"dark\", expected struct PageReport"},
      {R"({"report":null})", prefix + "invalid type: null, expected struct PageReport"},
      {R"({"report":[1]})", prefix + "invalid type: sequence, expected struct PageReport"},
      {R"({"report":{"scheme":5}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"report":{"font_size":14.5}})", prefix + "invalid type: floating point `14.5`, expected a string"},
      {R"({"report":{"colors":["#000"]}})", prefix + "invalid type: sequence, expected a map"},
      {R"({"report":{"colors":{"bg":null}}})", prefix + "invalid type: null, expected a string"},
      {R"({"report":{"scheme":"dark","scheme":"light"}})", prefix + "duplicate field `scheme`"},
      {R"({"report":{"colors":{},"colors":{}}})", prefix + "duplicate field `colors`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    auto decoded = decode_report_page_state_args_text(row.args);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
    EXPECT_EQ(std::get<std::string>(decoded), row.error);
  }
  // Repeats that the record does not care about: other keys, colour keys (the last counts), other objects.
  auto repeats = decode_report_page_state_args_text(
      R"({"x":{"scheme":1,"scheme":2},"report":{"a":1,"a":2,"colors":{"bg":"#111","bg":"#222"}}})");
  ASSERT_TRUE(std::holds_alternative<PageReport>(repeats));
  // Within colors the later bg, #222, is the one kept, and the repeated scheme inside x is not an
  // error.
  EXPECT_EQ(std::get<PageReport>(repeats).colors.at("bg"), "#222");
}

// A page decides the shape of what it sends: deep or wide values, with repeated keys at every level, are
// read to the end (at a cost that follows their size) and judged by the two levels that count.
TEST(ReportArguments, DeepAndWideValuesAreReadWhole) {
  // Both values start from a readable report with scheme, bg and accent, so only the added fields
  // decide the outcome.
  const std::string head = R"({"report":{"scheme":"dark","colors":{"bg":"#101010","accent":"#f59f0b"},)";
  std::string deep = head + R"("title":)";
  // Each round opens one more object that repeats scheme before nesting. After 20000 rounds, null
  // ends the innermost value, 20000 braces close the nest and the last two close the report and
  // the arguments. The repeats inside are not errors, but title itself holds a map, so decoding
  // fails on its type.
  for (int i = 0; i < 20000; ++i) deep += R"({"scheme":0,"scheme":)";
  deep += "null" + std::string(20000, '}') + "}}";
  auto refused = decode_report_page_state_args_text(deep);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "invalid args `report` for command `report_page_state`: invalid type: map, expected a string");

  // The unknown keys grid_palette and x are skipped, including x's 20000 objects that each repeat
  // a. title is a string, so this one decodes.
  std::string wide = head + R"("grid_palette":null,"title":"t","x":[)";
  for (int i = 0; i < 20000; ++i) wide += i == 0 ? R"({"a":1,"a":2})" : R"(,{"a":1,"a":2})";
  wide += "]}}";
  auto read = decode_report_page_state_args_text(wide);
  ASSERT_TRUE(std::holds_alternative<PageReport>(read));
  EXPECT_EQ(std::get<PageReport>(read).title, "t");
  // A repeat at the report's own level still counts after a deep sibling.
  auto repeated = decode_report_page_state_args_text(wide.substr(0, wide.size() - 2) + R"(,"title":"u"}})");
  ASSERT_TRUE(std::holds_alternative<std::string>(repeated));
  EXPECT_TRUE(std::get<std::string>(repeated).ends_with("duplicate field `title`"));
}

// Cleaning drops characters such as ';', '<', '/', '>', '(', ')' and the non-breaking space. It
// keeps letters in any script, digits, quotes, commas, '_' and '-'. It trims stray spaces and
// trailing commas, then appends the generic stack. Blank input gives nullopt, but ";;;" is not
// blank and yields the generic stack alone.
TEST(ReportFonts, FamilyCleaning) {
  struct Row {
    const char* reported;
    std::optional<std::string> family;
  };
  const Row rows[] = {
      {"Inter;", "Inter, ui-sans-serif, system-ui, sans-serif"},
      {"'Segoe UI', sans-serif,", "'Segoe UI', sans-serif, ui-sans-serif, system-ui, sans-serif"},
      {";;;", "ui-sans-serif, system-ui, sans-serif"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {" \"Noto Sans\" ,  ", "\"Noto Sans\", ui-sans-serif, system-ui, sans-serif"},
      {"Ünïcödé_Font-2, 思源黑体", "Ünïcödé_Font-2, 思源黑体, ui-sans-serif, system-ui, sans-serif"},
      {"a</style><script>x()</script>", "astylescriptxscript, ui-sans-serif, system-ui, sans-serif"},
      {"\u00a0Inter\u00a0",
       "Inter, ui-sans-serif, system-ui, sans-serif"},  // a non-breaking space is dropped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reported);
    EXPECT_EQ(clean_font_family(row.reported), row.family);
  }
  // At most 200 kept characters (characters, not bytes), counted before trimming.
  std::string long_family;
  for (int i = 0; i < 150; ++i) long_family += "ü;";
  long_family += std::string(100, 'x');
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "ü";
  // The 150 ü are kept and the semicolons are not, so only 50 of the 100 x fit under the limit:
  // 150 + 50 = 200.
  expected += std::string(50, 'x') + ", ui-sans-serif, system-ui, sans-serif";
  EXPECT_EQ(clean_font_family(long_family), expected);
}

// A size is a number with optional spaces and a lowercase px, and a repeated px is tolerated.
// Other units, uppercase PX and NaN give nullopt. Readable values are held to 10..16, so 9 gives
// 10, 20 and inf give 16, -infinity gives 10, and 1e1 is read as 10.
TEST(ReportFonts, SizeReading) {
  struct Row {
    const char* reported;
    std::optional<float> size;
  };
  const Row rows[] = {
      {"14px", 14.0f},       {"9px", 10.0f},          {"20", 16.0f},        {"0.875rem", std::nullopt},
      {"13pxpx", 13.0f},     {" 15 px ", 15.0f},      {"inf", 16.0f},       {"-infinity", 10.0f},
      {"NaN", std::nullopt}, {"nanpx", std::nullopt}, {"px", std::nullopt}, {"14PX", std::nullopt},
      {"1e1", 10.0f},        {"12.5px", 12.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reported);
    EXPECT_EQ(read_font_size(row.reported), row.size);
  }
}

// A report yields a theme only when the scheme is exactly dark or light and both bg and accent are
// readable; "Light", red and hsl() are refused. A transparent bg becomes black on dark and white
// on light. A half-transparent bg is blended over black: 255 x 0.5 = 127.5, which rounds to 0x80,
// hence #800000. Text or muted text too close to the background is replaced, as the low-contrast
// rows show.
TEST(ReportTheme, CasesOfTheReport) {
  struct Row {
    const char* name;
    PageReport report;
    bool yields;
    const char* bg;
    const char* text;
    const char* text_muted;
  };
  PageReport light_scheme = dark_report({{"bg", "#fff"}, {"accent", "#f00"}});
  light_scheme.scheme = "Light";
  PageReport no_scheme = dark_report({{"bg", "#fff"}, {"accent", "#f00"}});
  no_scheme.scheme.reset();
  PageReport light_transparent = dark_report({{"bg", "transparent"}, {"accent", "#f00"}});
  light_transparent.scheme = "light";
  const Row rows[] = {
      {"scheme Light", light_scheme, false, "", "", ""},
      {"no scheme", no_scheme, false, "", "", ""},
      {"no bg", dark_report({{"accent", "#f00"}}), false, "", "", ""},
      {"bad bg", dark_report({{"bg", "red"}, {"accent", "#f00"}}), false, "", "", ""},
      {"no accent", dark_report({{"bg", "#000"}}), false, "", "", ""},
      {"bad accent", dark_report({{"bg", "#000"}, {"accent", "hsl(0,0%,0%)"}}), false, "", "", ""},
      {"transparent on dark", dark_report({{"bg", "transparent"}, {"accent", "#f00"}}), true, "#000000",
       "#ffffff", "#ffffff"},
      {"transparent on light", light_transparent, true, "#ffffff", "#111111", "#111111"},
      {"half red on dark", dark_report({{"bg", "rgba(255, 0, 0, 0.5)"}, {"accent", "#f00"}}), true, "#800000",
       "#ffffff", "#ffffff"},
      {"low contrast text", dark_report({{"bg", "#000"}, {"accent", "#f00"}, {"text", "#333333"}}), true,
       "#000000", "#ffffff", "#ffffff"},
      {"low contrast muted",
       dark_report({{"bg", "#000"}, {"accent", "#f00"}, {"text", "#eeeeee"}, {"text_muted", "#666666"}}),
       true, "#000000", "#eeeeee", "#ffffff"},
      {"readable muted",
       dark_report({{"bg", "#000"}, {"accent", "#f00"}, {"text", "#eeeeee"}, {"text_muted", "#999999"}}),
       true, "#000000", "#eeeeee", "#999999"},
      {"muted without text", dark_report({{"bg", "#000"}, {"accent", "#f00"}, {"text_muted", "#999999"}}),
       true, "#000000", "#ffffff", "#999999"},
      {"unreadable text falls back to the surface",
       dark_report({{"bg", "#000"}, {"accent", "#f00"}, {"panel", "#f0f0f0"}, {"text", "oklch(1 0 0)"}}),
       true, "#000000", "#111111", "#111111"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto theme = theme_from_report(row.report);
    ASSERT_EQ(theme.has_value(), row.yields);
    if (!theme) continue;
    EXPECT_EQ(theme->source, ThemeSource::Crm);
    EXPECT_EQ(theme->bg, row.bg);
    EXPECT_EQ(theme->text, row.text);
    EXPECT_EQ(theme->text_muted, row.text_muted);
  }
}

// Colour keys are matched exactly, so Panel is ignored and the fallback panel stays. An unreadable
// danger also keeps its fallback, while color(srgb 0 1 0) becomes #00ff00. With no font reported,
// the family and size of the dark fallback are kept.
TEST(ReportTheme, OptionalColoursFallBackFieldByField) {
  PageReport r = dark_report({{"bg", "#0F172A"},
                              {"accent", "rgb(16 185 129 / 50%)"},
                              {"border", "#445566"},
                              {"danger", "bogus"},
                              {"success", "color(srgb 0 1 0)"},
                              {"Panel", "#ffffff"}});  // colour keys match exactly
  auto theme = theme_from_report(r);
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->scheme, ThemeScheme::Dark);
  EXPECT_EQ(theme->bg, "#0f172a");
  EXPECT_EQ(theme->accent, "#085d41");  // blended over black: 8, 92.5 -> 93, 64.5 -> 65
  EXPECT_EQ(theme->accent_text, "#ffffff");
  EXPECT_EQ(theme->panel, "#2f2f2f");
  EXPECT_EQ(theme->border, "#445566");
  EXPECT_EQ(theme->danger, "#ee5a5a");
  EXPECT_EQ(theme->success, "#00ff00");
  EXPECT_EQ(theme->font_family, "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif");
  EXPECT_EQ(theme->font_size_px, 13.0f);
}

// Records one push to the bar: its kind and the payload as JSON text.
struct Pushed {
  std::string kind;
  std::string payload;
};

// Stands in for the host's file service: writes the file and records the path of every call.
FileReplace recording_replace(std::vector<std::string>& calls) {
  // Records the path before writing, then returns "cannot write" when the stream fails and nullopt
  // otherwise.
  return [&calls](const std::filesystem::path& path, std::string_view text) -> std::optional<std::string> {
    calls.push_back(path.string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return std::string("cannot write");
    return std::nullopt;
  };
}

// A changed theme is stored, logged and pushed to the bar once as "theme" with the serialized
// theme. It is also written once to theme-cache.json in a folder created with its parents, and no
// .tmp file remains afterwards.
TEST(ApplyReport, ChangeLogsPushesAndWritesTheCacheOnce) {
  const auto dir = fresh_dir("apply") / "settings" / "nested";  // created with its parents
  Guarded<Theme> current(default_theme(ThemeScheme::Dark));
  std::vector<Pushed> pushes;
  const BarPush push = [&](std::string_view kind, const Json& payload) {
    pushes.push_back({std::string(kind), to_json_text(payload)});
  };
  std::vector<std::string> replaced;
  const FileReplace replace = recording_replace(replaced);
  PageReport r = dark_report({{"bg", "rgba(255, 0, 0, 0.5)"}, {"accent", "#3b82f6"}});
  r.font_size = "NaN";  // unreadable: 13.0 stays

  LogCapture capture;
  // nullopt means the report was applied; the half-red bg is blended over black into #800000.
  EXPECT_EQ(apply_page_report(current, dir, push, replace, r), std::nullopt);
  const Theme stored = *current.lock();
  EXPECT_EQ(stored.bg, "#800000");
  EXPECT_EQ(stored.font_size_px, 13.0f);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].kind, "theme");
  EXPECT_EQ(pushes[0].payload, serialize_theme(stored));
  EXPECT_EQ(replaced, std::vector<std::string>{(dir / "theme-cache.json").string()});
  EXPECT_EQ(read_file(dir / "theme-cache.json"), serialize_theme(stored));
  std::vector<std::string> reads;
  EXPECT_EQ(read_theme_cache(dir, recording_read(reads)), stored);  // the next start reads it back
  EXPECT_TRUE(capture.has("DEBUG tema güncellendi scheme=Dark accent=#3b82f6"));
  EXPECT_FALSE(std::filesystem::exists(dir / "theme-cache.json.tmp"));

  // The same report again: no log, no push, no file.
  std::filesystem::remove(dir / "theme-cache.json");
  capture.lines.clear();
  EXPECT_EQ(apply_page_report(current, dir, push, replace, r), std::nullopt);
  EXPECT_EQ(pushes.size(), 1u);
  EXPECT_TRUE(capture.lines.empty());
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "theme-cache.json"));

  // An ignored report changes nothing either.
  EXPECT_EQ(apply_page_report(current, dir, push, replace, dark_report({{"bg", "#000"}})), std::nullopt);
  // The report lacks an accent, which theme_from_report refuses, so the stored theme stays as it
  // was.
  EXPECT_EQ(*current.lock(), stored);
  EXPECT_EQ(pushes.size(), 1u);
}

// The guard is held while an exception leaves the scope. After that, apply_page_report returns the
// poison message and neither pushes nor writes. Reading through lock() afterwards still gives the
// untouched fallback.
TEST(ApplyReport, PoisonedLockRefusesAndChangesNothing) {
  Guarded<Theme> current(default_theme(ThemeScheme::Dark));
  try {
    auto held = current.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  int pushes = 0;
  const BarPush push = [&](std::string_view, const Json&) { ++pushes; };
  std::vector<std::string> replaced;
  EXPECT_EQ(apply_page_report(current, fresh_dir("poisoned"), push, recording_replace(replaced),
                              dark_report({{"bg", "#000"}, {"accent", "#f00"}})),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(pushes, 0);
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(*current.lock(), default_theme(ThemeScheme::Dark));
}

// Cache trouble is only logged: in all three cases the theme is stored and pushed, so there are
// three pushes in total.
TEST(ApplyReport, CacheFailuresAreWarningsOnly) {
  const auto base = fresh_dir("failures");
  const PageReport r = dark_report({{"bg", "#000"}, {"accent", "#f00"}});
  int pushes = 0;
  const BarPush push = [&](std::string_view, const Json&) { ++pushes; };
  std::vector<std::string> replaced;
  const FileReplace replace = recording_replace(replaced);

  {  // the settings folder cannot be made: a file stands in its place
    write_file(base / "file", "x");
    Guarded<Theme> current(default_theme(ThemeScheme::Dark));
    LogCapture capture;
    // Folder creation fails first, so the file service is not called here and only a warning is
    // logged.
    EXPECT_EQ(apply_page_report(current, base / "file" / "sub", push, replace, r), std::nullopt);
    EXPECT_TRUE(capture.has("WARN tema önbellek dizini oluşturulamadı error="));
    EXPECT_EQ(current.lock()->bg, "#000000");
  }
  {  // the file cannot be replaced: a folder stands in its place
    std::filesystem::create_directories(base / "dir" / "theme-cache.json" / "inner");
    Guarded<Theme> current(default_theme(ThemeScheme::Dark));
    LogCapture capture;
    // A folder at the file path makes the write fail with the recorder's error text, which the
    // warning carries.
    EXPECT_EQ(apply_page_report(current, base / "dir", push, replace, r), std::nullopt);
    EXPECT_TRUE(capture.has("WARN tema önbelleği yazılamadı error=cannot write"));
    EXPECT_FALSE(std::filesystem::exists(base / "dir" / "theme-cache.json.tmp"));
  }
  {  // no settings folder: nothing written, the push still happens
    Guarded<Theme> current(default_theme(ThemeScheme::Dark));
    LogCapture capture;
    // Without a settings folder nothing is written and no warning is logged.
    EXPECT_EQ(apply_page_report(current, std::nullopt, push, replace, r), std::nullopt);
    EXPECT_FALSE(capture.has("WARN"));
  }
  EXPECT_EQ(pushes, 3);
  // Only the folder that exists reached the file service.
  EXPECT_EQ(replaced, std::vector<std::string>{(base / "dir" / "theme-cache.json").string()});
}

}  // namespace
