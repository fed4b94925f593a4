// gtk_host_test.cpp: the desktop host's bridge messages and its event loop (the loop tests need a
// display: they run under xvfb-run and are skipped without one).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bridge_message.h"
#include "platform/gtk/autostart.h"
#include "platform/gtk/host.h"
#include "platform/gtk/webview.h"
#include "platform/gtk/window.h"
#include "platform/posix/system.h"

namespace kelvo::platform::gtk {
namespace {

// The autostart entry in a folder of its own: written whole, read back, switched off by the user.
class XdgAutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelvo-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "config" / "autostart";
    entry_ = dir_ / "com.example.kelvo.desktop";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::unique_ptr<AutostartSwitch> make(const std::string& executable) {
    return make_xdg_autostart(files_, dir_, executable,
                              AutostartSettings{{"--tepside-basla"}, "com.example.kelvo", "Kelvo Desktop"});
  }
  std::string read() { return *files_.read(entry_); }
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
    write("# the user's comment\n" + c.text + "Name[tr]=Kelvo Masaüstü\n");
    auto autostart = make(program);
    EXPECT_EQ(autostart->is_enabled().value(), c.enabled);
    ASSERT_TRUE(autostart->enable().ok());
    EXPECT_EQ(autostart->is_enabled().value(), true);
    if (c.text.starts_with("[")) {
      const std::string text = read();
      EXPECT_NE(text.find("# the user's comment"), std::string::npos) << text;
      EXPECT_NE(text.find("Name[tr]=Kelvo Masaüstü"), std::string::npos) << text;
      EXPECT_EQ(text.find("Hidden"), std::string::npos) << text;
    }
  }
}

// The entry is read at every start: one grown past the bound of a settings file is not read (it counts as
// off) and enabling writes a fresh one in its place.
TEST_F(XdgAutostartEntry, AnEntryLargerThanASettingsFileIsNotReadAndEnablingReplacesIt) {
  const std::string program = "/usr/bin/kelvo-desktop";
  std::string text = "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/kelvo-desktop\" --tepside-basla\n";
  while (text.size() <= kMaxSettingsFileBytes) text += "# " + std::string(1000, 'x') + "\n";
  write(text);
  auto autostart = make(program);
  Result<bool> enabled = autostart->is_enabled();
  EXPECT_FALSE(enabled.ok() && *enabled);
  ASSERT_TRUE(autostart->enable().ok());
  EXPECT_LT(read().size(), 4096u);
  EXPECT_EQ(autostart->is_enabled().value(), true);
}

TEST_F(XdgAutostartEntry, AnExecutablePathCannotAddKeysOrArguments) {
  const std::string program = "/tmp/a\nHidden=false\n[x]\" --evil $HOME `id` \\%u";
  auto autostart = make(program);
  ASSERT_TRUE(autostart->enable().ok());
  const std::string text = read();
  EXPECT_EQ(text.find("\nHidden"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n[x]"), std::string::npos) << text;
  EXPECT_EQ(autostart->is_enabled().value(), true);
}

TEST(DisplayFailure, NamesEveryWindowSystemTriedAndWhatItLookedFor) {
  struct Case {
    const char* backend;
    const char* wayland;
    const char* display;
    const char* text;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr,
       "cannot open display: Wayland (WAYLAND_DISPLAY not set), X11 (DISPLAY not set)"},
      {"wayland", "wayland-1", ":0", "cannot open display: Wayland (WAYLAND_DISPLAY=wayland-1)"},
      {"x11", nullptr, "", "cannot open display: X11 (DISPLAY not set)"},
      {"wayland,x11,*", "", ":3", "cannot open display: Wayland (WAYLAND_DISPLAY not set), X11 (DISPLAY=:3)"},
      {"broadway", nullptr, nullptr, "cannot open display: broadway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_failure_text(c.backend, c.wayland, c.display), c.text);
  }
}

class GtkLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool opened = init_toolkit(nullptr, nullptr).ok();
    if (!opened) GTEST_SKIP() << "no display";
  }
};

