// The headless host itself: loop order, waiting getters, the state registry, recorded operations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "platform/headless/host.h"

using namespace kelvo::platform;
using namespace kelvo::platform::headless;

namespace {
// Used only as a type key for the state registry; its value shows which of two managed instances
// was kept.
struct Probe {
  int value;
};

// Runs the host's loop on its own thread for the test's lifetime.
struct LoopThread {
  // Builds the app with the optional setup and then runs the loop on a new thread. It waits until
  // the loop is running or has already ended, so that a test posts only once the loop exists and a
  // setup that ends the loop at once still lets the constructor return.
  explicit LoopThread(HeadlessHost& host, std::function<Status(Host&)> setup = nullptr) : host(host) {
    App app;
    app.setup = std::move(setup);
    EXPECT_TRUE(host.build(std::move(app)).ok());
    // A null run hook means this loop reports no run events to the test; the exit code is stored
    // for after the join.
    thread = std::thread([this] { code = this->host.run(nullptr); });
    EXPECT_TRUE(host.wait_until([&] { return this->host.loop_running() || this->host.loop_ended(); }));
  }
  // exit must come before join: run returns only once the loop is told to end, so joining first
  // would block forever.
  ~LoopThread() {
    host.exit(0);
    thread.join();
  }
  HeadlessHost& host;
  std::thread thread;
  // Stays -1 until run returns; it is written only on the loop thread and is meaningful only after
  // the join.
  int code = -1;
};
}  // namespace

TEST(HeadlessHost, PostedClosuresRunInOrderOnTheLoopThread) {
  HeadlessHost host;
  LoopThread loop(host);
  std::vector<int> order;
  std::thread::id loop_id;
  // Posted from the test thread while the loop runs on its own thread; the loop must keep the
  // posting order.
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(host.post([&, i] {
      order.push_back(i);
      loop_id = std::this_thread::get_id();
    }));
  // Every queued closure has run once the host is idle, so order and loop_id are read only after
  // the loop thread has written them.
  ASSERT_TRUE(host.wait_idle());
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(loop_id, loop.thread.get_id());
  // A getter from another thread waits for the UI thread's answer.
  Result<bool> on_ui = host.call_on_ui([&] { return host.on_ui_thread(); });
  // call_on_ui blocks this thread until the closure has run on the loop thread, so the answer is
  // true.
  ASSERT_TRUE(on_ui.ok());
  EXPECT_TRUE(*on_ui);
}

TEST(HeadlessHost, AfterTheLoopEndsPostsAndGettersFail) {
  HeadlessHost host;
  { LoopThread loop(host); }
  // The LoopThread destructor above has already called exit and joined, so the loop is over: a
  // post returns false rather than queueing.
  EXPECT_FALSE(host.post([] {}));
  Result<int> value = host.call_on_ui([] { return 1; });
  ASSERT_FALSE(value.ok());
  // A getter after the end answers with this error instead of waiting for a loop that will never
  // run it.
  EXPECT_EQ(value.error(), "event loop has ended");
}

TEST(HeadlessHost, StateRegistryKeepsTheFirstValuePerType) {
  HeadlessHost host;
  // Nothing is registered for the type yet, so the lookup gives null rather than failing.
  EXPECT_EQ(host.try_state<Probe>(), nullptr);
  EXPECT_TRUE(host.manage(std::make_shared<Probe>(Probe{1})));
  // A second instance of a type already managed is refused and does not replace the first.
  EXPECT_FALSE(host.manage(std::make_shared<Probe>(Probe{2})));
  EXPECT_EQ(host.try_state<Probe>()->value, 1);
}

TEST(HeadlessHost, SetupErrorIsFatalAndRunsNoExitHook) {
  HeadlessHost host;
  App app;
  // An updater component is added so that its exit hook would appear as a recorded
  // "component.exit" operation if one ran.
  app.components.push_back(host.make_updater());
  app.setup = [](Host&) { return Status::failure("no window system"); };
  ASSERT_TRUE(host.build(std::move(app)).ok());
  bool exit_seen = false;
  // exit_seen is or-ed in, so any Exit event at all leaves it true.
  int code = host.run([&](Host&, RunEvent event) { exit_seen |= event == RunEvent::Exit; });
  // A failed setup makes run return 1 without ever reaching the loop, so neither the Exit event
  // nor any component exit hook fires.
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(exit_seen);
  EXPECT_EQ(host.operations_starting("component.exit").size(), 0u);
}

