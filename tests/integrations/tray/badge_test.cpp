// The unread badge on the running program: "report_live_status" from the CRM page and what each count
// changes (taskbar overlay, tray icon and tooltip, the "crm" tab), and the built-in pictures it decodes.
#include <gtest/gtest.h>

#include "appconfig/deployment.h"
#include "integrations/tray/badge.h"
#include "integrations/tray/badge_images.h"
#include "integrations/tray/icon_png.h"
#include "integrations/tray/tray.h"
#include "shell/state.h"
#include "tests/bridge/commands_fixture.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;

namespace {

platform::Icon picture(const std::string& name) {
  platform::Result<platform::Icon> decoded = icon_png::decode_icon_png(badge::badge_png(name));
  EXPECT_TRUE(decoded.ok()) << name << ": " << (decoded.ok() ? "" : decoded.error());
  return decoded.ok() ? decoded.value() : platform::Icon{};
}

uint32_t crm_tab_unread(AppRun& run) {
  auto tabs = require_app_state(*run.host).tabs.lock();
  for (const tabs::Tab& tab : tabs->tabs)
    if (tab.label == "crm") return tab.unread;
  ADD_FAILURE() << "no crm tab";
  return 0;
}

struct Reply {
  bool ok = false;
  Json value;
};

Reply report(AppRun& run, const std::string& label, const std::string& args_text) {
  auto outcome = run.host->invoke_text(label, deployment::kPublicCrmUrl, "report_live_status", args_text);
  EXPECT_TRUE(run.host->wait_until([&] { return outcome->answered; }));
  return {outcome->ok, outcome->value};
}

std::vector<std::string> badge_lines(AppRun& run, std::size_t from) {
  std::vector<std::string> lines = run.log.lines();
  std::vector<std::string> kept;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].find("okunmamış") != std::string::npos ||
        lines[i].find("ikonu ayarlanamadı") != std::string::npos)
      kept.push_back(lines[i]);
  return kept;
}

}  // namespace

TEST(BadgePictures, EveryPictureDecodesToItsSizeAsEightBitRgba) {
  for (const char* kind : {"overlay", "tray"}) {
    for (uint32_t count : {1u, 5u, 9u, 10u}) {
      const std::string name = std::string(kind) + "-" + *badge::image_suffix(count);
      SCOPED_TRACE(name);
      platform::Icon icon = picture(name);
      const uint32_t side = std::string_view(kind) == "overlay" ? 32 : 64;
      EXPECT_EQ(icon.width, side);
      EXPECT_EQ(icon.height, side);
      EXPECT_EQ(icon.rgba.size(), std::size_t{side} * side * 4);
    }
  }
  // The 16-bit overlay keeps the high byte of each channel: the disc's red and its transparent corner.
  platform::Icon seven = picture("overlay-7");
  const uint8_t* centre_left = &seven.rgba[(16 * 32 + 4) * 4];
  EXPECT_EQ((std::vector<int>{centre_left[0], centre_left[1], centre_left[2], centre_left[3]}),
            (std::vector<int>{0xe1, 0x1d, 0x48, 0xff}));
  EXPECT_EQ(seven.rgba[3], 0);
  EXPECT_TRUE(badge::badge_png("overlay-10").empty());
}

TEST(BadgePictures, ADamagedFileIsAnErrorNotAnImage) {
  std::span<const uint8_t> good = badge::badge_png("tray-3");
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> corrupt(good.begin(), good.end());
  for (std::size_t i = 60; i < 90; ++i) corrupt[i] ^= 0x5a;
  const std::vector<uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  for (const auto& bytes : {truncated, corrupt, not_png, std::vector<uint8_t>{}}) {
    EXPECT_FALSE(icon_png::decode_icon_png(bytes).ok());
  }
}