TEST_F(GtkLoop, PostedClosuresRunInOrderAndPostsFailOnceTheLoopHasEnded) {
  GtkHost host(process_env());
  std::vector<int> order;
  std::thread::id ui;
  ASSERT_TRUE(host.post([&] { order.push_back(1); }));  // queued before the loop runs
  std::thread worker;
  int code = host.run([&](Host& h, RunEvent event) {
    if (event != RunEvent::Ready) return;
    ui = std::this_thread::get_id();
    worker = std::thread([&h, &order] {
      for (int i = 2; i <= 50; ++i) (void)h.post([&order, i] { order.push_back(i); });
      Result<bool> on_ui = h.call_on_ui([&h] { return h.on_ui_thread(); });
      EXPECT_TRUE(on_ui.ok() && *on_ui);
      h.exit(7);
    });
  });
  worker.join();
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i + 1);
  EXPECT_EQ(ui, std::this_thread::get_id());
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
    WindowSpec spec{"main", "Kelvo", {1280, 820}, {900, 600}, true, false, false, ""};
    Result<std::shared_ptr<Window>> window = h.create_window(spec);
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->add_event_handler([&events](WindowEvent& e) { events.push_back(e.kind); });
    Result<PhysicalSize> size = (*window)->inner_size();
    Result<double> scale = (*window)->scale_factor();
    ASSERT_TRUE(size.ok() && scale.ok());
    inner = PhysicalSize{static_cast<uint32_t>(size->width / *scale),
                         static_cast<uint32_t>(size->height / *scale)};
    Result<bool> shown = (*window)->is_visible();
    visible = shown.ok() && *shown;
    EXPECT_FALSE(h.create_window(spec).ok());  // one window per label
    EXPECT_TRUE((*window)->close().ok());
    EXPECT_FALSE((*window)->show().ok());  // a closed window answers with an error
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(inner, (PhysicalSize{1280, 820}));
  EXPECT_EQ(visible, false);
  EXPECT_EQ(events,
            (std::vector<WindowEvent::Kind>{WindowEvent::Kind::Closing, WindowEvent::Kind::Destroyed}));
  EXPECT_EQ(host.window("main"), nullptr);
}

// --- Views under hostile pages (real engine, pages served on loopback) ----------------------------------

// Serves pages on 127.0.0.1 (reached as 127.0.0.1 and as localhost, two origins) and notes each path asked.
// A path starting "/slow" is answered after a second.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(listener_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  // A page added once the port is known (a page that names the server's own addresses).
  void add(const std::string& path, std::string page) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = std::move(page);
  }
  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void serve() {
    for (;;) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([this, client] { answer(client); }).detach();
    }
  }
  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(path);
    }
    if (path.rfind("/slow", 0) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string body;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto page = pages_.find(path.substr(0, path.find('?')));
      found = page != pages_.end();
      if (found) body = page->second;
    }
    std::string head =
        std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    std::string all = head + body;
    (void)!send(client, all.data(), all.size(), MSG_NOSIGNAL);
    close(client);
  }
  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// One run of the desktop host: a window, the views a test makes in it, every page call recorded. Pages