TEST(HeadlessHost, LastWindowClosedEndsTheLoopAfterExitHooks) {
  HeadlessHost host;
  App app;
  app.components.push_back(host.make_updater());
  app.setup = [](Host& h) {
    // The three booleans are recorded as resizable, visible and decorations, as the operation
    // string in the window test below shows.
    return h.create_window({"main", "Kelvo", {1280, 820}, {900, 600}, true, false, false, ""}).status();
  };
  ASSERT_TRUE(host.build(std::move(app)).ok());
  std::vector<RunEvent> events;
  std::thread closer([&] {
    // The window is made in setup on the loop thread; waiting for it first keeps request_close
    // from finding no window.
    host.wait_until([&] { return host.window("main") != nullptr; });
    EXPECT_TRUE(host.request_close("main"));
  });
  // Here the test thread itself runs the loop, and run blocks until closing the only window ends
  // it.
  int code = host.run([&](Host&, RunEvent event) { events.push_back(event); });
  closer.join();
  EXPECT_EQ(code, 0);
  // Closing the last window gives exit code 0, and the hook sees Ready then Exit, after which the
  // updater's exit hook is recorded once.
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::Exit}));
  EXPECT_EQ(host.operations_starting("component.exit"), std::vector<std::string>{"component.exit updater"});
}

TEST(HeadlessHost, WindowAndWebviewOperationsAreRecordedInOrderFromAnyThread) {
  HeadlessOptions options;
  options.scale_factor = 1.5;
  HeadlessHost host(options);
  LoopThread loop(host);
  auto window = host.create_window({"main", "Kelvo", {1280, 820}, {900, 600}, true, false, false, ""});
  ASSERT_TRUE(window.ok());
  // The spec's logical 1280x820 is scaled by the 1.5 factor to physical pixels: 1280*1.5 = 1920
  // and 820*1.5 = 1230.
  EXPECT_EQ(*window.value()->inner_size(), (PhysicalSize{1920, 1230}));
  WebviewSpec spec;
  spec.label = "bar";
  spec.url = WebviewUrl::local("bar.html");
  spec.bounds = {0, 0, 1280, 36};
  auto bar = window.value()->add_webview(spec);
  ASSERT_TRUE(bar.ok());
  ASSERT_TRUE(bar.value()->hide().ok());
  ASSERT_TRUE(bar.value()->eval("x()").ok());
  // The refused add records nothing: the list below holds only one webview.create.
  EXPECT_FALSE(window.value()->add_webview(spec).ok());  // the label is taken
  // The webview line shows the recorded values of spec fields this test leaves unset, such as
  // focus, data_dir and scripts.
  EXPECT_EQ(host.operations(),
            (std::vector<std::string>{
                "window.create main title=\"Kelvo\" inner=1280x820 min=900x600 resizable=true visible=false "
                "decorations=false",
                "webview.create bar url=local:bar.html bounds=0,0 1280x36 focus=false data_dir=- scripts=0 "
                "host_drop=true clipboard=false guard=false",
                "webview.hide bar", "webview.eval bar x()"}));
}

// The fake clock moves only when advance is called. A 2 s sleeper stays asleep after 1 s and wakes
// once the total reaches 2 s.
TEST(HeadlessHost, FakeClockWakesSleepersOnlyWhenMoved) {
  HeadlessHost host;
  FakeClock& clock = *host.fake_clock();
  std::atomic<bool> woke{false};
  // Spawned through host.threads(), so counted_threads can later wait for this thread to end.
  ASSERT_TRUE(host.threads()
                  .spawn({},
                         [&] {
                           clock.sleep_for(std::chrono::seconds(2));
                           woke = true;
                         })
                  .ok());
  // Waiting until the sleep has begun makes both advances fall inside it rather than before it
  // starts.
  ASSERT_TRUE(host.wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::seconds(1));
  // Waiting for every counted thread to end means woke is read only after the sleeper has set it.
  ASSERT_TRUE(host.counted_threads()->wait_all_ended());
  EXPECT_TRUE(woke);
}