TEST(BadgeText, TooltipAndPictureForACount) {
  EXPECT_EQ(badge::tray_tooltip(0), "Kelvo Desktop");
  EXPECT_EQ(badge::tray_tooltip(42), "Kelvo Desktop \u2014 42 okunmamış");
  EXPECT_EQ(badge::image_suffix(0), std::nullopt);
  EXPECT_EQ(badge::image_suffix(9), "9");
  EXPECT_EQ(badge::image_suffix(10), "9plus");
  EXPECT_EQ(badge::image_suffix(4294967295u), "9plus");
}

// One run, the reports in the order a page might send them.
TEST(BadgeReport, EachChangedCountReachesTheOverlayTheTrayAndTheCrmTab) {
  struct Step {
    const char* args;
    bool changes;
    uint32_t stored;
    std::string overlay;  // the overlay picture, "" for none
    std::string tray;     // the tray picture, "" for the default icon
    std::string error;    // the refusal, "" for null
  };
  const std::string invalid = "invalid args `unread` for command `report_live_status`: ";
  const Step steps[] = {
      {"{}", false, 0, "", "", ""},
      {R"({"unread":null})", false, 0, "", "", ""},
      {R"({"unread":0})", false, 0, "", "", ""},
      {R"({"unread":7})", true, 7, "overlay-7", "tray-7", ""},
      {R"({"unread":7})", false, 7, "overlay-7", "tray-7", ""},
      {R"({"unread":10})", true, 10, "overlay-9plus", "tray-9plus", ""},
      {R"({"unread":100000})", true, 9999, "overlay-9plus", "tray-9plus", ""},
      {R"({"unread":12000})", false, 9999, "overlay-9plus", "tray-9plus", ""},
      {R"({"unread":-1})", false, 9999, "overlay-9plus", "tray-9plus",
       invalid + "invalid value: integer `-1`, expected u32"},
      {R"({"unread":1.5})", false, 9999, "overlay-9plus", "tray-9plus",
       invalid + "invalid type: floating point `1.5`, expected u32"},
      {R"({"unread":5})", true, 5, "overlay-5", "tray-5", ""},
      {R"({"unread":0})", true, 0, "", "", ""},
  };
  AppRun run({"kelvo-desktop"});
  run.start();
  ASSERT_TRUE(run.host->wait_idle());
  ASSERT_TRUE(run.host->tray_state().shown);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    const std::size_t lines_before = run.log.lines().size();
    const std::size_t overlays_before = run.ops("window.overlay").size();
    const std::size_t tooltips_before = run.ops("tray.tooltip").size();
    Reply reply = report(run, "crm", step.args);
    EXPECT_EQ(reply.ok, step.error.empty()) << reply.value.dump();
    EXPECT_EQ(reply.value, step.error.empty() ? Json(nullptr) : Json(step.error));
    EXPECT_EQ(*require_app_state(*run.host).last_unread.lock(), step.stored);
    EXPECT_EQ(crm_tab_unread(run), step.stored);
    const std::vector<std::string> lines = badge_lines(run, lines_before);
    if (!step.changes) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(run.ops("window.overlay").size(), overlays_before);
      EXPECT_EQ(run.ops("tray.tooltip").size(), tooltips_before);
      continue;
    }
    const std::string n = std::to_string(step.stored);
    EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG okunmamış sayısı güncellendi unread=" + n,
                                               "DEBUG okunmamış sayısı uygulanıyor count=" + n}));
    auto window = run.host->window_state("main");
    EXPECT_EQ(window->overlay_count, step.stored);
    if (step.overlay.empty()) {
      EXPECT_FALSE(window->overlay);
    } else {
      EXPECT_EQ(window->overlay, picture(step.overlay));
    }
    auto tray = run.host->tray_state();
    EXPECT_EQ(tray.icons,
              step.tray.empty() ? tray::resting_icons(*run.host) : tray::at_tray_sides(picture(step.tray)));
    EXPECT_EQ(tray.tooltip, badge::tray_tooltip(step.stored));
  }
  EXPECT_EQ(run.host->tray_state().tooltip, "Kelvo Desktop");
  EXPECT_EQ(run.ops("window.overlay").back(), "window.overlay main none count=0");
}

