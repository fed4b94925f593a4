// log_test.cpp: exact log lines, the filter, the log file and its sharing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "foundation/log.h"

namespace kelvo::log {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

const system_clock::time_point kFixedTime =
    sys_days{year{2026} / 3 / 1} + hours{8} + minutes{5} + seconds{9} + microseconds{4512};
constexpr const char* kStamp = "2026-03-01T08:05:09.004512Z";

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "text ends inside a line";
  return lines;
}

// A fresh temporary folder and a log facility returned to its first state around every test.
class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    dir_ = fs::temp_directory_path() / ("kelvo-log-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    reset_for_tests();
    fs::remove_all(dir_);
  }
  void capture() {
    set_sink_for_tests([this](std::string_view line) { captured_.emplace_back(line); });
    set_clock_for_tests([] { return std::optional(kFixedTime); });
  }
  fs::path log_path(bool test_mode = false) const {
    return dir_ / (test_mode ? "KelvoDesktop-test" : "KelvoDesktop") / "kelvo.log";
  }
  fs::path dir_;
  std::vector<std::string> captured_;
};

TEST_F(LogTest, LinesAreExactBytes) {
  struct Row {
    Level level;
    std::vector<Field> fields;
    std::string line;
  };
  const std::string s = kStamp;
  const Row rows[] = {
      {Level::Info,
       {display("url", "https://crm.kelvo.invalid/a"), boolean("test", false)},
       s + "  INFO Kelvo Desktop başlıyor url=https://crm.kelvo.invalid/a test=false\n"},
      {Level::Warn, {text("caller", "crm")}, s + "  WARN Kelvo Desktop başlıyor caller=\"crm\"\n"},
      {Level::Error, {}, s + " ERROR Kelvo Desktop başlıyor\n"},
      {Level::Debug,
       {real("width", 1280.0), real("h", 0.1), integer("unread", -3),
        integer("count", 18446744073709551615ull), debug("kind", "Main"),
        debug_path("path", std::optional<fs::path>())},
       s + " DEBUG Kelvo Desktop başlıyor width=1280.0 h=0.1 unread=-3 count=18446744073709551615 kind=Main "
           "path=None\n"},
      {Level::Trace, {boolean("enabled", true)}, s + " TRACE Kelvo Desktop başlıyor enabled=true\n"},
  };
  capture();
  set_filter_for_tests(*parse_filter("trace"));
  for (const Row& row : rows) {
    captured_.clear();
    emit(row.level, target::main, "Kelvo Desktop başlıyor", row.fields);
    ASSERT_EQ(captured_.size(), 1u);
    EXPECT_EQ(captured_[0], row.line);
  }
  EXPECT_EQ(format_line(std::nullopt, Level::Info, "m", {integer("n", 1)}), "<unknown time>  INFO m n=1\n");
  EXPECT_EQ(format_line(system_clock::time_point{}, Level::Info, "m", {}),
            "1970-01-01T00:00:00.000000Z  INFO m\n");
}

