// The tray on the running program: the icon and menu built when the loop is ready, each menu item, the
// clicks on the icon, start at login behind the check item, and the window kept reachable without a tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "appconfig/appconfig.h"
#include "integrations/tray/icon_png.h"
#include "integrations/tray/tray.h"
#include "integrations/tray/tray_images.h"
#include "shell/state.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;
using platform::TrayIconEvent;
using platform::headless::HeadlessOptions;

namespace {

const std::string kMenu =
    "tray.menu show \"Uygulamayı Göster\", update \"Güncelleme Kontrolü Yap\", ---, \"Bildirimleri Sustur\" "
    "{mute_1h \"1 saat\", mute_8h \"8 saat\", mute_forever \"Açana kadar\", ---, unmute \"Sesi Aç\"}, "
    "[MARK] autostart \"Girişte Başlat\", ---, quit \"Çıkış Yap\"";

std::string menu_with(bool checked) {
  std::string menu = kMenu;
  menu.replace(menu.find("[MARK]"), 6, checked ? "[x]" : "[ ]");
  return menu;
}

std::vector<std::string> tray_lines(AppRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : run.log.lines())
    for (const char* part : {"tepsi ikonu", "tepsiden", "tepsi menü", "uygulama ikonu", "girişte",
                             "bildirimler", "güncelleme kontrolü"})
      if (line.find(part) != std::string::npos) {
        lines.push_back(line);
        break;
      }
  return lines;
}

bool checked(AppRun& run) {
  for (const platform::TrayMenuItem& item : run.host->tray_state().menu)
    if (item.id == "autostart") return item.checked;
  ADD_FAILURE() << "no autostart item";
  return false;
}

// The program started (and its ready step done) outside test mode.
void start(AppRun& run, app::StartupSeams seams = app::default_seams()) {
  run.start(seams);
  ASSERT_TRUE(run.host->wait_idle());
}

}  // namespace

TEST(TrayBuild, OnReadyTheIconHasItsTooltipImageAndMenuWithTheStartAtLoginMark) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "start at login on" : "start at login off");
    AppRun run({"kelvo-desktop"});
    run.host->set_autostart_enabled(enabled);
    start(run);
    EXPECT_EQ(run.ops("tray."),
              (std::vector<std::string>{menu_with(enabled), "tray.tooltip Kelvo Desktop",
                                        "tray.icon 16x16 22x22 24x24 32x32 48x48 64x64", "tray.menu_handler",
                                        "tray.icon_handler", "tray.show"}));
    platform::headless::HeadlessHost::TrayState tray = run.host->tray_state();
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.icons, tray::resting_icons(*run.host));
    EXPECT_EQ(tray_lines(run), std::vector<std::string>{"INFO tepsi ikonu kuruldu"});
    // The registered switch carries the login start's argument.
    EXPECT_EQ(run.ops("component.initialize autostart"),
              std::vector<std::string>{"component.initialize autostart args=--tepside-basla"});
  }
}

// The mean of alpha and of each colour channel weighted by alpha, over the whole picture (0 to 1).
std::array<double, 4> mean_look(const platform::Icon& icon) {
  std::array<double, 4> sum{};
  const std::size_t pixels = icon.rgba.size() / 4;
  for (std::size_t p = 0; p < pixels; ++p) {
    const double alpha = icon.rgba[p * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) sum[c] += icon.rgba[p * 4 + c] / 255.0 * alpha;
    sum[3] += alpha;
  }
  for (double& v : sum) v /= static_cast<double>(pixels);
  return sum;
}

