// log.cpp: the process-wide log: filter, line layout, field forms, the shared append-only file.
#include "foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/json.h"
#include "foundation/text.h"

namespace kelvo::log {
namespace {

// 5 MiB: a file larger than this at init_logging is removed before it is opened; the running bound
// is four times this, 20 MiB.
constexpr std::uintmax_t kMaxLogBytes = 5'242'880;
// While the program runs the file may grow past that, up to this bound; a line that takes it beyond
// starts it anew, so lines a page can cause in a loop never fill the disk.
constexpr std::uintmax_t kMaxRunningLogBytes = 4 * kMaxLogBytes;

// A display or text value longer than this is cut at a character boundary and marked, so that a value
// a page sends (an address, a title) cannot make a line of any size.
constexpr std::size_t kMaxFieldBytes = 4096;

// Escapes control characters (C0, DEL, C1); quoted text also escapes \ and ". Bad UTF-8 becomes U+FFFD.
void append_escaped_all(std::string& out, std::string_view value, bool quoted) {
  // Each step advances by the decoded length, so invalid bytes are consumed and never read twice.
  for (std::size_t pos = 0; pos < value.size();) {
    const Utf8Step step = decode_utf8(value, pos);
    pos += step.length;
    const char32_t c = step.code_point;
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\\':
        // Unquoted display text keeps backslash and quote as they are; only quoted text escapes
        // them, because only there do they delimit the value.
        out += quoted ? "\\\\" : "\\";
        continue;
      case '"':
        out += quoted ? "\\\"" : "\"";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
      out += "\\u{" + hex + "}";
      continue;
    }
    append_utf8(out, c);  // invalid bytes come out as U+FFFD
  }
}

// The escaped value; one beyond kMaxFieldBytes keeps its head and the mark "…[kısaltıldı: <bytes> bayt]".
void append_escaped(std::string& out, std::string_view whole, bool quoted) {
  // The head is escaped and the mark reports the whole value's size in bytes, not the size of the
  // head.
  const std::string_view value = utf8_head(whole, kMaxFieldBytes);
  append_escaped_all(out, value, quoted);
  if (value.size() != whole.size()) out += "…[kısaltıldı: " + std::to_string(whole.size()) + " bayt]";
}

std::optional<Level> parse_level(std::string_view text) {
  struct Name {
    std::string_view name;
    Level level;
  };
  // Names are matched with ASCII letters folded to lower case, so "INFO" and "Info" both give
  // Info.
  static constexpr Name kNames[] = {{"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
                                    {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off}};
  for (const Name& n : kNames) {
    // The lengths must match first, so a prefix such as "inf" does not match "info".
    if (text.size() != n.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < text.size() && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == n.name[i];
    }
    if (same) return n.level;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  // Only ASCII space, tab, CR and LF are trimmed.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view level_text(Level level) {
  // Each name is padded to five characters so that messages line up.
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    case Level::Off:
      break;
  }
  // Off never reaches a line, because Filter::allows refuses it.
  return "  OFF";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
    case Level::Off:
      break;
  }
  return "";
}

std::string time_text(std::optional<std::chrono::system_clock::time_point> now) {
  using namespace std::chrono;
  // A clock that gives nothing, or a year outside 0..9999 (which %04d could not keep to four
  // digits), gives the marker.
  if (!now) return "<unknown time>";
  const auto micros = floor<microseconds>(*now);
  // Flooring to days gives midnight; subtracting it leaves the time of day for hh_mm_ss.
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const int y = static_cast<int>(date.year());
  if (y < 0 || y > 9999) return "<unknown time>";
  const hh_mm_ss<microseconds> clock{micros - day};
  char buffer[40];
  // The layout is year-month-dayThh:mm:ss.uuuuuuZ with six digits of microseconds.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", y,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return buffer;
}

// The shared log file: one descriptor opened for appending, duplicated under its lock for every line.
struct LogFile {
  // The descriptor stays open as long as any State holds this object, so a line already being
  // written when init_logging swaps in a new file still completes.
  int fd;
  std::mutex mutex;
  explicit LogFile(int f) : fd(f) {}
  ~LogFile() { ::close(fd); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
};

using Clock = std::function<std::optional<std::chrono::system_clock::time_point>()>;

// The configuration every log call reads; replaced whole, never changed in place.
struct State {
  // State is copy-on-write: readers copy the pointer under the lock and then read it without
  // holding the lock.
  Filter filter;
  std::shared_ptr<LogFile> file;  // null: standard output
  bool colour = false;
  std::shared_ptr<const LineSink> sink;
  std::shared_ptr<const Clock> clock;
};

// g_state_mutex guards only the pointer swap; g_sink_mutex makes test sink calls one at a time, so
// a sink gets whole lines.
std::mutex g_state_mutex;
std::mutex g_sink_mutex;

bool colour_from(const EnvLookup& env) {
  const auto no_colour = env("NO_COLOR");
  // Colours stay on when NO_COLOR is unset or empty; any non-empty value turns them off.
  return !no_colour || no_colour->empty();
}

std::shared_ptr<const State> default_state() {
  auto state = std::make_shared<State>();
  // Before init_logging the log writes info and above to standard output.
  state->filter = Filter{{Directive{std::nullopt, Level::Info}}};
  state->colour = colour_from(process_env());
  return state;
}

std::shared_ptr<const State>& current_ref() {
  // A function-local static is built on first use, so logging works even during other static
  // initialisation.
  static std::shared_ptr<const State> state = default_state();
  return state;
}

std::shared_ptr<const State> current() {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  return current_ref();
}

template <class Change>
void update(Change change) {
  std::lock_guard<std::mutex> guard(g_state_mutex);
  // The copy is changed and then published under the same lock, so readers never see a
  // half-changed state and two updates cannot lose each other's change.
  auto next = std::make_shared<State>(*current_ref());
  change(*next);
  current_ref() = std::move(next);
}

void report_failure(const char* what, int error) {
  std::string message = "log satırı yazılamadı (";
  message += what;
  message += "): ";
  message += std::strerror(error);
  message += '\n';
  // The report goes straight to standard error in one write call, not through emit; its result is
  // discarded because there is nowhere left to report.
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, message.data(), message.size());
}

// One write; a failed or short write loses (the rest of) the line and is reported on standard error.
void write_once(int fd, std::string_view line) {
  ssize_t written;
  // Only writes interrupted by a signal are retried.
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0)
    report_failure("write", errno);
  else if (static_cast<std::size_t>(written) != line.size())
    report_failure("write", ENOSPC);
}