TEST_F(LogTest, FieldForms) {
  struct Row {
    Field field;
    const char* value;
  };
  const Row rows[] = {
      // display: plain, but no control character survives to break the line
      {display("title", "a\r\nb\tc"), "a\\r\\nb\\tc"},
      {display("title", std::string_view("x\0y\x1b[31m\x7f", 9)), "x\\0y\\u{1b}[31m\\u{7f}"},
      {display("title", "C1\xC2\x85."), "C1\\u{85}."},
      {display("url", "C:\\yol \"tırnak\" ünlü"), "C:\\yol \"tırnak\" ünlü"},
      {display("file", "bad\xFFutf8"), "bad\xEF\xBF\xBDutf8"},
      // text: quoted, with the escapes of a debug string
      {text("id", "tab-1"), "\"tab-1\""},
      {text("id", std::string_view("\\ \" \t \r \n \0 \x01 \x7f", 15)),
       "\"\\\\ \\\" \\t \\r \\n \\0 \\u{1} \\u{7f}\""},
      {text("account", "Masaüstü"), "\"Masaüstü\""},
      // debug paths: quoted, backslashes doubled; optional paths as Some(…) / None
      {debug_path("path", fs::path("C:\\Users\\ayşe\\kelvo.log")), "\"C:\\\\Users\\\\ayşe\\\\kelvo.log\""},
      {debug_path("path", std::optional<fs::path>("/tmp/a b")), "Some(\"/tmp/a b\")"},
      {debug_path("path", std::optional<fs::path>()), "None"},
      // numbers and booleans
      {integer("args", 0), "0"},
      {integer("beat", static_cast<unsigned short>(7)), "7"},
      {integer("seconds", -9223372036854775807LL - 1), "-9223372036854775808"},
      {real("w", 900.5), "900.5"},
      {real("w", 1e21), "1e+21"},
      {real("w", -0.0), "-0.0"},
      {boolean("reachable", false), "false"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.field.value, row.value) << row.field.name << " " << row.value;
}

// A value a page controls (an address opened through a command, a refused scheme) cannot make a line of
// any size: display and text values keep their first 4 KiB, never half a character, and say how long
// they were.
TEST_F(LogTest, LongFieldValuesAreShortenedVisibly) {
  const std::string huge(1 << 20, 'a');
  const std::string mark = "…[kısaltıldı: 1048576 bayt]";
  const Field url = display("url", huge);
  EXPECT_EQ(url.value, std::string(4096, 'a') + mark);
  EXPECT_EQ(text("scheme", huge).value, "\"" + std::string(4096, 'a') + mark + "\"");
  // At the limit nothing is cut; one byte more is.
  EXPECT_EQ(display("title", std::string(4096, 'b')).value, std::string(4096, 'b'));
  EXPECT_EQ(display("title", std::string(4097, 'b')).value,
            std::string(4096, 'b') + "…[kısaltıldı: 4097 bayt]");
  // "ü" (two bytes) across the limit is left out whole.
  const std::string straddling = std::string(4095, 'c') + "ü" + std::string(10, 'c');
  EXPECT_EQ(display("title", straddling).value, std::string(4095, 'c') + "…[kısaltıldı: 4107 bayt]");
  // Escapes apply to the head as before, so the line stays one line.
  const std::string broken = "x\ny" + std::string(5000, 'z');
  EXPECT_TRUE(display("title", broken).value.starts_with("x\\ny"));

  capture();
  info(target::tabs, "m", {display("url", huge)});
  ASSERT_EQ(captured_.size(), 1u);
  EXPECT_LT(captured_[0].size(), 4096u + 200u);
  EXPECT_TRUE(captured_[0].ends_with(mark + "\n"));
}

TEST(LogFilter, Table) {
  struct Row {
    std::optional<std::string> value;  // KELVO_LOG; nothing: unset
    Level level;
    std::string_view target;
    bool passes;
  };
  const std::string_view main = target::main, update = target::update, tabs = target::tabs;
  const Row rows[] = {
      // unset: info and more severe
      {std::nullopt, Level::Error, tabs, true},
      {std::nullopt, Level::Warn, tabs, true},
      {std::nullopt, Level::Info, main, true},
      {std::nullopt, Level::Debug, main, false},
      {"debug", Level::Debug, tabs, true},
      {"debug", Level::Trace, tabs, false},
      {"DEBUG", Level::Debug, tabs, true},
      {"off", Level::Error, main, false},
      // one bad directive among good ones: "info"
      {"debug,bogus", Level::Debug, main, false},
      {"debug,bogus", Level::Info, main, true},
      {"kelvo_desktop=verbose", Level::Info, main, true},
      {"=debug", Level::Info, main, true},
      {"kelvo_desktop[span]=debug", Level::Debug, main, false},
      // not valid UTF-8: "info"
      {"debug\xFF", Level::Debug, main, false},
      {"debug\xFF", Level::Info, main, true},
      // a target directive covers the targets that begin with it, and nothing else
      {"kelvo_desktop::update=debug", Level::Debug, update, true},
      {"kelvo_desktop::update=debug", Level::Error, tabs, false},
      {"kelvo_desktop::update=debug", Level::Error, main, false},
      {"kelvo_desktop::update=debug", Level::Trace, update, false},
      {"kelvo_desktop=warn", Level::Warn, update, true},
      {"kelvo_desktop=warn", Level::Info, update, false},
      // the most specific directive wins, in either order
      {"kelvo_desktop=error,kelvo_desktop::update=debug", Level::Debug, update, true},
      {"kelvo_desktop::update=debug,kelvo_desktop=error", Level::Warn, tabs, false},
      {"kelvo_desktop::update=off,debug", Level::Error, update, false},
      {"kelvo_desktop::update=off,debug", Level::Debug, tabs, true},
      // for the same target the later directive counts
      {"info,debug", Level::Debug, main, true},
      // empty pieces are skipped; an empty value lets nothing pass
      {",,debug, ,", Level::Debug, main, true},
      {" kelvo_desktop::tabs = debug ", Level::Debug, tabs, true},
      {"", Level::Error, main, false},
      {",", Level::Error, main, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(filter_from_env(row.value).allows(row.level, row.target), row.passes)
        << (row.value ? "\"" + *row.value + "\"" : "unset") << " level " << static_cast<int>(row.level) << " "
        << row.target;
  }
  EXPECT_FALSE(parse_filter("info,bogus").has_value());
  ASSERT_TRUE(parse_filter("").has_value());
  EXPECT_TRUE(parse_filter("")->directives.empty());
}

TEST_F(LogTest, FilterOfTheWholeFacilityComesFromKelvoLog) {
  capture();
  const auto run = [&](std::optional<std::string> value) {
    std::map<std::string, std::string> vars = {{"LOCALAPPDATA", dir_.string()}};
    if (value) vars["KELVO_LOG"] = *value;
    init_logging(env_of(vars), false);
    captured_.clear();
    debug_log(target::update, "güncelleme denetleniyor");
    info(target::tabs, "sekme açıldı");
    return captured_.size();
  };
  EXPECT_EQ(run(std::nullopt), 1u);
  EXPECT_EQ(run("debug"), 2u);
  EXPECT_EQ(run("kelvo_desktop::update=debug"), 1u);
  EXPECT_NE(captured_[0].find("DEBUG güncelleme denetleniyor"), std::string::npos);
  EXPECT_EQ(run(""), 0u);
}

TEST_F(LogTest, LogFilePath) {
  EXPECT_EQ(log_file_path(env_of({{"LOCALAPPDATA", dir_.string()}}), false), log_path());
  EXPECT_TRUE(fs::is_directory(log_path().parent_path()));
  EXPECT_EQ(log_file_path(env_of({{"LOCALAPPDATA", (dir_ / "a" / "b").string()}}), true),
            dir_ / "a" / "b" / "KelvoDesktop-test" / "kelvo.log");
  // Without LOCALAPPDATA, this platform's per-user data folder.
  EXPECT_EQ(
      log_file_path(env_of({{"XDG_DATA_HOME", (dir_ / "data").string()}, {"HOME", "/nonexistent"}}), false),
      dir_ / "data" / "KelvoDesktop" / "kelvo.log");
  EXPECT_EQ(log_file_path(env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", (dir_ / "home").string()}}), false),
            dir_ / "home" / ".local" / "share" / "KelvoDesktop" / "kelvo.log");
  EXPECT_EQ(log_file_path(env_of({{"HOME", (dir_ / "home").string()}}), true),
            dir_ / "home" / ".local" / "share" / "KelvoDesktop-test" / "kelvo.log");
  // LOCALAPPDATA wins even over the data folder.
  EXPECT_EQ(log_file_path(env_of({{"LOCALAPPDATA", dir_.string()}, {"XDG_DATA_HOME", "/x"}}), false),
            log_path());
  EXPECT_EQ(log_file_path(env_of({}), false), std::nullopt);
  // The folder cannot be made: a file stands where it should be.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(log_file_path(env_of({{"LOCALAPPDATA", (dir_ / "file").string()}}), false), std::nullopt);
  // Set but empty: relative to the current folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const auto relative = log_file_path(env_of({{"LOCALAPPDATA", ""}}), false);
  fs::current_path(before);
  EXPECT_EQ(relative, fs::path("KelvoDesktop") / "kelvo.log");
  EXPECT_TRUE(fs::is_directory(dir_ / "KelvoDesktop"));
}

TEST_F(LogTest, OpenedLineShowsTheDebugFormOfThePath) {
  set_clock_for_tests([] { return std::optional(kFixedTime); });
  init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
  info(target::main, "Kelvo Desktop başlıyor",
       {display("url", "https://crm.kelvo.invalid/"), boolean("test", false)});
  EXPECT_EQ(read_file(log_path()),
            std::string(kStamp) + "  INFO log dosyası açıldı path=Some(\"" + log_path().string() + "\")\n" +
                kStamp + "  INFO Kelvo Desktop başlıyor url=https://crm.kelvo.invalid/ test=false\n");
  // The test instance writes to its own file.
  init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), true);
  EXPECT_EQ(lines_of(read_file(log_path(true))).size(), 1u);
  EXPECT_EQ(lines_of(read_file(log_path())).size(), 2u);
}

// Lines a page can cause in a loop: the file never grows past four times the start limit; the line that
// takes it beyond starts it anew, with the line that says so first.
TEST_F(LogTest, TheFileIsStartedAnewPastItsRunningBound) {
  init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
  const std::string value(4000, 'v');
  std::uintmax_t largest = 0;
  for (int i = 0; i < 6000; ++i) {
    warn(target::notify, "satır", {integer("n", i), display("value", value)});
    largest = std::max(largest, fs::file_size(log_path()));
  }
  EXPECT_LE(largest, 4u * 5'242'880);
  const auto lines = lines_of(read_file(log_path()));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines.front().find(" INFO log dosyası sınırı aştı, baştan başlandı limit=20971520"),
            std::string::npos);
  EXPECT_NE(lines.back().find("WARN satır n=5999 "), std::string::npos);
  reset_for_tests();
}

