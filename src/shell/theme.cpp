// theme.cpp: fallback themes, the Theme JSON and its cache file, and themes derived from page reports.
#include "shell/theme.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include "foundation/colour.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/invoke_errors.h"

namespace kelvo::theme {

using invoke_errors::invalid_args_text;
using invoke_errors::missing_key_complaint;
using invoke_errors::type_complaint;

namespace {

// Appended after whatever family a page reports once clean_font_family has cleaned it, and used
// alone when nothing of the reported text survives cleaning.
constexpr const char* kGenericFonts = "ui-sans-serif, system-ui, sans-serif";
// The family of default_theme, so a theme derived from a report keeps it when the report gives no
// family or only white space.
constexpr const char* kFallbackFonts = "'IBM Plex Sans', ui-sans-serif, system-ui, sans-serif";
// Counts kept code points, not bytes: clean_font_family stops once this many have been kept.
constexpr size_t kMaxFontFamilyChars = 200;
// One range for both the cached size and a page-reported size.
constexpr float kMinFontSizePx = 10.0f;
constexpr float kMaxFontSizePx = 16.0f;

// For example, 8 becomes 10, 20 becomes 16 and +infinity becomes 16. A NaN comes out unchanged,
// because both comparisons are false for it, so json_number_f32 and read_font_size reject NaN
// before calling this.
float clamp_font_size(float size) {
  return std::min(std::max(size, kMinFontSizePx), kMaxFontSizePx);
}

// The 13 keys of a Theme, in field order.
constexpr const char* kThemeKeys[] = {"source",  "scheme",      "bg",          "panel",       "border",
                                      "text",    "text_muted",  "accent",      "accent_text", "danger",
                                      "success", "font_family", "font_size_px"};
// The keys of a PageReport.
constexpr const char* kReportKeys[] = {"title",        "url",         "scheme",    "general_theme",
                                       "grid_palette", "font_family", "font_size", "colors"};

// A linear scan over the 13 theme keys or the 8 report keys.
template <size_t N>
bool is_one_of(const std::string& key, const char* const (&keys)[N]) {
  for (const char* k : keys) {
    if (key == k) return true;
  }
  return false;
}

// Where an object sits in a document: the keys and array indexes leading to it.
struct PathStep {
  // Only one of key or index is meaningful. next_step leaves the other at its default, so the
  // defaulted == can match a step built by hand, such as PathStep{false, "report", 0}.
  bool is_index = false;
  std::string key;
  size_t index = 0;
  bool operator==(const PathStep& other) const = default;
};
using Path = std::vector<PathStep>;
// Which repeated keys make a document invalid: those for which `matters` says so, in objects at most
// `depth` levels below the top (the top-level value is level 0). Deeper objects are not looked at.
struct RepeatRule {
  // With depth 1, the top-level container and its direct child containers are tracked, and
  // anything nested deeper is ignored.
  size_t depth = 0;
  // Called only for a key seen a second time in the same object, with the path of that object. It
  // is not called for first occurrences.
  std::function<bool(const Path& path, const std::string& key)> matters;
};

// ok is set only when the second, full parse succeeds. repeated can still be set when ok is true,
// so callers check both.
struct CheckedParse {
  bool ok = false;
  Json value;
  std::string error;                    // the parser's message when !ok
  std::optional<std::string> repeated;  // the first repeated key the rule cares about
};

// Reads a document's events for repeated keys, which the parser merges. Each event costs the same
// whatever the depth: only the levels the rule looks at keep a frame (with its path, made once).
class RepeatFinder final : public nlohmann::json_sax<Json> {
 public:
  // The rule is held by reference and must outlive the finder. Here it is a local of the caller of
  // parse_noting_repeats.
  explicit RepeatFinder(const RepeatRule& rule) : rule_(rule) {}
  std::optional<std::string> repeated;
  // Filled only by parse_error.
  std::string error;

