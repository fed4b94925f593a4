// Main window layout, the layout thread and the reachability test, on the running program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cmath>

#include "appconfig/deployment.h"
#include "shell/window.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;

namespace {
// Returns the "webview.bounds" operations recorded from index from onward, so a case sees only the
// placements its own resize caused. from must not be larger than the current count of bounds
// operations.
std::vector<std::string> layout_ops(AppRun& run, std::size_t from) {
  std::vector<std::string> bounds = run.ops("webview.bounds");
  return {bounds.begin() + static_cast<long>(from), bounds.end()};
}
}  // namespace

TEST(Layout, EachReportedSizeGivesOneLayoutInOrder) {
  struct Case {
    const char* name;
    double scale;  // 0: a resize at the current scale
    platform::PhysicalSize size;
    std::string queued;
    std::vector<std::string> bounds;
  };
  const Case cases[] = {
      {"0 x 0",
       0,
       {0, 0},
       "DEBUG yerleşim kuyruğa alındı w=0.0 h=0.0",
       {"webview.bounds bar 0,0 1x36", "webview.bounds crm 0,36 1x1"}},
      {"37 px high",
       0,
       {900, 37},
       "DEBUG yerleşim kuyruğa alındı w=900.0 h=37.0",
       {"webview.bounds bar 0,0 900x36", "webview.bounds crm 0,36 900x1"}},
      {"scale 1.5",
       1.5,
       {1920, 1230},
       "DEBUG yerleşim kuyruğa alındı w=1280.0 h=820.0",
       {"webview.bounds bar 0,0 1280x36", "webview.bounds crm 0,36 1280x784"}},
      {"resize after the scale change",
       0,
       {1500, 1230},
       "DEBUG yerleşim kuyruğa alındı w=1000.0 h=820.0",
       {"webview.bounds bar 0,0 1000x36", "webview.bounds crm 0,36 1000x784"}},
  };
  // Without --test only the bar and the crm view are placed, as each case's two expected
  // operations show.
  AppRun run({"kelvo-desktop"});
  run.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counting first lets the wait and the slice below cover only this case's layout.
    std::size_t before = run.ops("webview.bounds").size();
    if (c.scale > 0)
      run.host->change_scale("main", c.scale, c.size);
    else
      run.host->resize("main", c.size);
    // Layout runs on the layout thread, so the test polls until both placements for this size have
    // been recorded.
    ASSERT_TRUE(run.host->wait_until([&] { return run.ops("webview.bounds").size() == before + 2; }));
    EXPECT_TRUE(run.log.contains(c.queued));
    EXPECT_EQ(layout_ops(run, before), c.bounds);
  }
  // The last resize leaves 1500x1230 at scale 1.5, which is 1000x820, and 820 minus the 36-pixel
  // bar gives 784.
  EXPECT_EQ(window::content_size(), (platform::LogicalSize{1000, 784}));
}

// With --test, four views are placed per layout, so two resizes must add eight operations. The
// body heights are 700-36=664 and 800-36=764.
TEST(Layout, TwoResizesInARowAreNeitherMergedNorSkipped) {
  AppRun run({"kelvo-desktop", "--test"});
  run.start();
  std::size_t before = run.ops("webview.bounds").size();
  run.host->resize("main", {1000, 700});
  run.host->resize("main", {1100, 800});
  // Bar, chat, mail, crm per layout.
  ASSERT_TRUE(run.host->wait_until([&] { return run.ops("webview.bounds").size() == before + 8; }));
  EXPECT_EQ(
      layout_ops(run, before),
      (std::vector<std::string>{"webview.bounds bar 0,0 1000x36", "webview.bounds chat 0,36 1000x664",
                                "webview.bounds mail 0,36 1000x664", "webview.bounds crm 0,36 1000x664",
                                "webview.bounds bar 0,0 1100x36", "webview.bounds chat 0,36 1100x764",
                                "webview.bounds mail 0,36 1100x764", "webview.bounds crm 0,36 1100x764"}));
  // Waiting for the second applied line makes sure both layouts have logged before the log is
  // scanned.
  ASSERT_TRUE(run.wait_log("DEBUG yerleşim uygulandı width=1100.0 body_height=764.0"));
  // The layout thread may queue the second size before the first layout runs; each keeps its order.
  std::vector<std::string> queued, applied;
  for (const std::string& line : run.log.lines()) {
    if (line.starts_with("DEBUG yerleşim kuyruğa")) queued.push_back(line);
    if (line.starts_with("DEBUG yerleşim uygulandı")) applied.push_back(line);
  }
  EXPECT_EQ(queued, (std::vector<std::string>{"DEBUG yerleşim kuyruğa alındı w=1000.0 h=700.0",
                                              "DEBUG yerleşim kuyruğa alındı w=1100.0 h=800.0"}));
  // Only the last two applied lines are compared, which leaves out any layout logged before these
  // resizes.
  EXPECT_EQ(std::vector<std::string>(applied.end() - 2, applied.end()),
            (std::vector<std::string>{"DEBUG yerleşim uygulandı width=1000.0 body_height=664.0",
                                      "DEBUG yerleşim uygulandı width=1100.0 body_height=764.0"}));
}