TEST_F(LogTest, SizeRuleAtStart) {
  struct Row {
    std::uintmax_t size;
    bool kept;
  };
  for (const Row row : {Row{5'242'881, false}, Row{5'242'880, true}, Row{0, true}}) {
    fs::create_directories(log_path().parent_path());
    {
      std::ofstream out(log_path(), std::ios::binary | std::ios::trunc);
      out << std::string(row.size, 'x');
    }
    init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
    warn(target::tabs, "satır");
    const std::string content = read_file(log_path());
    const std::size_t prefix = row.kept ? row.size : 0;
    ASSERT_GE(content.size(), prefix) << row.size;
    EXPECT_EQ(content.substr(0, prefix), std::string(prefix, 'x')) << row.size;
    const auto lines = lines_of(content.substr(prefix));
    ASSERT_EQ(lines.size(), 2u) << row.size;
    EXPECT_NE(lines[0].find(" log dosyası açıldı path=Some("), std::string::npos);
    EXPECT_NE(lines[1].find("  WARN satır"), std::string::npos);
    reset_for_tests();
  }
}

TEST_F(LogTest, ReinitialisingMovesToTheNewFile) {
  init_logging(env_of({{"LOCALAPPDATA", (dir_ / "one").string()}}), false);
  info(target::main, "birinci");
  init_logging(env_of({{"LOCALAPPDATA", (dir_ / "two").string()}}), false);
  info(target::main, "ikinci");
  const std::string one = read_file(dir_ / "one" / "KelvoDesktop" / "kelvo.log");
  const std::string two = read_file(dir_ / "two" / "KelvoDesktop" / "kelvo.log");
  EXPECT_NE(one.find("birinci"), std::string::npos);
  EXPECT_EQ(one.find("ikinci"), std::string::npos);
  EXPECT_NE(two.find("ikinci"), std::string::npos);
  EXPECT_EQ(two.find("birinci"), std::string::npos);
}

