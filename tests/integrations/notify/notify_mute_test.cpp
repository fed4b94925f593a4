// The mute of page notifications: each kind, the lazy end of a timed mute, replacement, and reads and
// writes without a state or with a poisoned lock.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "integrations/notify/mute.h"
#include "platform/headless/host.h"
#include "shell/state.h"

namespace notify = kelvo::notify;
using kelvo::AppState;
using kelvo::MuteState;
using namespace std::chrono_literals;

namespace {

// Builds an app state, hands it to the headless host and captures each log line so tests can
// compare them as whole strings. The clock hook returns nothing and the sink drops everything up
// to the first double space, leaving lines like "INFO bildirimler susturuldu seconds=3600".
struct MuteFixture : ::testing::Test {
  MuteFixture() {
    kelvo::ShellConfig config{
        *kelvo::parse_url("https://crm.example.test/").url, std::nullopt, std::nullopt, false, false, {}};
    state = kelvo::make_app_state(config, std::nullopt, kelvo::theme::default_theme(true), "1.0.0");
    host.manage(state);
    kelvo::log::set_clock_for_tests([] { return std::nullopt; });
    kelvo::log::set_sink_for_tests([this](std::string_view line) {
      line.remove_prefix(line.find("  ") + 2);  // the time stamp
      if (line.ends_with('\n')) line.remove_suffix(1);
      lines.emplace_back(line);
    });
  }
  // The sink captures this fixture's lines vector, so it must be reset before the fixture is
  // destroyed.
  ~MuteFixture() override { kelvo::log::reset_for_tests(); }
  MuteState stored() { return *state->mute.lock(); }
  // Moves the host's fake clock, which is the clock the mute end is checked against.
  void advance(kelvo::platform::Clock::Duration by) { host.fake_clock()->advance(by); }

  kelvo::platform::headless::HeadlessHost host;
  std::shared_ptr<AppState> state;
  std::vector<std::string> lines;
};

}  // namespace

// A timed mute covers the span before its end instant, not the end itself: it reads muted 1 ns
// before the end and unmuted at the end. The read that finds it expired also writes Off back.
TEST_F(MuteFixture, AnHourReadsMutedUntilItsEndInstantThenOffAndStoredOff) {
  EXPECT_FALSE(notify::notifications_muted(host));
  notify::mute_notifications(host, std::chrono::seconds(3600));
  EXPECT_EQ(lines, std::vector<std::string>{"INFO bildirimler susturuldu seconds=3600"});
  advance(3600s - 1ns);
  EXPECT_TRUE(notify::notifications_muted(host));
  EXPECT_EQ(stored().kind, MuteState::Kind::Until);
  advance(1ns);  // exactly the end instant
  EXPECT_FALSE(notify::notifications_muted(host));
  EXPECT_EQ(stored().kind, MuteState::Kind::Off);
}

// A forever mute survives a year, and a timed mute replaces it. A default MuteState clears it and
// logs nothing, so only the three mute calls appear in lines.
TEST_F(MuteFixture, ForeverHoldsUntilReplacedByEightHoursThenUnmuteClears) {
  notify::mute_notifications(host, notify::UntilUnmuted{});
  advance(24h * 365);
  EXPECT_TRUE(notify::notifications_muted(host));
  notify::mute_notifications(host, std::chrono::seconds(28800));
  EXPECT_EQ(stored().kind, MuteState::Kind::Until);
  advance(8h);
  EXPECT_FALSE(notify::notifications_muted(host));

  notify::mute_notifications(host, notify::UntilUnmuted{});
  notify::set_mute_state(host, MuteState{});
  EXPECT_FALSE(notify::notifications_muted(host));
  EXPECT_EQ(lines, (std::vector<std::string>{"INFO bildirimler açana kadar susturuldu",
                                             "INFO bildirimler susturuldu seconds=28800",
                                             "INFO bildirimler açana kadar susturuldu"}));
}

TEST_F(MuteFixture, PoisonedLockReadsUnmutedAndSkipsWritesButStillLogs) {
  notify::mute_notifications(host, notify::UntilUnmuted{});
  try {
    // Throwing while this guard is held poisons the lock.
    auto held = state->mute.lock();
    throw std::runtime_error("a task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(notify::notifications_muted(host));
  lines.clear();
  notify::mute_notifications(host, std::chrono::seconds(60));
  EXPECT_EQ(lines, std::vector<std::string>{"INFO bildirimler susturuldu seconds=60"});
  // The 60 s mute was logged but not stored, so the earlier Forever stays.
  EXPECT_EQ(state->mute.lock()->kind, MuteState::Kind::Forever);
}

// The host never manages a state here, so the write is dropped and the read falls back to unmuted.
TEST(Mute, WithoutStateReadsUnmutedAndWritesNothing) {
  kelvo::platform::headless::HeadlessHost host;
  notify::set_mute_state(host, MuteState{MuteState::Kind::Forever, {}});
  EXPECT_FALSE(notify::notifications_muted(host));
}