// A panel draws the tray icon at its own size: the resting picture is the program's artwork at each of
// the sizes panels use, each looking as the artwork does (as much of it covered, the same colours).
TEST(TrayBuild, TheRestingIconIsTheArtworkAtEachPanelSize) {
  AppRun run({"kelvo-desktop"});
  start(run);
  const std::vector<platform::Icon> icons = run.host->tray_state().icons;
  platform::Result<platform::Icon> artwork = icon_png::decode_icon_png(tray::tray_png("program"));
  ASSERT_TRUE(artwork.ok());
  ASSERT_EQ(artwork->width, 128u);
  const std::array<double, 4> look = mean_look(artwork.value());
  ASSERT_EQ(icons.size(), std::size(tray::kTrayIconSides));
  for (std::size_t i = 0; i < icons.size(); ++i) {
    SCOPED_TRACE(tray::kTrayIconSides[i]);
    EXPECT_EQ(icons[i].width, tray::kTrayIconSides[i]);
    EXPECT_EQ(icons[i].height, tray::kTrayIconSides[i]);
    const std::array<double, 4> drawn = mean_look(icons[i]);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(drawn[c], look[c], 0.02) << "channel " << c;
  }
}

TEST(TrayBuild, TestModeHasNoTrayAndNoTrayLogLine) {
  AppRun run({"kelvo-desktop", "--test"});
  start(run);
  EXPECT_TRUE(run.ops("tray.").empty());
  EXPECT_FALSE(run.host->tray_state().shown);
  EXPECT_TRUE(tray_lines(run).empty());
}

TEST(TrayBuild, WithoutADefaultIconTheTrayIsBuiltWithoutAnImageAndStillWorks) {
  AppRun run({"kelvo-desktop"});
  // A configuration without its icon file, registered before start-up registers its own.
  auto context =
      std::make_shared<appconfig::AppContext>(appconfig::build_app_context(appconfig::AssetTable{}));
  context->default_icon_generated = false;
  run.host->manage(std::make_shared<appconfig::RegisteredContext>(appconfig::RegisteredContext{context}));
  start(run);
  EXPECT_EQ(tray_lines(run), (std::vector<std::string>{"WARN uygulama ikonu bulunamadı, tepsi ikonsuz olacak",
                                                       "INFO tepsi ikonu kuruldu"}));
  EXPECT_TRUE(run.ops("tray.icon ").empty());
  EXPECT_TRUE(run.host->tray_state().icons.empty());
  ASSERT_TRUE(run.host->request_close("main") == false);
  EXPECT_FALSE(run.host->window_state("main")->visible);
  EXPECT_TRUE(run.host->click_tray());
  EXPECT_TRUE(run.host->window_state("main")->visible);
  EXPECT_TRUE(run.host->choose_tray_item("quit"));
  EXPECT_EQ(run.stop(), 0);
}