TEST(SystemFiles, ReadsOnlyRegularFilesAndReportsWhatItCannotRead) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-files-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern with the name of the folder it made, or returns null on
  // failure.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / "empty", std::ios::binary).close();
  // The length is given so the embedded NUL is kept; the read must return all three bytes.
  std::ofstream(dir / "text", std::ios::binary) << std::string("a\0b", 3);
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
  posix::SystemFiles files;
  EXPECT_EQ(files.read(dir / "empty").value(), "");
  EXPECT_EQ(files.read(dir / "text").value(), std::string("a\0b", 3));
  // Each case must fail; the name is streamed into the failure message so it shows which case
  // broke.
  for (const char* unreadable : {"folder", "fifo", "missing"}) {
    Result<std::string> read = files.read(dir / unreadable);
    EXPECT_FALSE(read.ok()) << unreadable;
  }
  // Only the folder's message is checked word for word; the fifo and missing-file cases are
  // checked only for failing.
  EXPECT_EQ(files.read(dir / "folder").error(), "not a regular file");
  // A bound refuses a larger file without reading it, and admits one of exactly its size.
  std::ofstream(dir / "ten", std::ios::binary) << "0123456789";
  // The bound is inclusive: a 10-byte file passes a bound of 10, and a bound of 9 is refused with
  // the bound named in the error.
  EXPECT_EQ(files.read(dir / "ten", 10).value(), "0123456789");
  EXPECT_EQ(files.read(dir / "ten", 9).error(), "larger than 9 bytes");
  std::filesystem::remove_all(dir);
}

namespace {
// Switches the fsync override below between failing with EIO and passing through to the real call.
std::atomic<bool> g_fail_fsync{false};
// The directory iterator holds a descriptor of its own while counting, but it does so in every
// call, so two counts still compare.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}
}  // namespace

