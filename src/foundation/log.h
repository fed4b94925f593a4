// log.h: the structured log: levels, targets, named fields in fixed forms, the filter and the file.
#pragma once
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/env.h"

namespace kelvo::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One target per module; the filter matches them by prefix.
namespace target {
inline constexpr std::string_view main = "kelvo_desktop";
inline constexpr std::string_view auth = "kelvo_desktop::auth";
inline constexpr std::string_view badge = "kelvo_desktop::badge";
inline constexpr std::string_view bar = "kelvo_desktop::bar";
inline constexpr std::string_view commands = "kelvo_desktop::commands";
inline constexpr std::string_view config = "kelvo_desktop::config";
inline constexpr std::string_view download = "kelvo_desktop::download";
inline constexpr std::string_view dropfiles = "kelvo_desktop::dropfiles";
inline constexpr std::string_view external = "kelvo_desktop::external";
inline constexpr std::string_view notify = "kelvo_desktop::notify";
inline constexpr std::string_view tabs = "kelvo_desktop::tabs";
inline constexpr std::string_view theme = "kelvo_desktop::theme";
inline constexpr std::string_view tray = "kelvo_desktop::tray";
inline constexpr std::string_view update = "kelvo_desktop::update";
inline constexpr std::string_view window = "kelvo_desktop::window";
}  // namespace target

// A named field whose value is already written in its form.
struct Field {
  std::string_view name;
  std::string value;
};

// Field forms. display: plain text, control characters escaped (\r \n \t \0 \u{hex}) so a value
// cannot forge a line. text: quoted and escaped. debug: a ready debug text
// (enumeration names, Some(…)/None). integer, real (shortest, always with a fraction), boolean.
Field display(std::string_view name, std::string_view value);
Field text(std::string_view name, std::string_view value);
Field debug(std::string_view name, std::string_view debug_text);
Field debug_path(std::string_view name, const std::filesystem::path& path);
Field debug_path(std::string_view name, const std::optional<std::filesystem::path>& path);
Field integer(std::string_view name, long long value);
Field integer(std::string_view name, unsigned long long value);
template <std::integral T>
requires(!std::same_as<T, bool>) Field integer(std::string_view name, T value) {
  if constexpr (std::is_signed_v<T>)
    return integer(name, static_cast<long long>(value));
  else
    return integer(name, static_cast<unsigned long long>(value));
}
Field real(std::string_view name, double value);
Field boolean(std::string_view name, bool value);

// The text form of a value: quoted, with \\ \" \t \r \n \0 and \u{hex} escapes.
std::string quote_text(std::string_view value);
// The debug form of a path: in double quotes with every backslash doubled.
std::string debug_path_text(const std::filesystem::path& path);

// Level filter from comma-separated directives: a bare level, or target=level (most specific wins).
// Levels are matched without regard to case; a later directive for the same target replaces an earlier;
// an event that no directive covers does not pass.
struct Directive {
  std::optional<std::string> target;
  Level level;
};
struct Filter {
  std::vector<Directive> directives;
  bool allows(Level level, std::string_view target) const;
};
// Nothing when any directive fails to parse; empty pieces between commas are skipped.
std::optional<Filter> parse_filter(std::string_view directives);
// The filter for a KELVO_LOG value: unset, not text or a bad directive give "info".
Filter filter_from_env(const std::optional<std::string>& value);

// The log file's path (its folder created), or nothing without LOCALAPPDATA or when the folder cannot be
// made. Without LOCALAPPDATA the per-user data folder (XDG_DATA_HOME, else $HOME/.local/share) stands in for
// it.
std::optional<std::filesystem::path> log_file_path(const EnvLookup& env, bool test_mode);

// Configures the process-wide log: filter, size rule, file or standard output, then "log dosyası açıldı".
// May be called again (the previous file is released); the test sink and clock stay installed. Ignores
// SIGPIPE and SIGXFSZ, so a failed write drops its line instead of ending the process.
void init_logging(const EnvLookup& env, bool test_mode);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
// The same with fields gathered at run time (for instance, only those that have a value).
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Error, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Info, t, m, f);
}
inline void debug_log(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
  emit(Level::Debug, t, m, f);
}

// Formats one line exactly as it is written (without colours, with its line feed).
std::string format_line(std::optional<std::chrono::system_clock::time_point> now, Level level,
                        std::string_view message, std::span<const Field> fields);
inline std::string format_line(std::optional<std::chrono::system_clock::time_point> now, Level level,
                               std::string_view message, std::initializer_list<Field> fields) {
  return format_line(now, level, message, std::span<const Field>(fields.begin(), fields.size()));
}

// Test hooks: capture every formatted line instead of writing it, fix the clock, set the filter.
// Sink and clock stay until reset or replaced (an empty function removes them); init_logging replaces the
// filter. reset_for_tests returns to the state before init_logging: filter "info", standard output.
using LineSink = std::function<void(std::string_view line)>;
void set_sink_for_tests(LineSink sink);
void set_clock_for_tests(std::function<std::optional<std::chrono::system_clock::time_point>()> clock);
void set_filter_for_tests(Filter filter);
void reset_for_tests();

}  // namespace kelvo::log