void write_to_file(LogFile& file, std::string_view line) {
  int copy;
  {
    std::lock_guard<std::mutex> guard(file.mutex);
    // The copy shares the open file description, O_APPEND included, so the write can happen
    // outside the lock and still land at the end.
    copy = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
  }
  if (copy < 0) {  // the line is dropped; later lines try again
    report_failure("dup", errno);
    return;
  }
  struct stat held;
  bool started_anew = false;
  // True when fstat succeeds and the line would take the file past 20 MiB; a failed fstat counts
  // as not too large.
  const auto too_large = [&line](int fd, struct stat& now) {
    return ::fstat(fd, &now) == 0 &&
           static_cast<std::uintmax_t>(now.st_size) + line.size() > kMaxRunningLogBytes;
  };
  // The first check is made without the lock so that ordinary lines never wait on it.
  if (too_large(copy, held)) {
    std::lock_guard<std::mutex> guard(file.mutex);
    // Asked again under the lock: of two writers that both found the file full, one empties it.
    if (too_large(file.fd, held)) started_anew = ::ftruncate(file.fd, 0) == 0;
  }
  // The notice is logged as its own line before the line that found the file full.
  if (started_anew)
    info(target::main, "log dosyası sınırı aştı, baştan başlandı",
         {integer("limit", static_cast<unsigned long long>(kMaxRunningLogBytes))});
  // After a truncation the size is 0, and O_APPEND makes this write start at the new end.
  write_once(copy, line);
  ::close(copy);
}