// Writes `count` lines tagged with `who` from a child process; returns the child's id.
pid_t append_from_child(const fs::path& dir, const std::string& who, int count) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_for_tests();
    init_logging(env_of({{"LOCALAPPDATA", dir.string()}}), false);
    const std::string padding(300, who[0]);
    for (int i = 0; i < count; ++i)
      info(target::tabs, "satır", {text("who", who), integer("n", i), display("pad", padding)});
    ::_exit(0);
  }
  return pid;
}

TEST_F(LogTest, TwoProcessesAppendWholeLines) {
  constexpr int kLines = 3000;
  const pid_t a = append_from_child(dir_, "a", kLines);
  const pid_t b = append_from_child(dir_, "b", kLines);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::regex opened(
      R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO log dosyası açıldı path=Some\(".*"\))re");
  const std::regex line(
      R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO satır who="([ab])" n=(\d+) pad=(a+|b+))re");
  std::map<std::string, int> next = {{"a", 0}, {"b", 0}};
  int opened_lines = 0;
  for (const std::string& text : lines_of(read_file(log_path()))) {
    std::smatch m;
    if (std::regex_match(text, opened)) {
      ++opened_lines;
      continue;
    }
    ASSERT_TRUE(std::regex_match(text, m, line)) << text.substr(0, 200);
    ASSERT_EQ(m[3].str(), std::string(300, m[1].str()[0]));
    ASSERT_EQ(std::stoi(m[2].str()), next[m[1].str()]++);  // each process's lines in its own order
  }
  EXPECT_EQ(opened_lines, 2);
  EXPECT_EQ(next["a"], kLines);
  EXPECT_EQ(next["b"], kLines);
}