  // Each scalar counts as a child of the innermost tracked container, which gives later array
  // elements their index.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // level_ larger than the number of frames means the object now open sits deeper than
  // rule_.depth, so its keys are not looked at.
  bool key(string_t& key) override {
    if (level_ > frames_.size()) return true;
    Frame& frame = frames_.back();
    // A set insert fails on the second occurrence. Only the first repeat the rule cares about is
    // kept, and the rule is consulted only for repeats.
    if (!frame.seen.insert(key).second && !repeated && rule_.matters(frame.path, key)) repeated = key;
    // Remembered so that a container given as this key's value gets the key as its path step.
    frame.last_key = key;
    return true;
  }
  // Returning false makes sax_parse stop and return false, and the exception's text becomes the
  // reported error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  struct Frame {
    bool is_object;
    Path path;
    std::set<std::string> seen;
    std::string last_key;
    // The number of values already finished in this container, which is the index the next array
    // element receives.
    size_t children = 0;
  };
  // How the value now starting is reached from the frame above it.
  PathStep next_step() const {
    const Frame& parent = frames_.back();
    if (parent.is_object) return PathStep{false, parent.last_key, 0};
    return PathStep{true, "", parent.children};
  }
  bool value() {
    // level_ 0 means a top-level scalar with no container to count in. The second test skips
    // containers deeper than depth, since those have no frame.
    if (level_ != 0 && level_ <= frames_.size()) ++frames_.back().children;
    return true;
  }
  // Every container raises level_. Only those at level depth or above get a frame, whose path is
  // the parent's path plus one step. The top-level container's path is empty.
  bool open(bool is_object) {
    // Levels 0 to depth have frames; the frame of level n sits at frames_[n].
    if (level_ <= rule_.depth) {
      Path path;
      if (!frames_.empty()) {
        path = frames_.back().path;
        path.push_back(next_step());
      }
      frames_.push_back(Frame{is_object, std::move(path), {}, {}, 0});
    }
    ++level_;
    return true;
  }
  // After the decrement, level_ is less than the frame count only if the closing container had a
  // frame. With two frames, closing a level-2 container leaves level_ at 2 and pops nothing. The
  // closed container then counts as one child of its parent.
  bool close() {
    --level_;
    if (level_ < frames_.size()) frames_.pop_back();
    return value();
  }