// end the run by calling "done"; a run that passes its deadline fails.
class Desk : public GtkLoop {
 protected:
  using Build = std::function<void(GtkHost& host, Window& window)>;
  void run(const Build& build, int seconds = 150) {  // wide: a loaded test machine starts engines slowly
    GtkHost host(process_env());
    App app;
    app.invoke_key = std::string(64, 'f');
    app.local_files = [this](std::string_view path) {
      auto found = local_pages.find(std::string(path));
      if (found == local_pages.end()) return LocalResponse{404, "text/plain", "", std::nullopt};
      return LocalResponse{200, "text/html; charset=utf-8", found->second, std::nullopt};
    };
    app.command_handler = [this, &host](const InvokeRequest& posted, Responder responder) {
      // The arguments are read as the program's gate reads them once a call is admitted.
      InvokeRequest request = posted;
      read_unread_args(request);
      calls.push_back(request);
      if (on_call) on_call(host, request);
      responder.resolve(nullptr);
      if (request.command == "done") host.exit(0);
    };
    ASSERT_TRUE(host.build(std::move(app)).ok());
    int code = host.run([&](Host& h, RunEvent event) {
      if (event != RunEvent::Ready) return;
      WindowSpec spec{"main", "Kelvo", {800, 600}, {200, 200}, true, true, false, background};
      Result<std::shared_ptr<Window>> window = h.create_window(spec);
      ASSERT_TRUE(window.ok()) << window.error();
      build(host, **window);
      g_timeout_add_seconds(
          static_cast<guint>(seconds),
          [](gpointer data) {
            static_cast<GtkHost*>(data)->exit(3);
            return G_SOURCE_REMOVE;
          },
          &host);
    });
    EXPECT_EQ(code, 0) << "the pages did not finish in time";
  }
  std::vector<const InvokeRequest*> calls_of(const std::string& command) const {
    std::vector<const InvokeRequest*> found;
    for (const InvokeRequest& call : calls)
      if (call.command == command) found.push_back(&call);
    return found;
  }
  static WebviewSpec view(const std::string& label, WebviewUrl url) {
    WebviewSpec spec;
    spec.label = label;
    spec.url = std::move(url);
    spec.bounds = {0, 0, 800, 600};
    return spec;
  }
  std::map<std::string, std::string> local_pages;
  std::vector<InvokeRequest> calls;
  std::function<void(GtkHost& host, const InvokeRequest& request)> on_call;
  std::string background;
};

// Hostile messages: deep, long, keyless or with a lone surrogate; the host stays up and answers each one
// that carries the run's key with the reason; one without it is not read at all.
TEST_F(Desk, HostileBridgeMessagesAreBoundedAndAnswered) {
  local_pages["/hostile.html"] = R"(<!doctype html><script>
const post = (m) => window.webkit.messageHandlers.kelvoBridge.postMessage(m).catch((e) => String(e));
(async () => {
  const answers = {};
  answers.deep = await __kelvoInvoke("deep", JSON.parse("[".repeat(100) + "]".repeat(100))).catch(String);
  answers.raw = await post("[".repeat(50000) + "]".repeat(50000));
  answers.keyless = await post(JSON.stringify({ key: "x", command: "keyless" }));
  answers.large = await __kelvoInvoke("large", { text: "x".repeat(33 * 1024 * 1024) }).catch(String);
  await __kelvoInvoke("title", { t: "Ay \ud83d" });
  await __kelvoInvoke("done", answers);
})();
</script>)";
  run([](GtkHost&, Window& window) {
    ASSERT_TRUE(window.add_webview(view("crm", WebviewUrl::local("hostile.html"))).ok());
  });
  const std::string key(64, 'f');
  std::map<std::string, const InvokeRequest*> by_error;
  for (const InvokeRequest& call : calls)
    if (call.message_error) by_error[*call.message_error + (call.invoke_key == key ? " keyed" : "")] = &call;
  EXPECT_TRUE(by_error.count(std::string(kBridgeMessageTooDeep) + " keyed"));
  EXPECT_TRUE(by_error.count(std::string(kBridgeMessageTooLarge) + " keyed"));
  ASSERT_EQ(calls_of("title").size(), 1u);
  EXPECT_EQ(calls_of("title")[0]->args["t"], "Ay \xEF\xBF\xBD");
  // The raw and the keyless one reach the gate unread, with the key they start with (the gate drops them).
  std::vector<std::string> unread;
  for (const InvokeRequest& call : calls)
    if (call.invoke_key != key) {
      EXPECT_FALSE(call.message_error) << *call.message_error;
      EXPECT_EQ(call.command, "");
      unread.push_back(call.invoke_key);
    }
  EXPECT_EQ(unread, (std::vector<std::string>{"", "x"}));
  ASSERT_EQ(calls_of("done").size(), 1u);
  EXPECT_EQ(calls_of("done")[0]->page_url, "kelvo://localhost/hostile.html");
  EXPECT_EQ(calls_of("done")[0]->document_url, "kelvo://localhost/hostile.html");
}