// A failed build leaves no tray: a start that would stay in the tray opens the window minimized, and
// closing the window (the system's close button or the bar's) quits the program as the tray's quit does:
// the guard let go, code 0, the window state saved while the window still shows. A tray that has nowhere
// to show (a desktop without a notification area) is said, but is no error.
TEST(TrayBuild, AFailedBuildIsLoggedAndClosingTheWindowQuits) {
  struct Case {
    const char* failing;
    std::string line;
    bool bar_button;
  };
  const std::string no_area = "INFO masaüstünde tepsi alanı yok, tepsi ikonu gösterilmiyor error=show failed";
  for (const Case& c : {Case{"tray.menu", "ERROR tepsi ikonu kurulamadı error=menu failed", false},
                        Case{"tray.icon", "ERROR tepsi ikonu kurulamadı error=icon failed", true},
                        Case{"tray.show", no_area, false}, Case{"tray.show", no_area, true}}) {
    SCOPED_TRACE(std::string(c.failing) + (c.bar_button ? " (bar's close)" : " (system's close)"));
    HeadlessOptions options;
    options.failing_operations = {c.failing};
    AppRun run({"kelvo-desktop", "--tepside-basla"}, {}, options);
    run.write_window_state(false);
    start(run);
    EXPECT_EQ(tray_lines(run), std::vector<std::string>{c.line});
    EXPECT_FALSE(run.host->tray_state().shown);
    auto window = run.host->window_state("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->minimized);
    ASSERT_TRUE(run.host->call_on_ui([&] { return run.host->window("main")->unminimize().ok(); }).ok());
    if (c.bar_button) {
      (void)run.host->invoke("bar", "kelvo://localhost/bar.html", "win_close", Json::object());
    } else {
      EXPECT_FALSE(run.host->request_close("main"));  // the window stays for the exit hooks
    }
    ASSERT_TRUE(run.host->wait_until([&] { return run.host->loop_ended(); }));
    EXPECT_EQ(run.stop(), 0);
    EXPECT_TRUE(run.log.contains("INFO tepsi simgesi yok: pencere kapatıldı, çıkılıyor"));
    std::vector<std::string> ends =
        only(run.ops(), {"single-instance.release", "component.exit window-state"});
    EXPECT_EQ(ends, (std::vector<std::string>{"single-instance.release", "component.exit window-state"}));
    EXPECT_TRUE(
        run.host->files().read(run.roaming() / ".window-state.json", 1 << 16)->find(R"("visible": true)") !=
        std::string::npos);
  }
}

TEST(TrayIcon, OnlyTheLeftButtonsReleaseShowsTheWindow) {
  struct Case {
    const char* name;
    TrayIconEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left released", TrayIconEvent::click(TrayIconEvent::Button::Left), true},
      {"left pressed", TrayIconEvent::click(TrayIconEvent::Button::Left, false), false},
      {"right released", TrayIconEvent::click(TrayIconEvent::Button::Right), false},
      {"middle released", TrayIconEvent::click(TrayIconEvent::Button::Middle), false},
      {"double click", TrayIconEvent::of(TrayIconEvent::Kind::DoubleClick), false},
      {"enter", TrayIconEvent::of(TrayIconEvent::Kind::Enter), false},
      {"move", TrayIconEvent::of(TrayIconEvent::Kind::Move), false},
      {"leave", TrayIconEvent::of(TrayIconEvent::Kind::Leave), false},
  };
  AppRun run({"kelvo-desktop"});
  start(run);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(run.host->request_close("main"));  // hidden to the tray
    std::size_t before = run.ops("window.").size();
    ASSERT_TRUE(run.host->raise_tray_event(c.event));
    std::vector<std::string> window_ops = run.ops("window.");
    window_ops.erase(window_ops.begin(), window_ops.begin() + static_cast<long>(before));
    EXPECT_EQ(window_ops, c.shows ? (std::vector<std::string>{"window.unminimize main", "window.show main",
                                                              "window.focus main"})
                                  : std::vector<std::string>{});
    EXPECT_EQ(run.host->window_state("main")->visible, c.shows);
  }
}

TEST(TrayMenu, ShowAndTheMuteItems) {
  AppRun run({"kelvo-desktop"});
  start(run);
  AppState& state = require_app_state(*run.host);
  auto& clock = *run.host->fake_clock();
  ASSERT_FALSE(run.host->request_close("main"));
  ASSERT_TRUE(run.host->choose_tray_item("show"));
  EXPECT_TRUE(run.host->window_state("main")->visible);
  EXPECT_TRUE(run.host->window_state("main")->focused);

  struct Case {
    const char* id;
    MuteState::Kind kind;
    std::chrono::seconds lasts;
  };
  for (const Case& c : {Case{"mute_1h", MuteState::Kind::Until, std::chrono::seconds(3600)},
                        Case{"mute_forever", MuteState::Kind::Forever, {}},
                        Case{"mute_8h", MuteState::Kind::Until, std::chrono::seconds(28800)},
                        Case{"unmute", MuteState::Kind::Off, {}}, Case{"unmute", MuteState::Kind::Off, {}}}) {
    SCOPED_TRACE(c.id);
    const auto now = clock.now();
    ASSERT_TRUE(run.host->choose_tray_item(c.id));
    MuteState mute = *state.mute.lock();
    EXPECT_EQ(mute.kind, c.kind);
    if (c.kind == MuteState::Kind::Until) {
      EXPECT_EQ(mute.until, now + c.lasts);
    }
  }
  // Unmuting logs its line each time, also when nothing was muted; the menu never changes.
  std::vector<std::string> unmuted;
  for (const std::string& line : run.log.lines())
    if (line == "INFO bildirimler yeniden açıldı") unmuted.push_back(line);
  EXPECT_EQ(unmuted.size(), 2u);
  EXPECT_EQ(run.ops("tray.menu ").size(), 1u);
}