  const RepeatRule& rule_;
  std::vector<Frame> frames_;
  size_t level_ = 0;  // how many containers are open
};

// Parses strict JSON (only white space around it) and notes repeated keys, which the parser itself merges.
CheckedParse parse_noting_repeats(std::string_view text, const RepeatRule& rule) {
  // The text is read twice. The SAX pass finds syntax errors and repeated keys, then the full
  // parse builds the value the callers read.
  CheckedParse out;
  // The UTF-8 byte-order mark is refused outright, so cached or sent text must start with its
  // value or white space.
  if (text.starts_with("\xEF\xBB\xBF")) {  // the parser would skip a byte-order mark; it is not white space
    out.error = "byte-order mark before the value";
    return out;
  }
  RepeatFinder finder(rule);
  if (!Json::sax_parse(text.begin(), text.end(), &finder)) {
    out.error = finder.error;
    return out;
  }
  // repeated is copied even if the second parse fails afterwards. Callers reject on !ok either
  // way.
  out.repeated = std::move(finder.repeated);
  try {
    out.value = Json::parse(text.begin(), text.end());
    out.ok = true;
  } catch (const nlohmann::json::exception& e) {
    out.error = e.what();
  }
  return out;
}

// A 32-bit float from a JSON number; nothing for another type or a number beyond double range.
std::optional<float> json_number_f32(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// An enumeration value from its JSON text, or from an object {"text": null}.
template <class E>
std::optional<E> read_enum(const Json& v, std::optional<E> (*parse)(std::string_view)) {
  if (v.is_string()) return parse(v.get_ref<const std::string&>());
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return parse(v.begin().key());
  return std::nullopt;
}

// The 13 values in field order into a Theme.
std::optional<Theme> theme_from_values(const std::vector<const Json*>& values) {
  Theme theme;
  auto source = read_enum<ThemeSource>(*values[0], parse_theme_source);
  auto scheme = read_enum<ThemeScheme>(*values[1], parse_theme_scheme);
  if (!source || !scheme) return std::nullopt;
  theme.source = *source;
  theme.scheme = *scheme;
  std::string* texts[] = {&theme.bg,         &theme.panel,      &theme.border,      &theme.text,
                          &theme.text_muted, &theme.accent,     &theme.accent_text, &theme.danger,
                          &theme.success,    &theme.font_family};
  for (size_t i = 0; i < 10; ++i) {
    const Json& v = *values[2 + i];
    if (!v.is_string()) return std::nullopt;
    *texts[i] = v.get<std::string>();
  }
  auto size = json_number_f32(*values[12]);
  if (!size) return std::nullopt;
  // The cache is a file anyone of this user can write: its size is held to what a page's report may set.
  theme.font_size_px = clamp_font_size(*size);
  return theme;
}

// A PageReport from its JSON value, or the reader's complaint.
std::variant<PageReport, std::string> decode_page_report(const Json& value) {
  if (!value.is_object()) return type_complaint(value, "struct PageReport");
  PageReport report;
  std::optional<std::string>* fields[] = {&report.title,         &report.url,          &report.scheme,
                                          &report.general_theme, &report.grid_palette, &report.font_family,
                                          &report.font_size};
  for (size_t i = 0; i < 7; ++i) {
    auto it = value.find(kReportKeys[i]);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_string()) return type_complaint(*it, "a string");
    *fields[i] = it->get<std::string>();
  }
  // kReportKeys[7] is "colors", read here as a map of colour names to strings.
  if (auto it = value.find("colors"); it != value.end()) {
    if (!it->is_object()) return type_complaint(*it, "a map");
    for (const auto& [key, colour] : it->items()) {
      if (!colour.is_string()) return type_complaint(colour, "a string");
      report.colors[key] = colour.get<std::string>();
    }
  }
  return report;
}

constexpr const char* kReportCommand = "report_page_state";
constexpr const char* kReportArg = "report";

// An exact, case-sensitive lookup in the report's colour map.
std::optional<std::string> colour_text(const PageReport& report, const char* key) {
  auto it = report.colors.find(key);
  if (it == report.colors.end()) return std::nullopt;
  return it->second;
}

// Each failure is logged as a warning and ends the write. Nothing is returned, so a failed cache
// write leaves the in-memory theme and the bar already updated.
void write_theme_cache(const std::filesystem::path& dir, const Theme& theme, const FileReplace& replace) {
  std::error_code ec;
  // create_directories does not fail when the directory already exists.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    log::warn(log::target::theme, "tema önbellek dizini oluşturulamadı",
              {log::display("error", ec.message())});
    return;
  }
  std::string text;
  // Any exception from serialising is caught here, so none reaches apply_page_report's caller.
  try {
    text = serialize_theme(theme);
  } catch (const std::exception& e) {
    log::warn(log::target::theme, "tema serileştirilemedi", {log::display("error", e.what())});
    return;
  }
  // replace gets the full cache path and text, and returns error text only on failure.
  if (auto error = replace(dir / kThemeCacheFile, text)) {
    log::warn(log::target::theme, "tema önbelleği yazılamadı", {log::display("error", *error)});
  }
}

}  // namespace

// Fallback, and any value outside the three enumerators, gives "fallback". This is the inverse of
// parse_theme_source.
std::string_view theme_source_json(ThemeSource source) {
  switch (source) {
    case ThemeSource::Crm:
      return "crm";
    case ThemeSource::Os:
      return "os";
    case ThemeSource::Fallback:
      break;
  }
  return "fallback";
}

// Any value other than Light gives "dark".
std::string_view theme_scheme_json(ThemeScheme scheme) {
  return scheme == ThemeScheme::Light ? "light" : "dark";
}

// Capitalised names used in log fields, separate from the lower-case JSON names.
std::string_view format_theme_source(ThemeSource source) {
  switch (source) {
    case ThemeSource::Crm:
      return "Crm";
    case ThemeSource::Os:
      return "Os";
    case ThemeSource::Fallback:
      break;
  }
  return "Fallback";
}

std::string_view format_theme_scheme(ThemeScheme scheme) {
  return scheme == ThemeScheme::Light ? "Light" : "Dark";
}

// Exact, case-sensitive matching. "Crm" or " crm" gives nothing.
std::optional<ThemeSource> parse_theme_source(std::string_view text) {
  if (text == "crm") return ThemeSource::Crm;
  if (text == "os") return ThemeSource::Os;
  if (text == "fallback") return ThemeSource::Fallback;
  return std::nullopt;
}