// The line, fully formatted; with colours only for the console.
std::string build_line(std::optional<std::chrono::system_clock::time_point> now, Level level,
                       std::string_view message, std::span<const Field> fields, bool colour) {
  std::string line;
  // Dim time, a colour per level and italic field names, each followed by a reset; the message is
  // inserted as given, and field values come already formatted.
  if (colour) line += "\x1b[2m";
  line += time_text(now);
  if (colour) line += "\x1b[0m";
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_text(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    if (colour) line += "\x1b[3m";
    line += field.name;
    if (colour) line += "\x1b[0m";
    line += '=';
    line += field.value;
  }
  line += '\n';
  return line;
}

std::optional<std::chrono::system_clock::time_point> now_for(const State& state) {
  // A test clock, when installed, replaces the system clock; it may give nothing, which prints
  // "<unknown time>".
  if (state.clock) return (*state.clock)();
  return std::chrono::system_clock::now();
}

}  // namespace

Field display(std::string_view name, std::string_view value) {
  Field field{name, {}};
  append_escaped(field.value, value, false);
  return field;
}
Field text(std::string_view name, std::string_view value) {
  return {name, quote_text(value)};
}
Field debug(std::string_view name, std::string_view debug_text) {
  return {name, std::string(debug_text)};
}
Field debug_path(std::string_view name, const std::filesystem::path& path) {
  return {name, debug_path_text(path)};
}
Field debug_path(std::string_view name, const std::optional<std::filesystem::path>& path) {
  // An optional path is written as Some("…") or None.
  return {name, path ? "Some(" + debug_path_text(*path) + ")" : std::string("None")};
}
Field integer(std::string_view name, long long value) {
  return {name, std::to_string(value)};
}
Field integer(std::string_view name, unsigned long long value) {
  return {name, std::to_string(value)};
}
Field real(std::string_view name, double value) {
  // format_real gives 1280 as "1280.0" and NaN as "NaN".
  return {name, format_real(value)};
}
Field boolean(std::string_view name, bool value) {
  return {name, value ? "true" : "false"};
}

std::string quote_text(std::string_view value) {
  std::string out = "\"";
  append_escaped(out, value, true);
  out += '"';
  return out;
}

std::string debug_path_text(const std::filesystem::path& path) {
  // The native string is quoted; a backslash is doubled by quote_text's escape.
  return quote_text(path.native());
}

bool Filter::allows(Level level, std::string_view target) const {
  if (level == Level::Off) return false;
  const Directive* best = nullptr;
  std::size_t best_rank = 0;
  for (const Directive& d : directives) {
    std::size_t rank = 0;  // a bare level matches every target and is the least specific
    if (d.target) {
      // Matching is by byte prefix: target "kelvo_desktop" covers "kelvo_desktop::auth".
      if (target.substr(0, d.target->size()) != *d.target) continue;
      // Rank is length plus one, so any target directive beats a bare level (rank 0) and a longer
      // prefix beats a shorter one.
      rank = d.target->size() + 1;
    }
    if (best == nullptr || rank >= best_rank) {  // a later directive of the same rank replaces an earlier
      best = &d;
      best_rank = rank;
    }
  }
  // Levels rise from Error 1 to Trace 5: a warn directive passes error and warn events and refuses
  // info; an "off" directive refuses everything. With "info,kelvo_desktop::auth=debug", a debug
  // event for auth passes (rank 20) and one for tabs does not.
  return best != nullptr && static_cast<int>(level) <= static_cast<int>(best->level);
}

