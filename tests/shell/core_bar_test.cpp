// The bar's web process ending: the count of endings in a minute, and the running program's answer to it.
#include <gtest/gtest.h>

#include "shell/bar.h"
#include "shell/tabs.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;
using namespace std::chrono_literals;

TEST(BarEndings, TheThirdWithinAMinuteGivesTheBarUp) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> at;  // since the first
    std::vector<bool> given_up;
  };
  const Case cases[] = {
      {"three in twenty seconds", {0s, 10s, 20s}, {false, false, true}},
      {"the third just inside the minute", {0s, 59s, 59'999ms}, {false, false, true}},
      {"the first a whole minute before the third", {0s, 30s, 60s}, {false, false, false}},
      {"one long ago, then three", {0s, 61s, 62s, 63s}, {false, false, false, true}},
      {"one a minute for ever", {0s, 60s, 120s, 180s, 240s}, {false, false, false, false, false}},
  };
  const platform::Clock::TimePoint start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar::BarEndings endings;
    std::vector<bool> given_up;
    for (auto at : c.at) given_up.push_back(bar::bar_keeps_ending(endings, start + at));
    EXPECT_EQ(given_up, c.given_up);
  }
}

namespace {

std::unique_ptr<AppRun> started(std::vector<std::string> args) {
  auto run = std::make_unique<AppRun>(std::move(args));
  run->start();
  return run;
}

void end_bar(AppRun& run, platform::PageEndReason reason) {
  run.host->end_page("bar", {"", reason});  // the bar does not look at the address
  ASSERT_TRUE(run.host->wait_idle());
}

}  // namespace

// Each ending is logged with its reason and the bar page loaded again, which then asks for the state of
// the moment as at start.
TEST(BarProcessEnd, TheBarIsLoadedAgainAndAsksForTheStateAnew) {
  auto run = started({"kelvo-desktop", "--test"});
  ASSERT_TRUE(run->host->wait_idle());
  ASSERT_EQ(tabs::set_tab_unread(*run->host, "crm", 7), std::nullopt);
  const struct {
    platform::PageEndReason reason;
    const char* text;
  } endings[] = {{platform::PageEndReason::Crashed, "çöktü"},
                 {platform::PageEndReason::MemoryLimit, "bellek sınırını aştı"}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.text);
    const std::size_t loads = run->ops("webview.navigate bar").size();
    end_bar(*run, ending.reason);
    EXPECT_TRUE(run->log.contains(
        std::string("WARN çubuğun web işlemi sona erdi, yeniden yükleniyor view=\"bar\" reason=") +
        ending.text));
    EXPECT_EQ(run->ops("webview.navigate bar").size(), loads + 1);
    EXPECT_EQ(run->ops("webview.navigate bar").back(), "webview.navigate bar local:bar.html");
    run->host->fake_clock()->advance(61s);
  }
  auto boot = run->host->invoke("bar", "kelvo://localhost/bar.html", "bar_ready", Json::object());
  ASSERT_TRUE(run->host->wait_until([&] { return boot->answered; }));
  ASSERT_TRUE(boot->ok) << boot->value.dump();
  EXPECT_EQ(boot->value["tabs"]["active"], "crm");
  EXPECT_EQ(boot->value["tabs"]["tabs"].back()["unread"], 7);
  EXPECT_TRUE(boot->value["update"].is_object());
  EXPECT_TRUE(run->ops("window.plain_controls").empty());
}

// The third ending within a minute: no more loads; the bar view goes and the window shows the toolkit's
// buttons in its place, which minimize, maximize and restore, and close as the bar's own do.
TEST(BarProcessEnd, ABarThatKeepsEndingGivesWayToTheToolkitsButtons) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ends;  // closing ends the program (test mode); else the window goes to the tray
  };
  const Case cases[] = {{"test mode", {"kelvo-desktop", "--test"}, true},
                        {"with a tray", {"kelvo-desktop"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = started(c.args);
    ASSERT_TRUE(run->host->wait_idle());
    for (int i = 0; i < 2; ++i) {
      end_bar(*run, platform::PageEndReason::Crashed);
      run->host->fake_clock()->advance(20s);
    }
    const std::size_t loads = run->ops("webview.navigate bar").size();
    end_bar(*run, platform::PageEndReason::Crashed);
    EXPECT_TRUE(
        run->log.contains("WARN çubuğun web işlemi bir dakikada üç kez sona erdi, yerine basit pencere "
                          "düğmeleri gösteriliyor view=\"bar\" reason=çöktü"));
    EXPECT_EQ(run->ops("webview.navigate bar").size(), loads);
    EXPECT_EQ(run->ops("window.plain_controls"), std::vector<std::string>{"window.plain_controls main 36"});
    EXPECT_FALSE(run->host->webview_state("bar").has_value());
    // Pushes find no bar and are skipped.
    const std::size_t pushes = run->ops("webview.eval bar").size();
    EXPECT_EQ(tabs::set_tab_unread(*run->host, "crm", 3), std::nullopt);
    EXPECT_EQ(run->ops("webview.eval bar").size(), pushes);

    ASSERT_TRUE(run->host->press_plain_control("main", "minimize"));
    EXPECT_TRUE(run->host->window_state("main")->minimized);
    ASSERT_TRUE(run->host->press_plain_control("main", "maximize"));
    EXPECT_TRUE(run->host->window_state("main")->maximized);
    ASSERT_TRUE(run->host->press_plain_control("main", "maximize"));
    EXPECT_FALSE(run->host->window_state("main")->maximized);
    ASSERT_TRUE(run->host->press_plain_control("main", "close"));
    if (c.ends) {
      EXPECT_TRUE(run->host->wait_until([&] { return run->host->loop_ended(); }));
    } else {
      ASSERT_TRUE(run->host->wait_idle());
      EXPECT_FALSE(run->host->window_state("main")->visible);
    }
  }
}