// A page that sends itself elsewhere keeps calling while the next page loads: its calls carry its own
// committed address, never the one the view is on its way to.
TEST_F(Desk, CallsCarryTheCommittedPageNotTheOneLoading) {
  PageServer server(
      {{"/a", R"(<!doctype html><script>
let answered = 0;
setInterval(() => __kelvoInvoke("tick", { doc: "a" }).then(() => {
  if (++answered === 120) location.href = location.href.replace("127.0.0.1", "localhost").replace("/a", "/slow");
}), 2);
</script>)"},
       {"/slow", R"(<!doctype html><script>__kelvoInvoke("done", { doc: "slow" });</script>)"}});
  run([&server](GtkHost&, Window& window) {
    ASSERT_TRUE(window.add_webview(view("crm", WebviewUrl::web(server.url("127.0.0.1", "/a")))).ok());
  });
  std::size_t ticks = 0;
  for (const InvokeRequest* call : calls_of("tick")) {
    ++ticks;
    EXPECT_EQ(call->page_url, server.url("127.0.0.1", "/a"));
  }
  EXPECT_GT(ticks, 100u);
  ASSERT_EQ(calls_of("done").size(), 1u);
  EXPECT_EQ(calls_of("done")[0]->page_url, server.url("localhost", "/slow"));
}

// The clipboard follows the committed page; a view that keeps its page refuses to leave it, in every frame,
// before anything is asked of the network.
TEST_F(Desk, ClipboardFollowsTheCommittedPageAndAKeptPageStays) {
  PageServer server(
      {{"/crm",
        R"(<!doctype html><script>__kelvoInvoke("crm", {}).then(() => { location.href = location.href.replace("127.0.0.1", "localhost").replace("/crm", "/other"); });</script>)"},
       {"/other", R"(<!doctype html><script>__kelvoInvoke("other", {});</script>)"}});
  local_pages["/bar.html"] = R"(<!doctype html><iframe id="f"></iframe><script>
setTimeout(() => { document.getElementById("f").src = ")" +
                             server.url("127.0.0.1", "/framed") + R"("; }, 50);
setTimeout(() => { location.href = ")" +
                             server.url("127.0.0.1", "/away") + R"("; }, 100);
setTimeout(() => { __kelvoInvoke("bar_done", { href: location.href }); }, 2500);
</script>)";
  std::map<std::string, bool> clipboard;
  bool bar_done = false;
  // The run ends once the bar has waited out its navigations and the tab has reached its second page,
  // whichever comes last (a loaded machine may load the tab's pages after the bar's wait).
  on_call = [&clipboard, &bar_done](GtkHost& host, const InvokeRequest& request) {
    if (request.command == "bar_done") {
      bar_done = true;
    } else if (request.webview_label == "crm") {
      WebKitSettings* settings = webkit_web_view_get_settings(host.find_webview("crm")->view());
      clipboard[request.command] = webkit_settings_get_javascript_can_access_clipboard(settings);
    }
    if (bar_done && clipboard.count("other")) host.exit(0);
  };
  run([&](GtkHost&, Window& window) {
    WebviewSpec tab = view("crm", WebviewUrl::web(server.url("127.0.0.1", "/crm")));
    tab.clipboard_access = true;
    tab.clipboard_pages = [](const std::string& url) {
      return url.find("//127.0.0.1:") != std::string::npos;
    };
    ASSERT_TRUE(window.add_webview(std::move(tab)).ok());
    WebviewSpec bar = view("bar", WebviewUrl::local("bar.html"));
    bar.keep_page = true;
    ASSERT_TRUE(window.add_webview(std::move(bar)).ok());
  });
  // The engine's own clipboard setting stays off: each read is asked for and decided by its document.
  EXPECT_EQ(clipboard, (std::map<std::string, bool>{{"crm", false}, {"other", false}}));
  for (const std::string& path : server.asked()) {
    EXPECT_NE(path, "/away");
    EXPECT_NE(path, "/framed");
  }
  ASSERT_EQ(calls_of("bar_done").size(), 1u);
  EXPECT_EQ(calls_of("bar_done")[0]->page_url, "kelvo://localhost/bar.html");
}

