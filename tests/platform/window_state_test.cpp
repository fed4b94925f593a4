// window_state_test.cpp: window-state persistence: the file's layout, the restore when the main window
// is made, the following of its moves and sizes, and the save at exit, on the headless host.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "platform/window_state.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::platform;
using namespace kelvo::testing;

namespace {

const char* kMainRecord =
    R"({"width":1280,"height":820,"x":10,"y":-20,"prev_x":0,"prev_y":5,"maximized":false,"visible":true,)"
    R"("decorated":false,"fullscreen":false})";

TEST(WindowStateFile, KeepsEveryLabelAndWritesTheIndentedLayout) {
  std::string text = std::string(R"({"main":)") + kMainRecord + R"(,"other":)" + kMainRecord + "}";
  std::map<std::string, Json> records = parse_window_state(text);
  ASSERT_EQ(records.size(), 2u);
  std::optional<WindowRecord> main = record_from_json(records.at("main"));
  ASSERT_TRUE(main);
  EXPECT_EQ(main->width, 1280u);
  EXPECT_EQ(main->y, -20);
  EXPECT_FALSE(main->decorated);
  std::map<std::string, Json> one{{"main", records.at("main")}};
  EXPECT_EQ(window_state_text(one),
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 820,\n    \"x\": 10,\n    \"y\": -20,\n"
            "    \"prev_x\": 0,\n    \"prev_y\": 5,\n    \"maximized\": false,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
  EXPECT_EQ(window_state_text({}), "{}");
  EXPECT_EQ(parse_window_state(window_state_text(records)), records);
}

TEST(WindowStateFile, AnythingButTheLayoutGivesNoRecords) {
  const std::string record = kMainRecord;
  const std::string rows[] = {
      "",
      "[]",
      R"({"main":)" + record + "} trailing",
      R"({"main":{"width":1280}})",                                             // keys missing
      R"({"main":)" + record.substr(0, record.size() - 1) + R"(,"extra":1}})",  // a key too many
      R"({"main":)" + std::string(record).replace(9, 4, "-128") + "}",          // negative width
      R"({"main":)" + std::string(record).replace(9, 4, "\"1280\"") + "}",      // width as text
      R"({"main":)" + record + R"(,"other":{"width":1}})",                      // one bad record
      R"({"main":)" + std::string(record).replace(9, 4, "4294967296") + "}",    // too large
  };
  for (const std::string& text : rows) EXPECT_TRUE(parse_window_state(text).empty()) << text;
}

// A record may carry the scale its numbers were taken at, after the ten keys; a file of an earlier build
// has none.
TEST(WindowStateFile, TheScaleIsReadAndWrittenWhenKnown) {
  const std::string record = kMainRecord;
  const std::string with = record.substr(0, record.size() - 1);
  std::optional<WindowRecord> read =
      record_from_json(parse_window_state(R"({"main":)" + with + R"(,"scale":1.5}})")["main"]);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->scale, 1.5);
  EXPECT_EQ(record_from_json(Json::parse(kMainRecord))->scale, 0);
  for (const char* bad : {"0", "-1", "\"2\"", "null"})
    EXPECT_TRUE(parse_window_state(R"({"main":)" + with + R"(,"scale":)" + bad + "}}").empty()) << bad;
  WindowRecord two = *read;
  two.scale = 2;
  EXPECT_TRUE(to_json_text(record_to_json(two)).ends_with(R"("fullscreen":false,"scale":2.0})"));
  EXPECT_TRUE(to_json_text(record_to_json(WindowRecord{})).ends_with(R"("fullscreen":false})"));
}

// The same logical size and places at another scale; numbers of an unknown scale stay as they are.
TEST(WindowStateFile, AtAnotherScaleTheLogicalSizeAndPlacesAreKept) {
  const WindowRecord one{1000, 700, 120, -80, 11, 20, true, true, false, false, 1.0};
  struct Case {
    WindowRecord from;
    double scale;
    WindowRecord wanted;
  };
  WindowRecord unknown = one;
  unknown.scale = 0;
  WindowRecord unknown_at_two = one;
  unknown_at_two.scale = 2;
  const Case cases[] = {
      {one, 2, {2000, 1400, 240, -160, 22, 40, true, true, false, false, 2.0}},
      {{2000, 1400, 240, -160, 22, 40, true, true, false, false, 2.0}, 1, one},
      {one, 1.25, {1250, 875, 150, -100, 14, 25, true, true, false, false, 1.25}},
      {one, 1, one},
      {one, 0, one},
      {one, std::nan(""), one},
      {unknown, 2, unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(at_scale(c.from, c.scale), c.wanted) << c.scale;
  EXPECT_EQ(in_scale(unknown, 2), unknown_at_two);
  EXPECT_EQ(in_scale(one, 2), at_scale(one, 2));
}

TEST(WindowStateFile, DefaultRecordCountsAsNone) {
  EXPECT_EQ(record_from_json(record_to_json(WindowRecord{})), WindowRecord{});
  WindowRecord shown{};
  shown.width = 900;
  EXPECT_NE(shown, WindowRecord{});
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string record_text(const WindowRecord& r) {
  return to_json_text(record_to_json(r));
}

std::vector<std::string> restore_ops(AppRun& run) {
  return only(run.ops(), {"window.decorated", "window.move", "window.inner_size", "window.maximize",
                          "window.fullscreen", "window.show", "window.focus"});
}

TEST(WindowStateRestore, TheSavedRecordDecidesFrameSizeMaximizeAndVisibility) {
  WindowRecord maximized{1000, 700, 0, 0, 40, 30, true, true, false, false};
  WindowRecord off_screen{1000, 700, 5000, 4000, 0, 0, false, true, false, false};
  WindowRecord hidden{1000, 700, 40, 30, 0, 0, false, false, true, false};
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> ops;
    bool visible_after_setup;
  };
  const Case cases[] = {
      {"maximized: placed where it was before, then maximized",
       R"({"main":)" + record_text(maximized) + "}",
       {"window.decorated main false", "window.move main 40,30", "window.inner_size main 1000x700",
        "window.maximize main", "window.fullscreen main false", "window.show main", "window.focus main"},
       true},
      {"on no monitor: the position is left to the system",
       R"({"main":)" + record_text(off_screen) + "}",
       {"window.decorated main false", "window.inner_size main 1000x700", "window.fullscreen main false",
        "window.show main", "window.focus main"},
       true},
      {"saved hidden, started in the tray: stays hidden",
       R"({"main":)" + record_text(hidden) + "}",
       {"window.decorated main true", "window.move main 40,30", "window.inner_size main 1000x700",
        "window.fullscreen main false"},
       false},
      {"the default record counts as none: shown",
       R"({"main":)" + record_text(WindowRecord{}) + "}",
       {"window.show main", "window.focus main"},
       true},
      {"a malformed file counts as none: shown",
       R"({"main":{"width":1000}})",
       {"window.show main", "window.focus main"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop", "--tepside-basla"});
    write_file(run.roaming() / ".window-state.json", c.file);
    run.start();
    EXPECT_EQ(restore_ops(run), c.ops);
    EXPECT_EQ(run.host->window_state("main")->visible, c.visible_after_setup);
    EXPECT_EQ(run.host->window_state("main")->maximized, c.ops.size() == 7);
  }
}

// A window saved at one scale opens at another with the same logical size and place, and is saved at the
// new scale; a file of an earlier build, without a scale, is taken as it is.
TEST(WindowStateRestore, AWindowSavedAtOneScaleKeepsItsLogicalSizeAtAnother) {
  WindowRecord at_one{1000, 700, 120, 80, 0, 0, false, true, false, false, 1.0};
  WindowRecord earlier = at_one;
  earlier.scale = 0;
  struct Case {
    const char* name;
    WindowRecord saved;
    std::vector<std::string> ops;
    WindowRecord kept;
  };
  const Case cases[] = {
      {"saved at scale 1",
       at_one,
       {"window.decorated main false", "window.move main 240,160", "window.inner_size main 2000x1400",
        "window.fullscreen main false", "window.show main", "window.focus main"},
       {2000, 1400, 240, 160, 0, 0, false, true, false, false, 2.0}},
      {"saved by an earlier build",
       earlier,
       {"window.decorated main false", "window.move main 120,80", "window.inner_size main 1000x700",
        "window.fullscreen main false", "window.show main", "window.focus main"},
       {1000, 700, 120, 80, 0, 0, false, true, false, false, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::headless::HeadlessOptions options;
    options.scale_factor = 2.0;
    AppRun run({"kelvo-desktop", "--tepside-basla"}, {}, options);
    write_file(run.roaming() / ".window-state.json", R"({"main":)" + record_text(c.saved) + "}");
    run.start();
    EXPECT_EQ(restore_ops(run), c.ops);
    EXPECT_EQ(run.stop(), 0);
    std::optional<WindowRecord> saved =
        record_from_json(parse_window_state(read_file(run.roaming() / ".window-state.json"))["main"]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, c.kept);
  }
}

// The window system tells of a restored window's place once the restore has ended: the maximized corner
// of a window restored maximized is where the record already has it, and is no move. Quit maximized
// again, the window still un-maximizes to the place it had before.
// A display that gives windows no position (a Wayland compositor): the window is not placed, the rest of
// the record is restored, and the place the file had is kept for a display that has places.
TEST(WindowStateSave, WhereTheDisplayGivesNoPositionThePlaceIsNeitherSetNorLost) {
  WindowRecord saved{1000, 700, 40, 30, 5, 6, false, true, false, false, 1.0};
  platform::headless::HeadlessOptions options;
  options.failing_operations = {"window.outer_position", "window.move"};
  AppRun run({"kelvo-desktop"}, {}, options);
  write_file(run.roaming() / ".window-state.json", R"({"main":)" + record_text(saved) + "}");
  run.start();
  // The restore shows the visible window, and set-up's own step shows it once more.
  EXPECT_EQ(restore_ops(run),
            (std::vector<std::string>{"window.decorated main false", "window.inner_size main 1000x700",
                                      "window.fullscreen main false", "window.show main", "window.focus main",
                                      "window.show main"}));
  run.host->resize("main", {900, 650});
  EXPECT_EQ(run.stop(), 0);
  std::optional<WindowRecord> written =
      record_from_json(parse_window_state(read_file(run.roaming() / ".window-state.json"))["main"]);
  ASSERT_TRUE(written);
  WindowRecord wanted = saved;
  wanted.width = 900;
  wanted.height = 650;
  EXPECT_EQ(*written, wanted);
}

TEST(WindowStateSave, TheRestoresOwnPlaceArrivingLateIsNoMove) {
  WindowRecord maximized{1000, 700, 0, 0, 40, 30, true, true, false, false, 1.0};
  AppRun run({"kelvo-desktop"});
  write_file(run.roaming() / ".window-state.json", R"({"main":)" + record_text(maximized) + "}");
  run.start();
  run.host->move("main", {0, 0});
  EXPECT_EQ(run.stop(), 0);
  std::optional<WindowRecord> saved =
      record_from_json(parse_window_state(read_file(run.roaming() / ".window-state.json"))["main"]);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, maximized);
}

TEST(WindowStateSave, MovesAndSizesAreFollowedAndOtherLabelsKeptAtTheExitSave) {
  WindowRecord other{300, 200, -10, 5, 1, 2, false, false, true, true};
  AppRun run({"kelvo-desktop"});
  write_file(run.roaming() / ".window-state.json", R"({"other":)" + record_text(other) + "}");
  run.start();
  run.host->resize("main", {900, 650});
  run.host->move("main", {100, 50});
  run.host->move("main", {120, 60});
  ASSERT_TRUE(run.host->window("main")->maximize());
  // While maximized, a new size is the maximized one and is not kept.
  run.host->resize("main", {1920, 1080});
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(
      read_file(run.roaming() / ".window-state.json"),
      "{\n  \"main\": {\n    \"width\": 900,\n    \"height\": 650,\n    \"x\": 120,\n    \"y\": 60,\n"
      "    \"prev_x\": 100,\n    \"prev_y\": 50,\n    \"maximized\": true,\n    \"visible\": true,\n"
      "    \"decorated\": false,\n    \"fullscreen\": false,\n    \"scale\": 1.0\n  },\n  \"other\": {\n"
      "    \"width\": 300,\n    \"height\": 200,\n    \"x\": -10,\n    \"y\": 5,\n    \"prev_x\": 1,\n"
      "    \"prev_y\": 2,\n    \"maximized\": false,\n    \"visible\": false,\n    \"decorated\": true,\n"
      "    \"fullscreen\": true\n  }\n}");
  // Nothing was written before the exit.
  std::vector<std::string> replaced;
  for (const std::string& call : run.host->recording_files()->calls())
    if (call.find(".window-state.json") != std::string::npos && call.starts_with("replace "))
      replaced.push_back(call);
  EXPECT_EQ(replaced.size(), 1u);
}

// A full-screen window has the monitor's size and place: the record keeps the window's own. A page's full
// screen (a video, say) is not the window's: a start after it must not open full screen with no page
// holding it and nothing in the window to leave it by.
TEST(WindowStateSave, AFullScreenKeepsTheWindowsOwnSizeAndAPagesIsNotKept) {
  for (bool page : {true, false}) {
    SCOPED_TRACE(page ? "a page's full screen" : "the window's own full screen");
    AppRun run({"kelvo-desktop"});
    run.start();
    run.host->resize("main", {900, 650});
    run.host->move("main", {100, 50});
    if (page)
      run.host->page_fullscreen("main", true);
    else
      ASSERT_TRUE(run.host->window("main")->set_fullscreen(true));
    run.host->move("main", {0, 0});
    run.host->resize("main", {1920, 1080});
    EXPECT_EQ(run.stop(), 0);
    std::optional<WindowRecord> saved =
        record_from_json(parse_window_state(read_file(run.roaming() / ".window-state.json"))["main"]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->fullscreen, !page);
    EXPECT_EQ(std::make_pair(saved->width, saved->height), std::make_pair(900u, 650u));
    EXPECT_EQ(std::make_pair(saved->x, saved->y), std::make_pair(100, 50));
  }
}

TEST(WindowStateSave, ClosingInTestModeKeepsTheWindowVisibleWhicheverWayItIsClosed) {
  for (bool bar_button : {true, false}) {
    SCOPED_TRACE(bar_button ? "the bar's close button" : "the window system's close");
    AppRun run({"kelvo-desktop", "--test"});
    run.start();
    if (bar_button) {
      auto answer = run.host->invoke("bar", "kelvo://localhost/bar.html", "win_close", Json::object());
      ASSERT_TRUE(run.host->wait_until([&] { return answer->answered; }));
      EXPECT_TRUE(answer->ok);
    } else {
      EXPECT_TRUE(run.host->request_close("main"));
    }
    run.ui.join();
    run.stopped = true;
    std::optional<WindowRecord> saved =
        record_from_json(parse_window_state(read_file(run.roaming() / ".window-state.json"))["main"]);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->visible);
    EXPECT_EQ(saved->width, 1280u);
  }
}

}  // namespace

// A file that does not read as the layout, and a save that fails (here: a folder where the file goes, as a
// full disk fails the write), are each said with the file and the reason; the window opens as a first
// start's would.
TEST(WindowStateFailures, AreLoggedWithTheFileAndTheReason) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::vector<std::string> warnings;  // up to the reason, the file's path written "<file>"
  };
  const std::string unread =
      "WARN pencere durumu okunamadı, pencereler varsayılan yerinde açılıyor path=<file>";
  const Case cases[] = {
      {"a file of no windows", [](const std::filesystem::path& p) { write_file(p, "{ }\n"); }, {}},
      {"not the layout",
       [](const std::filesystem::path& p) { write_file(p, R"({"main":[1,2]})"); },
       {unread + " error=not a window-state record"}},
      {"not JSON",
       [](const std::filesystem::path& p) { write_file(p, "\x01garbage"); },
       {unread + " error=not a window-state record"}},
      {"a folder in its place",
       [](const std::filesystem::path& p) { std::filesystem::create_directories(p); },
       {unread + " error=not a regular file",
        "WARN pencere durumu kaydedilemedi path=<file> error=Is a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop", "--test"});
    const std::filesystem::path file = run.roaming() / ".window-state.json";
    c.make(file);
    run.start();
    EXPECT_EQ(run.stop(), 0);
    std::vector<std::string> warned;
    for (std::string line : run.log.lines()) {
      if (!line.starts_with("WARN pencere durumu")) continue;
      if (std::size_t at = line.find(file.string()); at != std::string::npos)
        line.replace(at, file.string().size(), "<file>");
      warned.push_back(line);
    }
    EXPECT_EQ(warned, c.warnings);
  }
}