std::optional<ThemeScheme> parse_theme_scheme(std::string_view text) {
  if (text == "light") return ThemeScheme::Light;
  if (text == "dark") return ThemeScheme::Dark;
  return std::nullopt;
}

// Only the five surface and text colours depend on the scheme. The accent, danger and success
// colours and the font are shared by both schemes.
Theme default_theme(ThemeScheme scheme) {
  Theme t;
  t.source = ThemeSource::Fallback;
  t.scheme = scheme;
  if (scheme == ThemeScheme::Dark) {
    t.bg = "#101010";
    t.panel = "#2f2f2f";
    t.border = "#454545";
    t.text = "#f7f9fc";
    t.text_muted = "#c7d2e2";
  } else {
    t.bg = "#eef2f7";
    t.panel = "#ffffff";
    t.border = "#94a3b8";
    t.text = "#0f172a";
    t.text_muted = "#5b6478";
  }
  t.accent = "#f59f0b";
  // Computed from the same RGB as the accent "#f59f0b", so the two must be changed together.
  t.accent_text = std::string(colour::readable_text_color(colour::Rgb{0xf5, 0x9f, 0x0b}));
  t.danger = "#ee5a5a";
  t.success = "#40d67c";
  t.font_family = kFallbackFonts;
  // Lies inside the 10 to 16 range that cached and reported sizes are clamped to.
  t.font_size_px = 13.0f;
  return t;
}

// Writes exactly the keys of kThemeKeys, so parse_theme_cache can read the text back.
Json theme_to_json(const Theme& theme) {
  Json j = Json::object();
  j["source"] = theme_source_json(theme.source);
  j["scheme"] = theme_scheme_json(theme.scheme);
  j["bg"] = theme.bg;
  j["panel"] = theme.panel;
  j["border"] = theme.border;
  j["text"] = theme.text;
  j["text_muted"] = theme.text_muted;
  j["accent"] = theme.accent;
  j["accent_text"] = theme.accent_text;
  j["danger"] = theme.danger;
  j["success"] = theme.success;
  j["font_family"] = theme.font_family;
  j["font_size_px"] = json_f32(theme.font_size_px);
  return j;
}

std::string serialize_theme(const Theme& theme) {
  return to_json_text(theme_to_json(theme));
}

// Takes either an object holding all 13 keys, with extra keys ignored, or an array of 13 values in
// field order. Under the rule, a repeat of a theme key at the top level invalidates the cache, as
// does a repeat inside the one-key object form of source or scheme, reached by key or by array
// index 0 or 1. So {"scheme": {"dark": null, "dark": null}, ...} gives nothing, while a repeated
// unknown key is tolerated.
std::optional<Theme> parse_theme_cache(std::string_view text) {
  // Repeated keys count in the top-level object (the 13 keys) and in an enumeration's one-key object.
  const RepeatRule rule{1, [](const Path& path, const std::string& key) {
                          if (path.empty()) return is_one_of(key, kThemeKeys);
                          const PathStep& step = path[0];
                          return step.is_index ? step.index < 2
                                               : (step.key == "source" || step.key == "scheme");
                        }};
  CheckedParse parsed = parse_noting_repeats(text, rule);
  if (!parsed.ok || parsed.repeated) return std::nullopt;
  const Json& v = parsed.value;
  std::vector<const Json*> values;
  if (v.is_object()) {
    for (const char* key : kThemeKeys) {
      auto it = v.find(key);
      if (it == v.end()) return std::nullopt;
      values.push_back(&*it);
    }
  } else if (v.is_array()) {
    if (v.size() != 13) return std::nullopt;
    for (const Json& item : v) values.push_back(&item);
  } else {
    return std::nullopt;
  }
  return theme_from_values(values);
}

// Gives nothing without a directory or a reader, and also when read gives nothing, in which case
// nothing is logged. Text that is not UTF-8, or is not a theme record, is logged as a warning
// before nothing is returned.
std::optional<Theme> read_theme_cache(const std::optional<std::filesystem::path>& config_dir,
                                      const FileRead& read) {
  if (!config_dir || !read) return std::nullopt;
  const std::filesystem::path path = *config_dir / kThemeCacheFile;
  const std::optional<std::string> text = read(path);
  if (!text) return std::nullopt;
  std::optional<Theme> theme = is_valid_utf8(*text) ? parse_theme_cache(*text) : std::nullopt;
  if (!theme)
    log::warn(log::target::theme, "tema önbelleği okunamadı, varsayılan tema kullanılıyor",
              {log::display("path", path.string()),
               log::display("error", is_valid_utf8(*text) ? "not a theme record" : "not UTF-8 text")});
  return theme;
}