// The test's own fsync stands in for the C library's, so a failing sync (a full or broken disk) can be
// made on demand.
extern "C" int fsync(int fd) {
  // Fails as a broken disk would, with errno set to EIO for the caller to report.
  if (g_fail_fsync.load()) {
    errno = EIO;
    return -1;
  }
  // RTLD_NEXT finds the next fsync after this one in symbol lookup order, which is the C
  // library's; the static makes the lookup once.
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

// A replace whose sync fails reports it, leaves the old file and no temporary, and closes its descriptor.
TEST(SystemFiles, AFailedSyncClosesTheDescriptorAndKeepsTheOldFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-files-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  posix::SystemFiles files;
  // Written while fsync still works, so "old" is on disk before the failures begin.
  ASSERT_TRUE(files.replace(dir / "settings.json", "old").ok());
  // Counted after the good replace, so only the failed replaces are measured.
  const std::size_t before = open_descriptors();
  g_fail_fsync = true;
  // Three failures in a row: a descriptor leaked on each would raise the count by three. The error
  // text is strerror of the EIO set by the override.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(files.replace(dir / "settings.json", "new").error(), std::strerror(EIO));
  g_fail_fsync = false;
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(files.read(dir / "settings.json").value(), "old");
  // Exactly one entry, settings.json, remains, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(dir);
}

TEST(HeadlessHost, TrayRecordsItsSetUpAndDeliversRaisedClicksAndMenuChoices) {
  HeadlessOptions options;
  // Operations named here fail on purpose; a failed one is not recorded in the operations list.
  options.failing_operations = {"tray.tooltip"};
  HeadlessHost host(options);
  LoopThread loop(host);
  Tray& tray = host.tray();
  std::vector<std::string> seen;
  // The menu is recorded as one line: items as id and quoted label, the separator as ---, a
  // submenu in braces and a check item with a [ ] mark.
  ASSERT_TRUE(tray.set_menu({TrayMenuItem::item("show", "Göster"), TrayMenuItem::separator(),
                             TrayMenuItem::submenu("Sustur", {TrayMenuItem::item("mute_1h", "1 saat")}),
                             TrayMenuItem::check("autostart", "Girişte", false)})
                  .ok());
  ASSERT_TRUE(tray.set_icon({Icon{2, 1, std::vector<uint8_t>(8, 0xff)}}).ok());
  // The failing tooltip returns the error text and is absent from the expected operations below.
  EXPECT_EQ(tray.set_tooltip("Kelvo").error(), "tooltip failed");
  ASSERT_TRUE(tray.set_icon_handler([&](const TrayIconEvent& event) {
                    // The click is raised from the test thread, yet "click on ui" is recorded, so
                    // the host hands the handler the event on the loop thread.
                    if (event.kind == TrayIconEvent::Kind::Click)
                      seen.push_back(host.on_ui_thread() ? "click on ui" : "click");
                  })
                  .ok());
  ASSERT_TRUE(tray.set_menu_handler([&](const std::string& id) { seen.push_back(id); }).ok());
  // A click before show returns false and reaches no handler, but it is still recorded as
  // "event.tray left up".
  EXPECT_FALSE(host.click_tray());  // no icon before it is shown
  EXPECT_FALSE(tray.is_shown());
  ASSERT_TRUE(tray.show().ok());
  EXPECT_TRUE(tray.is_shown());
  EXPECT_TRUE(host.click_tray());
  // A chosen item reaches the menu handler by id, including one inside a submenu.
  EXPECT_TRUE(host.choose_tray_item("mute_1h"));
  EXPECT_TRUE(host.choose_tray_item("autostart"));
  EXPECT_EQ(seen, (std::vector<std::string>{"click on ui", "mute_1h", "autostart"}));
  // Choosing the check item flipped its mark in tray_state without any call to set_checked.
  EXPECT_TRUE(host.tray_state().menu.back().checked);  // the menu flipped the mark itself
  EXPECT_TRUE(tray.set_checked("autostart", false).ok());
  EXPECT_FALSE(host.tray_state().menu.back().checked);
  // Only check items take a mark; the refusal is not recorded either.
  EXPECT_FALSE(tray.set_checked("show", true).ok());  // not a check item
  EXPECT_EQ(host.operations(),
            (std::vector<std::string>{
                "tray.menu show \"Göster\", ---, \"Sustur\" {mute_1h \"1 saat\"}, [ ] autostart \"Girişte\"",
                "tray.icon 2x1", "tray.icon_handler", "tray.menu_handler", "event.tray left up", "tray.show",
                "event.tray left up", "event.tray_menu mute_1h", "event.tray_menu autostart",
                "tray.checked autostart false"}));
}

TEST(HeadlessHost, RunReturnsOnlyOnceATaskStillRunningAtExitHasEnded) {
  HeadlessHost host;
  ASSERT_TRUE(host.build(App{}).ok());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool finished = false;
  std::string answer;
  // On the thread that calls run, the hook sees Ready and then Exit; any event other than Ready
  // here is Exit.
  int code = host.run([&](Host& h, RunEvent event) {
    if (event == RunEvent::Ready) {
      // The task may use these locals by reference because run returns only after the task has
      // ended.
      ASSERT_TRUE(h.spawn_task([&] {
                     released.wait();
                     Result<int> value = h.call_on_ui([] { return 1; });
                     answer = value.ok() ? "ran on the UI thread" : value.error();
                     finished = true;
                   }).ok());
      // The code passed to exit becomes run's return value.
      h.exit(3);
    } else {
      // Releasing here means the task calls call_on_ui only after the loop has ended, so it gets
      // the ended-loop error.
      release.set_value();  // the loop has ended and the exit hooks have run; the task goes on only now
    }
  });
  EXPECT_EQ(code, 3);
  // finished is set by the task, and run waited for that task before returning.
  EXPECT_TRUE(finished);
  EXPECT_EQ(answer, "event loop has ended");
  // Tasks spawned with spawn_task are counted threads; exactly one was started here.
  EXPECT_EQ(host.counted_threads()->started().size(), 1u);
}

// A quit ends the program within its bound whatever a task is doing: long work sees stopping() and gives
// up, and a task that does not is left behind rather than waited for.
TEST(HeadlessHost, AQuitNeitherWaitsForAStuckTaskNorHidesThatTheProgramIsEnding) {
  HeadlessHost host;
  ASSERT_TRUE(host.build(App{}).ok());
  // Shared pointers because the stuck task is not waited for by run and keeps its own references
  // to the promise and the flag.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto stuck_ended = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> gave_up{false};
  // stopping is false before run; the exit call inside the run hook is what makes it true.
  EXPECT_FALSE(host.stopping());
  int code = host.run([&](Host& h, RunEvent event) {
    if (event != RunEvent::Ready) return;
    // Held past the bound (the test lets it go once run() is back; on its own after 20 s).
    ASSERT_TRUE(h.spawn_task([released, stuck_ended] {
                   // Waits at most 20 s, so an unreleased task still ends by itself.
                   released.wait_for(std::chrono::seconds(20));
                   *stuck_ended = true;
                 }).ok());
    // Long work that asks whether the program is ending, as a download does.
    ASSERT_TRUE(h.spawn_task([&h, &gave_up] {
                   while (!h.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   // Reached only after exit makes stopping true; run's waiting for this task is
                   // what makes gave_up true at the check below.
                   gave_up = true;
                 }).ok());
    h.exit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(host.stopping());
  EXPECT_TRUE(gave_up);
  // run came back while the stuck task was still blocked: it was left behind, not waited for.
  EXPECT_FALSE(*stuck_ended);
  release->set_value();
  // Once released, the stuck task ends, and every counted thread is seen to have ended.
  EXPECT_TRUE(host.counted_threads()->wait_all_ended());
}