// In a view of the shell's world, the page's own world and its frames have neither the bridge's handler nor
// the invoke function, and what the page does to its prototypes and globals before any of its scripts
// runs does not reach the bridge; the shell's scripts call with the document's real address.
TEST_F(Desk, TheShellWorldKeepsTheBridgeFromThePageAndItsFrames) {
  PageServer server(std::map<std::string, std::string>{{"/frame", R"(<!doctype html><script>
parent.postMessage(typeof (window.webkit && window.webkit.messageHandlers &&
                            window.webkit.messageHandlers.kelvoBridge), "*");
</script>)"}});
  server.add("/top", "<!doctype html><iframe src=\"" + server.url("localhost", "/frame") + "\"></iframe>");
  run([&server](GtkHost&, Window& window) {
    WebviewSpec tab = view("crm", WebviewUrl::web(server.url("127.0.0.1", "/top")));
    tab.shell_world = true;
    tab.page_scripts = {R"(
window.__touched = 0;
Object.prototype.toJSON = function () { window.__touched++; return this; };
JSON.stringify = function () { window.__touched++; return "{}"; };
Object.defineProperty = function () { window.__touched++; };
Promise.prototype.then = function () { window.__touched++; };
const seen = {};
function tell() {
  if (seen.frame === undefined || !seen.called) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoBridge;
  window.dispatchEvent(new CustomEvent("seen", { detail: {
      main: typeof handler + " " + typeof window.__kelvoInvoke, frame: seen.frame, touched: window.__touched } }));
}
window.addEventListener("message", (e) => { seen.frame = String(e.data); tell(); });
window.addEventListener("shell-called", () => { seen.called = true; tell(); });
)"};
    tab.init_scripts = {R"(
__kelvoInvoke("first", { a: 1 }).then(() => window.dispatchEvent(new CustomEvent("shell-called")));
window.addEventListener("seen", (e) => __kelvoInvoke("done", e.detail));
)"};
    ASSERT_TRUE(window.add_webview(std::move(tab)).ok());
  });
  ASSERT_EQ(calls_of("first").size(), 1u);
  EXPECT_EQ(calls_of("first")[0]->args, Json::parse(R"({"a":1})"));
  EXPECT_EQ(calls_of("first")[0]->document_url, server.url("127.0.0.1", "/top"));
  ASSERT_EQ(calls_of("done").size(), 1u);
  EXPECT_EQ(calls_of("done")[0]->args,
            Json::parse(R"({"main":"undefined undefined","frame":"undefined","touched":0})"));
}

// A script's clipboard read in such a view is put to the permission handlers only while the shell's world
// has said its document reads, once; any other read is refused by the host without asking. The engine may
// hand the host a read before a message the page posted ahead of it (the read is then refused, which the
// page script's reads live with); here each read waits until the host has had the announcement.
TEST_F(Desk, ClipboardReadsAreAskedForOnlyWhileTheShellWorldSaysItsDocumentReads) {
  PageServer server(std::map<std::string, std::string>{{"/crm", "<!doctype html><p>CRM</p>"}});
  std::vector<std::optional<std::string>> asked;
  // Each read in an evaluation of its own: the engine keeps a refusal or a grant for the rest of one. The
  // second is announced first: the announcement, then a call the host hears after it, then the read.
  const bool announced[] = {false, true, false};
  std::size_t step = 0;
  on_call = [&announced, &step](GtkHost& host, const InvokeRequest& request) {
    const char* read =
        "window.dispatchEvent(new CustomEvent('result', { detail: document.execCommand('paste') }))";
    if (request.command == "announced") {
      (void)host.find_webview("crm")->eval(read);
      return;
    }
    if (request.command != "loaded" && request.command != "read") return;
    if (step == std::size(announced)) {
      (void)host.find_webview("crm")->eval("window.dispatchEvent(new CustomEvent('finish'))");
      return;
    }
    (void)host.find_webview("crm")->eval(
        announced[step++] ? "window.dispatchEvent(new CustomEvent('reading'))" : read);
  };
  run([&server, &asked](GtkHost&, Window& window) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "kopyalanan", -1);
    WebviewSpec tab = view("crm", WebviewUrl::web(server.url("127.0.0.1", "/crm")));
    tab.shell_world = true;
    tab.clipboard_access = true;
    tab.clipboard_pages = [](const std::string& url) {
      return url.find("//127.0.0.1:") != std::string::npos;
    };
    tab.on_permission = [&asked](const PermissionRequest& request) {
      if (request.kind == PermissionKind::ClipboardRead) asked.push_back(request.document_url);
      return PermissionDecision::Grant;
    };
    tab.init_scripts = {R"(
window.addEventListener("reading", () => {
  window.webkit.messageHandlers.kelvoClipboard.postMessage("begin " + location.href);
  __kelvoInvoke("announced", {});
});
window.addEventListener("result", (e) => __kelvoInvoke("read", { pasted: e.detail }));
window.addEventListener("finish", () => __kelvoInvoke("done", {}));
__kelvoInvoke("loaded", {});
)"};
    ASSERT_TRUE(window.add_webview(std::move(tab)).ok());
  });
  std::vector<Json> pasted;
  for (const InvokeRequest* call : calls_of("read")) pasted.push_back(call->args["pasted"]);
  EXPECT_EQ(pasted, (std::vector<Json>{Json(false), Json(true), Json(false)}));
  EXPECT_EQ(asked, (std::vector<std::optional<std::string>>{server.url("127.0.0.1", "/crm")}));
}