Theme load_start_theme(const std::optional<std::filesystem::path>& config_dir, const FileRead& read) {
  // A missing or unreadable cache starts the program on the dark fallback theme.
  Theme theme = read_theme_cache(config_dir, read).value_or(default_theme(ThemeScheme::Dark));
  log::debug_log(log::target::theme, "başlangıç teması",
                 {log::debug("source", format_theme_source(theme.source)),
                  log::debug("scheme", format_theme_scheme(theme.scheme))});
  return theme;
}

// args must be an object holding "report", and other keys are ignored. Every complaint is wrapped
// with the command and argument names.
std::variant<PageReport, std::string> decode_report_page_state_args(const Json& args) {
  const auto refuse = [](std::string_view complaint) {
    return invalid_args_text(kReportCommand, kReportArg, complaint);
  };
  if (!args.is_object()) return refuse(type_complaint(args, "a map"));
  auto it = args.find(kReportArg);
  if (it == args.end()) return refuse(missing_key_complaint(kReportArg));
  auto decoded = decode_page_report(*it);
  if (auto* complaint = std::get_if<std::string>(&decoded)) return refuse(*complaint);
  return decoded;
}

std::variant<PageReport, std::string> decode_report_page_state_args_text(std::string_view args_text) {
  // Only objects directly under the top-level "report" key are checked, and only repeats of the
  // eight report keys count. A repeated "report" key, or a repeat inside "colors" one level
  // further down, is not refused here.
  const RepeatRule rule{1, [](const Path& path, const std::string& key) {
                          return path == Path{PathStep{false, kReportArg, 0}} && is_one_of(key, kReportKeys);
                        }};
  CheckedParse parsed = parse_noting_repeats(args_text, rule);
  if (!parsed.ok) return invalid_args_text(kReportCommand, kReportArg, parsed.error);
  if (parsed.repeated) {
    return invalid_args_text(kReportCommand, kReportArg, "duplicate field `" + *parsed.repeated + "`");
  }
  return decode_report_page_state_args(parsed.value);
}