std::optional<Filter> parse_filter(std::string_view text) {
  // An empty or all-comma text gives a filter with no directives, which lets no event pass.
  Filter filter;
  while (true) {
    // With no comma left, substr takes the rest of the text as the last piece.
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        const auto level = parse_level(piece);
        if (!level) return std::nullopt;
        filter.directives.push_back({std::nullopt, *level});
      } else {
        const std::string_view target = trim(piece.substr(0, eq));
        const auto level = parse_level(trim(piece.substr(eq + 1)));
        // Span and field filters ("[", "{") are not part of this syntax.
        if (!level || target.empty() || target.find_first_of("[]{}") != std::string_view::npos)
          return std::nullopt;
        filter.directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

Filter filter_from_env(const std::optional<std::string>& value) {
  if (value && is_valid_utf8(*value)) {
    // Invalid UTF-8 or any bad directive falls back to the info filter, as an unset variable does.
    if (auto filter = parse_filter(*value)) return *filter;
  }
  return Filter{{Directive{std::nullopt, Level::Info}}};
}

std::optional<std::filesystem::path> log_file_path(const EnvLookup& env, bool test_mode) {
  namespace fs = std::filesystem;
  fs::path base;
  if (const auto local = env("LOCALAPPDATA")) {
    base = fs::path(*local);
  } else if (const auto data = env("XDG_DATA_HOME");
             data && !data->empty() && fs::path(*data).is_absolute()) {
    base = fs::path(*data);  // this platform's per-user local data folder stands in for LOCALAPPDATA
  } else if (const auto home = env("HOME"); home && !home->empty()) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  // Test mode writes to its own folder, so tests never touch the real log.
  const fs::path folder = base / (test_mode ? "KelvoDesktop-test" : "KelvoDesktop");
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Nothing is returned when the folder cannot be created or the path exists but is not a
  // directory.
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder / "kelvo.log";
}

void init_logging(const EnvLookup& env, bool test_mode) {
  // A write to a closed pipe or past the file size limit fails with an error instead of ending the
  // process: the line is dropped and the program goes on.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const Filter filter = filter_from_env(env("KELVO_LOG"));
  const auto path = log_file_path(env, test_mode);
  std::shared_ptr<LogFile> file;
  if (path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    // A file over 5 MiB from an earlier run is removed; a size error, such as a missing file,
    // leaves things as they are.
    if (!ec && size > kMaxLogBytes) std::filesystem::remove(*path, ec);
    // If open fails, file stays null and lines go to standard output; 0666 is further reduced by
    // the umask.
    const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) file = std::make_shared<LogFile>(fd);
  }
  const bool colour = colour_from(env);
  // Only filter, file and colour are replaced, so a test sink and clock copied from the current
  // state stay installed; the previous file is closed when its last State is released.
  update([&](State& state) {
    state.filter = filter;
    state.file = file;
    state.colour = colour;
  });
  // The path is looked up again, with the same environment, for the message.
  if (file) info(target::main, "log dosyası açıldı", {debug_path("path", log_file_path(env, test_mode))});
}

bool enabled(Level level, std::string_view target) {
  return current()->filter.allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  // One snapshot serves the whole call, so a concurrent init_logging cannot change the target
  // halfway through a line.
  const auto state = current();
  if (!state->filter.allows(level, target)) return;
  const auto now = now_for(*state);
  // A sink takes precedence over the file, and the file over standard output; only standard output
  // gets colours.
  if (state->sink) {
    const std::string line = build_line(now, level, message, fields, false);
    std::lock_guard<std::mutex> guard(g_sink_mutex);
    (*state->sink)(line);
  } else if (state->file) {
    write_to_file(*state->file, build_line(now, level, message, fields, false));
  } else {
    write_once(STDOUT_FILENO, build_line(now, level, message, fields, state->colour));
  }
}

std::string format_line(std::optional<std::chrono::system_clock::time_point> now, Level level,
                        std::string_view message, std::span<const Field> fields) {
  return build_line(now, level, message, fields, false);
}

void set_sink_for_tests(LineSink sink) {
  // An empty function is stored as null, so the check in emit sees no sink.
  auto shared = sink ? std::make_shared<const LineSink>(std::move(sink)) : nullptr;
  update([&](State& state) { state.sink = shared; });
}

void set_clock_for_tests(std::function<std::optional<std::chrono::system_clock::time_point>()> clock) {
  auto shared = clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr;
  update([&](State& state) { state.clock = shared; });
}

void set_filter_for_tests(Filter filter) {
  update([&](State& state) { state.filter = std::move(filter); });
}

void reset_for_tests() {
  // The default state is built before taking the lock, as building it reads the environment; sink
  // and clock are dropped with the old state.
  auto fresh = default_state();
  std::lock_guard<std::mutex> guard(g_state_mutex);
  current_ref() = std::move(fresh);
}

}  // namespace kelvo::log