// The exception leaves the scope while the tabs guard is held, which the test uses to poison the
// lock. The layout that follows still runs and places the bar alone, 800 wide with a 600-36=564
// body.
TEST(Layout, APoisonedTabsLockPlacesOnlyTheBar) {
  AppRun run({"kelvo-desktop"});
  run.start();
  auto state = get_app_state(*run.host);
  try {
    auto tabs = state->tabs.lock();
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  std::size_t before = run.ops("webview.bounds").size();
  run.host->resize("main", {800, 600});
  ASSERT_TRUE(run.wait_log("DEBUG yerleşim uygulandı width=800.0 body_height=564.0"));
  EXPECT_EQ(layout_ops(run, before), std::vector<std::string>{"webview.bounds bar 0,0 800x36"});
}

// Each row gives a window size and the content size expected back. The bar's 36 pixels come off
// the height and each side is held to at least 1, so a height of 37 gives 1, 37.5 gives 1.5, a
// width of -5 gives 1, and NaN gives 1 on both sides.
TEST(Layout, ContentSizeIsAtLeastOnePixelEachWay) {
  struct Case {
    double w, h, tab_w, tab_h;
  };
  for (const Case c : {Case{0, 0, 1, 1}, Case{1280, 37, 1280, 1}, Case{1280, 37.5, 1280, 1.5},
                       Case{-5, 820, 1, 784}, Case{std::nan(""), std::nan(""), 1, 1}}) {
    platform::LogicalSize size = window::set_content_size(c.w, c.h);
    EXPECT_EQ(size, (platform::LogicalSize{c.tab_w, c.tab_h})) << c.w << "x" << c.h;
    EXPECT_EQ(window::content_size(), size);
  }
}

// A fresh headless host has no main window, so show and hide must return without touching the host
// or writing a log line.
TEST(MainWindow, ShowAndHideBeforeTheWindowExistsDoNothing) {
  LogCapture capture;
  platform::headless::HeadlessHost host;
  window::show_main_window(host);
  window::hide_main_window(host);
  EXPECT_TRUE(host.operations().empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(window::main_window(host).error(), "ana pencere bulunamadı");
}

TEST(Reachability, PortsAndHostsAsTheAddressSays) {
  struct Case {
    const char* address;
    std::vector<std::string> calls;
    bool reachable;
  };
  const Case cases[] = {
      {"https://crm.example.invalid:8443/",
       {"resolve crm.example.invalid:8443", "connect 127.0.0.1:8443 4000ms"},
       true},
      {"http://crm.example.invalid/",
       {"resolve crm.example.invalid:80", "connect 127.0.0.1:80 4000ms"},
       false},
      {"https://crm.example.invalid/",
       {"resolve crm.example.invalid:443", "connect 127.0.0.1:443 4000ms"},
       false},
      {"foo://crm.example.invalid/",
       {"resolve crm.example.invalid:443", "connect 127.0.0.1:443 4000ms"},
       false},
      {"mailto:a@example.invalid", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // A new host per case keeps calls() to the calls of this case alone.
    platform::headless::HeadlessHost host;
    host.fake_network()->add_host("crm.example.invalid", {"127.0.0.1"});
    host.fake_network()->set_reachable("127.0.0.1", 8443);
    EXPECT_EQ(window::is_crm_reachable(host, *parse_url(c.address).url), c.reachable);
    EXPECT_EQ(host.fake_network()->calls(), c.calls);
  }
}

// Uses the real posix network against a loopback listener, then checks that the same port refuses
// once the listener is closed.
TEST(Reachability, TheRealConnectorReachesALoopbackListener) {
  platform::posix::SystemNetwork network;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the system picks a free one, which getsockname reads back below.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  uint16_t port = ntohs(address.sin_port);
  auto resolved = network.resolve("127.0.0.1", port);
  ASSERT_TRUE(resolved.ok());
  ASSERT_EQ(resolved->size(), 1u);
  EXPECT_TRUE(network.try_connect(resolved->front(), std::chrono::milliseconds(1000)));
  ::close(listener);
  // The address is built directly here, without resolving again.
  EXPECT_FALSE(network.try_connect({"127.0.0.1", port}, std::chrono::milliseconds(1000)));
}