// Blank text gives nothing, so the theme keeps its family. Otherwise only letters, digits and the
// characters space , - _ ' " are kept, up to 200 of them. Then white space and trailing commas are
// cut, and the generic families are appended. For example, "Inter;" becomes "Inter, ui-sans-serif,
// system-ui, sans-serif", and "!!!" becomes the generic list alone.
std::optional<std::string> clean_font_family(std::string_view reported) {
  if (colour::trim_white_space(reported).empty()) return std::nullopt;
  std::string kept;
  size_t count = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(reported.data());
  // U8_NEXT works with int32_t indexes, so longer text is read only up to INT32_MAX bytes.
  const int32_t length = static_cast<int32_t>(std::min<size_t>(reported.size(), INT32_MAX));
  for (int32_t i = 0; i < length && count < kMaxFontFamilyChars;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT has already moved i past the ill-formed bytes, so skipping cannot loop forever.
    if (c < 0) continue;  // not UTF-8: dropped
    const bool alphanumeric =
        u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
    const bool punctuation = c == ' ' || c == ',' || c == '-' || c == '_' || c == '\'' || c == '"';
    if (!alphanumeric && !punctuation) continue;
    // Copies the code point's original bytes, between start and the advanced i.
    kept.append(reported.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    ++count;
  }
  std::string_view t = colour::trim_white_space(kept);
  while (!t.empty() && t.back() == ',') t.remove_suffix(1);
  t = colour::trim_white_space(t);
  if (t.empty()) return std::string(kGenericFonts);
  return std::string(t) + ", " + kGenericFonts;
}

// For example, " 14px " gives 14, "14 px" gives 14 because of the trim after the cut, "12pxpx"
// gives 12, and "20px" is clamped to 16.
std::optional<float> read_font_size(std::string_view reported) {
  std::string_view t = colour::trim_white_space(reported);
  while (t.ends_with("px")) t.remove_suffix(2);
  t = colour::trim_white_space(t);
  auto size = colour::parse_f32(t);
  if (!size || std::isnan(*size)) return std::nullopt;  // NaN would be cached as null and lose the theme
  return clamp_font_size(*size);
}

// A theme is made only when the scheme is "light" or "dark" and both bg and accent parse. Every
// other colour is optional and keeps default_theme's value for that scheme. Colours are read over
// white for light and over black for dark.
std::optional<Theme> theme_from_report(const PageReport& report) {
  if (!report.scheme) return std::nullopt;
  auto scheme = parse_theme_scheme(*report.scheme);
  if (!scheme) return std::nullopt;
  const colour::Rgb backdrop = *scheme == ThemeScheme::Light ? colour::kWhite : colour::kBlack;
  const auto over = [&](const char* key) -> std::optional<colour::Rgb> {
    auto text = colour_text(report, key);
    if (!text) return std::nullopt;
    return colour::parse_color_over(*text, backdrop);
  };

  auto bg = over("bg");
  if (!bg) return std::nullopt;
  auto accent = over("accent");
  if (!accent) return std::nullopt;

  Theme theme = default_theme(*scheme);
  theme.source = ThemeSource::Crm;
  theme.bg = colour::to_hex(*bg);
  theme.accent = colour::to_hex(*accent);
  theme.accent_text = std::string(colour::readable_text_color(*accent));

  // The default panel is parsed here so that text contrast is always measured against an opaque
  // colour. It is replaced below if the report gives a panel.
  colour::Rgb panel =
      colour::blend_over(colour::parse_css_color(theme.panel).value_or(colour::Rgba{}), backdrop);
  if (auto v = over("panel")) {
    panel = *v;
    theme.panel = colour::to_hex(*v);
  }
  if (auto v = over("border")) theme.border = colour::to_hex(*v);
  if (auto v = over("danger")) theme.danger = colour::to_hex(*v);
  if (auto v = over("success")) theme.success = colour::to_hex(*v);

  // Text colours are checked against the panel: a reported text colour goes through
  // ensure_contrast with a ratio of 4.5, and a muted one with 3.0. A missing text colour becomes
  // readable_text_color of the panel, and a missing muted colour copies the text.
  const colour::Rgb surface = panel;
  if (auto v = over("text"))
    theme.text = colour::to_hex(colour::ensure_contrast(*v, surface, 4.5f));
  else
    theme.text = std::string(colour::readable_text_color(surface));
  if (auto v = over("text_muted"))
    theme.text_muted = colour::to_hex(colour::ensure_contrast(*v, surface, 3.0f));
  else
    theme.text_muted = theme.text;

  // A family that cleans to nothing, or a size that does not parse, keeps the default.
  if (report.font_family) {
    if (auto family = clean_font_family(*report.font_family)) theme.font_family = *family;
  }
  if (report.font_size) {
    if (auto size = read_font_size(*report.font_size)) theme.font_size_px = *size;
  }
  return theme;
}

// Returns error text only when the lock is poisoned. A report that yields no theme, or yields the
// current theme, changes nothing and does not push or write. The lock is held only to compare and
// store. The log, the push to the bar and the cache write run after it is released.
std::optional<std::string> apply_page_report(Guarded<Theme>& current,
                                             const std::optional<std::filesystem::path>& config_dir,
                                             const BarPush& push, const FileReplace& replace,
                                             const PageReport& report) {
  std::optional<Theme> next = theme_from_report(report);
  if (!next) return std::nullopt;
  {
    auto held = current.lock();
    if (held.poisoned()) return std::string(kPoisonedLockText);
    if (*held == *next) return std::nullopt;
    *held = *next;
  }
  log::debug_log(
      log::target::theme, "tema güncellendi",
      {log::debug("scheme", format_theme_scheme(next->scheme)), log::display("accent", next->accent)});
  // push and replace are each skipped when empty. The bar receives the new theme under the name
  // "theme".
  if (push) push("theme", theme_to_json(*next));
  if (config_dir && replace) write_theme_cache(*config_dir, *next, replace);
  return std::nullopt;
}

}  // namespace kelvo::theme