TEST(TrayMenu, EachUpdateClickRunsItsOwnCheckAndAnAvailableUpdateShowsTheWindow) {
  AppRun run({"kelvo-desktop"});
  std::atomic<int> checks{0};
  app::StartupSeams seams = app::default_seams();
  seams.check_for_update = [&checks](platform::Host& host) {
    if (++checks == 2) require_app_state(host).update.lock()->phase = UpdatePhase::Available;
  };
  start(run, seams);
  ASSERT_FALSE(run.host->request_close("main"));
  const std::size_t threads = run.host->counted_threads()->started().size();
  const int running = run.host->counted_threads()->running();
  ASSERT_TRUE(run.host->choose_tray_item("update"));
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->counted_threads()->running() == running; }));
  EXPECT_EQ(checks.load(), 1);
  EXPECT_FALSE(run.host->window_state("main")->visible);  // nothing available: the window stays hidden
  ASSERT_TRUE(run.host->choose_tray_item("update"));
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->window_state("main")->visible; }));
  // The window is shown before it is focused: the thread has ended only once both are done.
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->counted_threads()->running() == running; }));
  EXPECT_EQ(checks.load(), 2);
  EXPECT_EQ(run.host->counted_threads()->started().size(), threads + 2);
  int logged = 0;
  for (const std::string& line : run.log.lines()) logged += line == "INFO elle güncelleme kontrolü";
  EXPECT_EQ(logged, 2);
}

// Clicks that come in a burst (a menu driven from the bus) while a check runs start nothing, nor does one
// while the periodic check holds the turn; once the check has ended the next click starts one again.
TEST(TrayMenu, AClickWhileACheckRunsStartsNone) {
  AppRun run({"kelvo-desktop"});
  std::atomic<int> checks{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app::StartupSeams seams = app::default_seams();
  seams.check_for_update = [&checks, released](platform::Host&) {
    ++checks;
    released.wait();
  };
  start(run, seams);
  const std::size_t threads = run.host->counted_threads()->started().size();
  const int running = run.host->counted_threads()->running();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(run.host->choose_tray_item("update"));
  ASSERT_TRUE(run.host->wait_until([&] { return checks.load() == 1; }));
  ASSERT_TRUE(run.host->wait_idle());
  EXPECT_EQ(run.host->counted_threads()->started().size(), threads + 1);
  EXPECT_TRUE(run.log.contains("DEBUG güncelleme kontrolü zaten sürüyor"));
  release.set_value();
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->counted_threads()->running() == running; }));

  {
    // The periodic check's turn, as it holds it while it runs.
    std::shared_ptr<UpdateCheckTurn> periodic = take_update_check_turn(get_app_state(*run.host));
    ASSERT_TRUE(periodic);
    ASSERT_TRUE(run.host->choose_tray_item("update"));
    ASSERT_TRUE(run.host->wait_idle());
    EXPECT_EQ(run.host->counted_threads()->started().size(), threads + 1);
  }
  ASSERT_TRUE(run.host->choose_tray_item("update"));
  ASSERT_TRUE(run.host->wait_until([&] { return checks.load() == 2; }));
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->counted_threads()->running() == running; }));
  EXPECT_EQ(run.host->counted_threads()->started().size(), threads + 2);
}