// The window has its start colour from the first paint, before any view draws.
// A view given new bounds while it is hidden (a tab behind the active one when the window is resized)
// has them once it is shown again: its page sees the new width.
TEST_F(Desk, AViewResizedWhileHiddenHasItsNewSizeWhenShown) {
  PageServer server(std::map<std::string, std::string>{{"/a", R"(<!doctype html><script>
__kelvoInvoke("ready", { w: innerWidth });
addEventListener("resize", () => {
  __kelvoInvoke("size", { w: innerWidth });
  if (innerWidth === 500) __kelvoInvoke("done", {});
});
</script>)"}});
  struct Steps {
    GtkHost* host;
    int step = 0;
  } steps;
  on_call = [&steps](GtkHost& host, const InvokeRequest& request) {
    if (request.command != "ready") return;
    steps.host = &host;
    ASSERT_TRUE(host.webview("a")->hide().ok());
    // Each step on a later turn of the loop, as a resize and a change of tab come apart.
    g_timeout_add(
        300,
        [](gpointer data) -> gboolean {
          auto* at = static_cast<Steps*>(data);
          std::shared_ptr<Webview> a = at->host->webview("a");
          if (at->step++ == 0) {
            EXPECT_TRUE(a->set_bounds({0, 0, 500, 400}).ok());
            return G_SOURCE_CONTINUE;
          }
          EXPECT_TRUE(a->show().ok());
          return G_SOURCE_REMOVE;
        },
        &steps);
  };
  run(
      [&server](GtkHost&, Window& window) {
        ASSERT_TRUE(window.add_webview(view("a", WebviewUrl::web(server.url("127.0.0.1", "/a")))).ok());
      },
      60);
  ASSERT_EQ(calls_of("done").size(), 1u);
}

TEST_F(Desk, WindowHasItsBackgroundBeforeAnyViewDraws) {
  background = "#204060";
  guint32 pixel = 0;
  run([&pixel](GtkHost& host, Window& window) {
    ASSERT_TRUE(window.show().ok());
    auto* ours = dynamic_cast<GtkHostWindow*>(&window);
    ASSERT_NE(ours, nullptr);
    GtkWidget* widget = ours->widget();
    g_timeout_add(
        500, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    struct Probe {
      GtkHost* host;
      GtkWidget* widget;
      guint32* pixel;
    };
    g_timeout_add(
        1000,
        [](gpointer data) {
          auto* probe = static_cast<Probe*>(data);
          GdkWindow* gdk = gtk_widget_get_window(probe->widget);
          g_autoptr(GdkPixbuf) shot = gdk ? gdk_pixbuf_get_from_window(gdk, 100, 100, 1, 1) : nullptr;
          if (shot) {
            const guchar* rgb = gdk_pixbuf_get_pixels(shot);
            *probe->pixel = (guint32(rgb[0]) << 16) | (guint32(rgb[1]) << 8) | rgb[2];
          }
          probe->host->exit(0);
          delete probe;
          return G_SOURCE_REMOVE;
        },
        new Probe{&host, widget, &pixel});
  });
  EXPECT_EQ(pixel, 0x204060u);
}

}  // namespace
}  // namespace kelvo::platform::gtk