// A page alternating two counts: the desktop takes a burst of changes, then the count that stands once
// the interval has passed; the "crm" tab follows every change.
TEST(BadgeReport, ADesktopFollowsACountChangingInALoopAtItsPace) {
  AppRun run({"kelvo-desktop"});
  run.start();
  ASSERT_TRUE(run.host->wait_idle());
  const std::size_t before = run.ops("window.overlay").size();
  for (uint32_t i = 0; i < badge::kDesktopBadgeBurst + 20; ++i)
    ASSERT_TRUE(report(run, "crm", "{\"unread\":" + std::to_string(i % 2 + 1) + "}").ok);
  EXPECT_EQ(run.ops("window.overlay").size(), before + badge::kDesktopBadgeBurst);
  EXPECT_EQ(crm_tab_unread(run), 2u);
  // The catch-up sleeps on the clock before the clock moves on.
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.host->fake_clock()->sleepers(badge::kDesktopBadgeInterval) == 1; }));
  run.host->fake_clock()->advance(badge::kDesktopBadgeInterval);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.ops("window.overlay").size() == before + badge::kDesktopBadgeBurst + 1; }));
  EXPECT_EQ(run.host->window_state("main")->overlay_count, 2u);
  EXPECT_EQ(run.host->tray_state().tooltip, badge::tray_tooltip(2));
}

// A count still changing after the catch-up: the catch-up was the interval's application, so the next
// change waits for the next catch-up instead of reaching the desktop a second time in the same interval.
TEST(BadgeReport, ACountStillChangingAfterTheCatchUpWaitsForTheNextInterval) {
  AppRun run({"kelvo-desktop"});
  run.start();
  ASSERT_TRUE(run.host->wait_idle());
  const std::size_t before = run.ops("window.overlay").size();
  const std::size_t bar_before = run.ops("webview.eval bar").size();
  for (uint32_t i = 0; i <= badge::kDesktopBadgeBurst; ++i)
    ASSERT_TRUE(report(run, "crm", "{\"unread\":" + std::to_string(i % 2 + 1) + "}").ok);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.host->fake_clock()->sleepers(badge::kDesktopBadgeInterval) == 1; }));
  run.host->fake_clock()->advance(badge::kDesktopBadgeInterval);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.ops("window.overlay").size() == before + badge::kDesktopBadgeBurst + 1; }));
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.host->fake_clock()->sleepers(badge::kDesktopBadgeInterval) == 0; }));

  ASSERT_TRUE(report(run, "crm", R"({"unread":5})").ok);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.host->fake_clock()->sleepers(badge::kDesktopBadgeInterval) == 1; }));
  EXPECT_EQ(run.ops("window.overlay").size(), before + badge::kDesktopBadgeBurst + 1);
  EXPECT_EQ(run.ops("webview.eval bar").size(), bar_before + badge::kDesktopBadgeBurst + 1);
  run.host->fake_clock()->advance(badge::kDesktopBadgeInterval);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.ops("window.overlay").size() == before + badge::kDesktopBadgeBurst + 2; }));
  EXPECT_EQ(run.host->window_state("main")->overlay_count, 5u);
  EXPECT_TRUE(run.host->wait_until(
      [&] { return run.ops("webview.eval bar").size() == bar_before + badge::kDesktopBadgeBurst + 2; }));
}