TEST_F(LogTest, ThreadsOfOneProcessAppendWholeLines) {
  init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        info(target::tabs, "satır", {integer("t", t), display("pad", std::string(200, 'p'))});
    });
  for (auto& thread : threads) thread.join();
  const auto lines = lines_of(read_file(log_path()));
  ASSERT_EQ(lines.size(), 2001u);
  for (std::size_t i = 1; i < lines.size(); ++i)
    ASSERT_NE(lines[i].find(" satır t="), std::string::npos) << lines[i];
}

// Runs `body` with standard output sent to a file; returns what was written.
template <class Body>
std::string capture_stdout(const fs::path& file, Body body) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return read_file(file);
}

TEST_F(LogTest, StandardOutputFallbackWithColoursUnlessNoColor) {
  set_clock_for_tests([] { return std::optional(kFixedTime); });
  const std::string plain = std::string(kStamp) + "  WARN uyarı caller=\"bar\"\n";
  const std::string coloured =
      std::string("\x1b[2m") + kStamp + "\x1b[0m \x1b[33m WARN\x1b[0m uyarı \x1b[3mcaller\x1b[0m=\"bar\"\n";
  struct Row {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::string blocked = (dir_ / "file").string();  // a file where the folder should be
  std::ofstream(dir_ / "file") << "x";
  const Row rows[] = {
      {{}, coloured},
      {{{"NO_COLOR", ""}}, coloured},
      {{{"NO_COLOR", "1"}}, plain},
      {{{"NO_COLOR", "1"}, {"LOCALAPPDATA", blocked}}, plain},
  };
  for (const Row& row : rows) {
    const std::string out = capture_stdout(dir_ / "stdout", [&] {
      init_logging(env_of(row.env), false);
      warn(target::bar, "uyarı", {text("caller", "bar")});
    });
    EXPECT_EQ(out, row.expected);  // no "log dosyası açıldı" without a file
  }
}

// A child process whose descriptors run out: the line that cannot get a handle is dropped, the next one
// is written, and the process ends normally.
TEST_F(LogTest, FailedDuplicationDropsOneLineAndGoesOn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_for_tests();
    init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
    ::close(STDERR_FILENO);  // keep the test output clean; the report goes nowhere
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(fd);
    info(target::main, "kayıp satır");
    for (int fd : fillers) ::close(fd);
    info(target::main, "sonraki satır");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string content = read_file(log_path());
  EXPECT_EQ(content.find("kayıp satır"), std::string::npos);
  EXPECT_NE(content.find("sonraki satır"), std::string::npos);
}

TEST_F(LogTest, FailedWriteLosesTheLineAndGoesOn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_for_tests();
    init_logging(env_of({{"LOCALAPPDATA", dir_.string()}}), false);
    ::close(STDERR_FILENO);
    const auto size = fs::file_size(log_path());
    rlimit limit{size, size};  // the file may not grow: the write fails with EFBIG
    ::setrlimit(RLIMIT_FSIZE, &limit);
    info(target::main, "yazılamayan satır");
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(read_file(log_path()).find("yazılamayan"), std::string::npos);
}

// Without a log file the lines go to standard output; when nobody reads it any more, the line is lost
// and the process goes on.
TEST_F(LogTest, WriteToAClosedStandardOutputLosesTheLineAndGoesOn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_for_tests();
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(1);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(STDERR_FILENO);
    init_logging(env_of({}), false);
    info(target::main, "okunmayan satır");
    ::_exit(7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace kelvo::log
