// gtk_host_test.cpp: the desktop host's bridge messages and its event loop (the loop tests need a
// display: they run under xvfb-run and are skipped without one).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/gtk/autostart.h"
#include "platform/gtk/host.h"
#include "platform/gtk/webview.h"
#include "platform/posix/system.h"

namespace kelvo::platform::gtk {
namespace {

// The autostart entry in a folder of its own: written whole, read back, switched off by the user.
class XdgAutostartEntry : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's of the pattern in place, so each test gets a new folder; the
  // autostart folder under it is not created, so a test starts with no folder and no entry.
  void SetUp() override {
    char pattern[] = "/tmp/kelvo-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "config" / "autostart";
    entry_ = dir_ / "com.example.kelvo.desktop";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Every switch gets the same argument, identifier and display name; only the executable differs,
  // which lets a test compare this program's entry with another program's.
  std::unique_ptr<AutostartSwitch> make(const std::string& executable) {
    return make_xdg_autostart(files_, dir_, executable,
                              AutostartSettings{{"--tepside-basla"}, "com.example.kelvo", "Kelvo Desktop"});
  }
  // Dereferences the optional at once, so it is only called once the entry file is known to exist.
  std::string read() { return *files_.read(entry_); }
  // Puts a file in place as a user or another tool would, creating the folder first, so a test can
  // start from any entry text.
  void write(const std::string& text) {
    ASSERT_TRUE(files_.create_dirs(dir_).ok());
    ASSERT_TRUE(files_.replace(entry_, text).ok());
  }

  posix::SystemFiles files_;
  std::filesystem::path root_, dir_, entry_;
};

TEST_F(XdgAutostartEntry, EnableWritesTheEntryThatReadsEnabledAndDisableRemovesIt) {
  const std::string program = "/opt/Kelvo Desktop/kelvo-desktop";
  auto autostart = make(program);
  EXPECT_EQ(autostart->is_enabled().value(), false);  // no folder, no entry
  ASSERT_TRUE(autostart->enable().ok());
  const std::string text = read();
  // A path with a space is written in double quotes, and the fixed argument follows it unquoted.
  EXPECT_NE(text.find("\nExec=\"/opt/Kelvo Desktop/kelvo-desktop\" --tepside-basla\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Name=Kelvo Desktop\n"), std::string::npos) << text;
  EXPECT_EQ(autostart->is_enabled().value(), true);
  // Another program's entry under the same name is not this one's.
  EXPECT_EQ(make("/usr/bin/other")->is_enabled().value(), false);
  ASSERT_TRUE(autostart->disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry_));
  EXPECT_EQ(autostart->is_enabled().value(), false);
  // Disabling with no entry left is an error, not a silent success.
  EXPECT_FALSE(autostart->disable().ok());  // nothing left to remove
}

TEST_F(XdgAutostartEntry, SwitchedOffByTheUserReadsOffAndEnablingSwitchesItBackOn) {
  const std::string program = "/usr/bin/kelvo-desktop";
  const std::string exec = "Exec=\"/usr/bin/kelvo-desktop\" --tepside-basla\n";
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  // "hidden" and "gnome off" are switched off by the user; "not a key file" has no group header,
  // "no Exec" has no command, and "bad quoting" leaves a quote open, so none of those three reads
  // as enabled either.
  const Case cases[] = {
      {"hidden", "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n", false},
      {"gnome off", "[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n",
       false},
      {"gnome on", "[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=true\n", true},
      {"not a key file", "Exec=/usr/bin/kelvo-desktop\n", false},
      {"no Exec", "[Desktop Entry]\nType=Application\n", false},
      {"bad quoting", "[Desktop Entry]\nExec=\"/usr/bin/kelvo-desktop\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A comment line and a localized Name key surround each case, so the checks below can see
    // whether enabling keeps what the switch does not own.
    write("# the user's comment\n" + c.text + "Name[tr]=Kelvo Masaüstü\n");
    auto autostart = make(program);
    EXPECT_EQ(autostart->is_enabled().value(), c.enabled);
    ASSERT_TRUE(autostart->enable().ok());
    EXPECT_EQ(autostart->is_enabled().value(), true);
    // Only texts that start with a group header are checked for kept lines; in them enabling must
    // keep the comment and the localized name and must remove the Hidden key.
    if (c.text.starts_with("[")) {
      const std::string text = read();
      EXPECT_NE(text.find("# the user's comment"), std::string::npos) << text;
      EXPECT_NE(text.find("Name[tr]=Kelvo Masaüstü"), std::string::npos) << text;
      EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    }
  }
}

TEST_F(XdgAutostartEntry, AnExecutablePathCannotAddKeysOrArguments) {
  // The path holds a newline, a new group header, a quote, shell syntax and a field code; none of
  // it may start a line of its own in the file, and the entry must still read enabled for exactly
  // this path.
  const std::string program = "/tmp/a\nHidden=false\n[x]\" --evil $HOME `id` \\%u";
  auto autostart = make(program);
  ASSERT_TRUE(autostart->enable().ok());
  const std::string text = read();
  EXPECT_EQ(text.find("\nHidden"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n[x]"), std::string::npos) << text;
  EXPECT_EQ(autostart->is_enabled().value(), true);
}

class GtkLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static runs the toolkit start once per process, and its result decides for every GtkLoop
    // test whether to run or skip.
    static bool opened = init_toolkit(nullptr, nullptr).ok();
    if (!opened) GTEST_SKIP() << "no display";
  }
};

TEST_F(GtkLoop, PostedClosuresRunInOrderAndPostsFailOnceTheLoopHasEnded) {
  GtkHost host(process_env());
  std::vector<int> order;
  std::thread::id ui;
  // A closure posted before run is kept and runs first, so order starts with 1.
  ASSERT_TRUE(host.post([&] { order.push_back(1); }));  // queued before the loop runs
  std::thread worker;
  // run blocks until exit is called or the loop ends, and calls the callback on the thread that
  // called run.
  int code = host.run([&](Host& h, RunEvent event) {
    if (event != RunEvent::Ready) return;
    ui = std::this_thread::get_id();
    // From a second thread: posts 2 to 50, then call_on_ui, which waits until its closure has run
    // on the UI thread and returns its value, then exit(7); since posts run in the order made,
    // order ends as 1 to 50.
    worker = std::thread([&h, &order] {
      for (int i = 2; i <= 50; ++i) (void)h.post([&order, i] { order.push_back(i); });
      Result<bool> on_ui = h.call_on_ui([&h] { return h.on_ui_thread(); });
      EXPECT_TRUE(on_ui.ok() && *on_ui);
      h.exit(7);
    });
  });
  // The worker holds references to the locals of this test, so it is joined before they go and
  // before order is read.
  worker.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i + 1);
  EXPECT_EQ(ui, std::this_thread::get_id());
  // Once the loop has ended, post returns false, and call_on_ui from another thread fails instead
  // of waiting for a loop that will never run it.
  EXPECT_FALSE(host.post([] {}));
  std::thread late([&host] {
    Result<int> answer = host.call_on_ui([] { return 1; });
    EXPECT_FALSE(answer.ok());
  });
  late.join();
}

TEST_F(GtkLoop, WindowAnswersItsSizeAndClosingTheLastWindowEndsTheLoop) {
  GtkHost host(process_env());
  std::optional<PhysicalSize> inner;
  std::optional<bool> visible;
  std::vector<WindowEvent::Kind> events;
  int code = host.run([&](Host& h, RunEvent event) {
    if (event != RunEvent::Ready) return;
    // The first size in the spec, 1280 by 820, is the one the check below expects back as the
    // inner size.
    WindowSpec spec{"main", "Kelvo", {1280, 820}, {900, 600}, true, false, false};
    Result<std::shared_ptr<Window>> window = h.create_window(spec);
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->add_event_handler([&events](WindowEvent& e) { events.push_back(e.kind); });
    Result<PhysicalSize> size = (*window)->inner_size();
    Result<double> scale = (*window)->scale_factor();
    ASSERT_TRUE(size.ok() && scale.ok());
    // Physical pixels divided by the scale give the size in the spec's units: at scale 2 an inner
    // size of 2560 by 1640 gives 1280 by 820.
    inner = PhysicalSize{static_cast<uint32_t>(size->width / *scale),
                         static_cast<uint32_t>(size->height / *scale)};
    Result<bool> shown = (*window)->is_visible();
    visible = shown.ok() && *shown;
    // A second window with the label "main" is refused while the first exists.
    EXPECT_FALSE(h.create_window(spec).ok());  // one window per label
    // Closing the only window sends Closing then Destroyed to its handlers and ends the loop with
    // code 0.
    EXPECT_TRUE((*window)->close().ok());
    EXPECT_FALSE((*window)->show().ok());  // a closed window answers with an error
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(inner, (PhysicalSize{1280, 820}));
  EXPECT_EQ(visible, false);
  EXPECT_EQ(events,
            (std::vector<WindowEvent::Kind>{WindowEvent::Kind::Closing, WindowEvent::Kind::Destroyed}));
  // The host forgets a closed window, so its label finds nothing afterwards.
  EXPECT_EQ(host.window("main"), nullptr);
}

}  // namespace
}  // namespace kelvo::platform::gtk