// The "crm" tab's count on the bar keeps the desktop's pace: the same burst, then the count standing when
// the interval has passed, in the same catch-up.
TEST(BadgeReport, TheBarShowsACountChangingInALoopAtTheDesktopsPace) {
  AppRun run({"kelvo-desktop"});
  run.start();
  ASSERT_TRUE(run.host->wait_idle());
  const std::size_t before = run.ops("webview.eval bar").size();
  for (uint32_t i = 0; i < badge::kDesktopBadgeBurst + 20; ++i)
    ASSERT_TRUE(report(run, "crm", "{\"unread\":" + std::to_string(i % 2 + 3) + "}").ok);
  EXPECT_EQ(run.ops("webview.eval bar").size(), before + badge::kDesktopBadgeBurst);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.host->fake_clock()->sleepers(badge::kDesktopBadgeInterval) == 1; }));
  run.host->fake_clock()->advance(badge::kDesktopBadgeInterval);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return run.ops("webview.eval bar").size() == before + badge::kDesktopBadgeBurst + 1; }));
  const std::string last = run.ops("webview.eval bar").back();
  EXPECT_NE(last.find("\"id\":\"crm\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"unread\":4"), std::string::npos) << last;
  EXPECT_EQ(run.host->window_state("main")->overlay_count, 4u);
}

TEST(BadgeReport, TestModeMovesTheOverlayAndTheTabWithoutTrayWork) {
  AppRun run({"kelvo-desktop", "--test"});
  run.start();
  Reply reply = report(run, "crm", R"({"unread":4})");
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(run.host->window_state("main")->overlay, picture("overlay-4"));
  EXPECT_EQ(crm_tab_unread(run), 4u);
  EXPECT_TRUE(run.ops("tray.").empty());
  // Another tab is refused (here by the access table, before the command's own check) and changes nothing.
  Reply chat = report(run, "chat", R"({"unread":3})");
  EXPECT_FALSE(chat.ok);
  EXPECT_EQ(*require_app_state(*run.host).last_unread.lock(), 4u);
}

TEST(BadgeReport, FailuresOfTheOverlayOrTrayAreLoggedAndTheRestStillApplies) {
  platform::headless::HeadlessOptions options;
  options.failing_operations = {"window.overlay", "tray.icon"};
  AppRun run({"kelvo-desktop"}, {}, options);
  // The build's own image would fail too: the tray is built without the default icon to get as far.
  auto context =
      std::make_shared<appconfig::AppContext>(appconfig::build_app_context(appconfig::AssetTable{}));
  context->default_icon_generated = false;
  run.host->manage(std::make_shared<appconfig::RegisteredContext>(appconfig::RegisteredContext{context}));
  run.start();
  ASSERT_TRUE(run.host->wait_idle());
  ASSERT_TRUE(run.host->tray_state().shown);
  const std::size_t from = run.log.lines().size();
  Reply reply = report(run, "crm", R"({"unread":3})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(badge_lines(run, from),
            (std::vector<std::string>{"DEBUG okunmamış sayısı güncellendi unread=3",
                                      "DEBUG okunmamış sayısı uygulanıyor count=3",
                                      "DEBUG overlay ikonu ayarlanamadı error=overlay failed",
                                      "DEBUG tepsi ikonu ayarlanamadı error=icon failed"}));
  EXPECT_EQ(run.host->tray_state().tooltip, "Kelvo Desktop \u2014 3 okunmamış");
  EXPECT_EQ(crm_tab_unread(run), 3u);
}

TEST(BadgeReport, APoisonedCountIsRefusedEvenWithoutACount) {
  AppRun run({"kelvo-desktop"});
  run.start();
  poison(require_app_state(*run.host).last_unread);
  for (const char* args : {"{}", R"({"unread":2})"}) {
    SCOPED_TRACE(args);
    Reply reply = report(run, "crm", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json(kPoisonedLockText));
  }
  EXPECT_TRUE(run.ops("window.overlay").empty());
  EXPECT_EQ(crm_tab_unread(run), 0u);
}

TEST(BadgeReport, WithoutACrmTabTheBadgeIsAppliedAndTheTabsErrorIsTheAnswer) {
  AppRun run({"kelvo-desktop"});
  run.start();
  require_app_state(*run.host).tabs.lock()->tabs.clear();
  Reply reply = report(run, "crm", R"({"unread":2})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, Json("sekme bulunamadı"));
  EXPECT_EQ(run.host->window_state("main")->overlay_count, 2u);
  EXPECT_EQ(*require_app_state(*run.host).last_unread.lock(), 2u);
}