TEST(TrayMenu, StartAtLoginSwitchesAndTheMarkFollowsTheRealState) {
  struct Case {
    const char* name;
    bool before;          // the entry when the item is chosen
    const char* failing;  // a switch that fails
    bool after;           // the entry afterwards, and the mark
    std::string line;     // what the click logs
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {"enable",
       false,
       nullptr,
       true,
       "INFO girişte başlat değiştirildi enabled=true",
       {"autostart.enable args=--tepside-basla"}},
      {"disable",
       true,
       nullptr,
       false,
       "INFO girişte başlat değiştirildi enabled=false",
       {"autostart.disable"}},
      {"enabling fails",
       false,
       "autostart.enable",
       false,
       "WARN girişte başlat ayarlanamadı error=enable failed",
       {}},
      {"disabling fails",
       true,
       "autostart.disable",
       true,
       "WARN girişte başlat ayarlanamadı error=disable failed",
       {}},
      {"reading fails: counted as off, so the click enables",
       false,
       "autostart.is_enabled",
       false,
       "INFO girişte başlat değiştirildi enabled=true",
       {"autostart.enable args=--tepside-basla"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessOptions options;
    if (c.failing) options.failing_operations = {c.failing};
    AppRun run({"kelvo-desktop"}, {}, options);
    run.host->set_autostart_enabled(c.before);
    start(run);
    ASSERT_TRUE(run.host->choose_tray_item("autostart"));
    const bool read_fails = c.failing && std::string_view(c.failing) == "autostart.is_enabled";
    EXPECT_EQ(run.host->autostart_enabled(), read_fails || c.after);
    EXPECT_TRUE(run.log.contains(c.line));
    EXPECT_EQ(run.ops("autostart."), c.ops);
    // The mark is read again after the click: a failed switch leaves it showing the unchanged state.
    EXPECT_EQ(checked(run), read_fails ? false : c.after);
  }
}

TEST(TrayMenu, AnEntryRemovedByHandWhileCheckedIsEnabledByTheClick) {
  AppRun run({"kelvo-desktop"});
  run.host->set_autostart_enabled(true);
  start(run);
  ASSERT_TRUE(checked(run));
  run.host->set_autostart_enabled(false);  // the user deleted the entry
  ASSERT_TRUE(run.host->choose_tray_item("autostart"));
  EXPECT_TRUE(run.host->autostart_enabled());
  EXPECT_TRUE(run.log.contains("INFO girişte başlat değiştirildi enabled=true"));
  EXPECT_TRUE(checked(run));  // the menu had flipped it off; the fresh reading puts it back
}

TEST(TrayMenu, AnUnknownIdIsLoggedAndChangesNothing) {
  AppRun run({"kelvo-desktop"});
  start(run);
  std::size_t before = run.ops().size();
  ASSERT_TRUE(run.host->choose_tray_item("mute_2h"));
  EXPECT_TRUE(run.log.contains("DEBUG bilinmeyen tepsi menü öğesi id=\"mute_2h\""));
  EXPECT_EQ(run.ops().size(), before + 1);  // only the raised event itself
}

TEST(TrayMenu, QuitSetsTheFlagReleasesTheGuardAndEndsWithCodeZero) {
  AppRun run({"kelvo-desktop"});
  std::string released;
  app::StartupSeams seams = app::default_seams();
  seams.release_single_instance_guard = [&](platform::Host& host) {
    released = std::string("quitting=") + (require_app_state(host).quitting.load() ? "true" : "false") +
               ", loop ended=" + (run.host->loop_ended() ? "true" : "false");
  };
  start(run, seams);
  ASSERT_FALSE(run.host->request_close("main"));  // until then a close hides
  ASSERT_TRUE(run.host->choose_tray_item("quit"));
  EXPECT_EQ(released, "quitting=true, loop ended=false");
  EXPECT_TRUE(run.log.contains("INFO tepsiden çıkış istendi"));
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->loop_ended(); }));
  EXPECT_EQ(run.stop(), 0);
  // The loop ended normally: the exit hooks ran (the window state is saved in one of them).
  EXPECT_EQ(run.ops("component.exit window-state").size(), 1u);
}

// This build's quit lets the running instance's guard go before the loop ends, the way a quit signal
// does, so that a start right after it is a first instance; the guard's exit hook has nothing left.
TEST(TrayMenu, QuitReleasesTheSingleInstanceGuardBeforeTheExitHooks) {
  AppRun run({"kelvo-desktop"});
  start(run);
  ASSERT_TRUE(run.host->choose_tray_item("quit"));
  ASSERT_TRUE(run.host->wait_until([&] { return run.host->loop_ended(); }));
  EXPECT_EQ(run.stop(), 0);
  std::vector<std::string> exits = only(run.ops(), {"component.exit", "single-instance.release"});
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits.front(), "single-instance.release");
  EXPECT_EQ(std::count(exits.begin(), exits.end(), "single-instance.release"), 1);
  EXPECT_EQ(std::count(exits.begin(), exits.end(), "component.exit single-instance"), 1);
}
