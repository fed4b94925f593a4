// theme.h: the bar's colours and font: derived from the CRM pages' reports, kept in the state,
// pushed to the bar and cached in "theme-cache.json" for the next start.
#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/json.h"
#include "foundation/locks.h"

namespace kelvo::theme {

inline constexpr const char* kThemeCacheFile = "theme-cache.json";

enum class ThemeSource { Crm, Os, Fallback };
enum class ThemeScheme { Light, Dark };

// A complete set of bar colours ("#rrggbb" when produced here) and the font. Field order is JSON key order.
struct Theme {
  ThemeSource source = ThemeSource::Fallback;
  ThemeScheme scheme = ThemeScheme::Dark;
  std::string bg;
  std::string panel;
  std::string border;
  std::string text;
  std::string text_muted;
  std::string accent;
  std::string accent_text;
  std::string danger;
  std::string success;
  std::string font_family;
  float font_size_px = 13.0f;

  // Field by field; a NaN font size never equals anything.
  bool operator==(const Theme& other) const = default;
};

// What the page script reads from a CRM page. Absent keys are none; colors holds raw CSS colour texts.
struct PageReport {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> scheme;
  std::optional<std::string> general_theme;
  std::optional<std::string> grid_palette;
  std::optional<std::string> font_family;
  std::optional<std::string> font_size;
  std::map<std::string, std::string> colors;
};

// JSON texts "crm", "os", "fallback" / "light", "dark".
std::string_view theme_source_json(ThemeSource source);
std::string_view theme_scheme_json(ThemeScheme scheme);
// Log texts "Crm", "Os", "Fallback" / "Light", "Dark".
std::string_view format_theme_source(ThemeSource source);
std::string_view format_theme_scheme(ThemeScheme scheme);
// The JSON texts back to the enums; any other text gives nothing.
std::optional<ThemeSource> parse_theme_source(std::string_view text);
std::optional<ThemeScheme> parse_theme_scheme(std::string_view text);

// The fallback themes (dark and light).
Theme default_theme(ThemeScheme scheme);
inline Theme default_theme(bool dark) {
  return default_theme(dark ? ThemeScheme::Dark : ThemeScheme::Light);
}

// The JSON form: 13 keys in field order, font_size_px shortest with ".0" (null when not finite).
Json theme_to_json(const Theme& theme);
// The compact JSON text of theme_to_json (bar push, cache file, "bar_ready").
std::string serialize_theme(const Theme& theme);

// Reads one Theme from the cache text: an object of the 13 keys (any order, others ignored, none missing
// or repeated) or an array of the 13 values; only white space around it. Nothing on any fault. The font
// size is limited to 10..16 as a report's is.
std::optional<Theme> parse_theme_cache(std::string_view text);
// Reads a whole file (the host's file service); nothing when it is missing or cannot be read.
using FileRead = std::function<std::optional<std::string>(const std::filesystem::path& path)>;
// Reads "theme-cache.json" in the settings folder through read; nothing without a folder, a file, UTF-8
// or a Theme. A file read that is not UTF-8 or not a Theme is logged (warn) with the reason.
std::optional<Theme> read_theme_cache(const std::optional<std::filesystem::path>& config_dir,
                                      const FileRead& read);
// The start theme: the cached one, else the dark fallback; logs "başlangıç teması" (debug).
Theme load_start_theme(const std::optional<std::filesystem::path>& config_dir, const FileRead& read);

// The report argument of "report_page_state" decoded from the call's arguments object. On failure the
// bridge's invalid-arguments text for the key "report". A parsed object has lost repeated keys; the text
// form (the arguments as the page sent them) also refuses a report key given twice.
std::variant<PageReport, std::string> decode_report_page_state_args(const Json& args);
std::variant<PageReport, std::string> decode_report_page_state_args_text(std::string_view args_text);

// The font family as the bar uses it: cleaned page list followed by the generic fallbacks;
// nothing when the reported text is blank.
std::optional<std::string> clean_font_family(std::string_view reported);
// The font size in pixels from a report ("14px" -> 14.0), limited to 10..16; nothing when unreadable
// (NaN included).
std::optional<float> read_font_size(std::string_view reported);

// The theme a report yields (source crm), or nothing when its scheme, bg or accent is unusable.
std::optional<Theme> theme_from_report(const PageReport& report);

// Sends a payload to the bar with a kind ("theme"); never fails the caller.
using BarPush = std::function<void(std::string_view kind, const Json& payload)>;
// Replaces a file whole with the text (the host's file service); nothing on success, else the error text.
using FileReplace =
    std::function<std::optional<std::string>(const std::filesystem::path& path, std::string_view text)>;

// The body of "report_page_state" after the argument and caller checks: derives the theme, replaces the
// current one when it differs (log, bar push, cache write through replace). Nothing means the call answers
// null; a text is the refusal (a poisoned theme lock).
std::optional<std::string> apply_page_report(Guarded<Theme>& current,
                                             const std::optional<std::filesystem::path>& config_dir,
                                             const BarPush& push, const FileReplace& replace,
                                             const PageReport& report);

}  // namespace kelvo::theme
