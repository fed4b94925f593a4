// The whole program started on the headless host: set-up in both modes, the offline start, the tray start,
// the settings files, the heartbeat, close to the tray and the page-command path.
#include <gtest/gtest.h>

#include <fstream>

#include "appconfig/deployment.h"
#include "foundation/url.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;
using platform::headless::HeadlessOptions;

namespace {

// Both the parse result and its host are dereferenced unchecked, so the address must parse and
// have a host.
std::string host_of(const char* address) {
  return std::string(*parse_url(address).url->host());
}
// The fake network is made to answer for these hosts, and they appear in the expected lines.
const std::string kPublicHost = host_of(deployment::kPublicCrmUrl);
const std::string kTestHost = host_of(deployment::kTestCrmUrl);

// Parent folders are created first. Binary mode writes the bytes exactly as given, which the 1 MiB
// size cases rely on.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of `lines` that are in `wanted`, in the order they were logged.
std::vector<std::string> seen_in_order(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& wanted) {
  // Duplicates are kept, so comparing the result with wanted also checks that each wanted line was
  // logged exactly once, in order.
  std::vector<std::string> seen;
  for (const std::string& line : lines)
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) seen.push_back(line);
  return seen;
}

// The exact eval op of the tabs push with only the CRM tab active. The "&&" makes the eval do
// nothing while the bar page has not yet defined __kelvoApply.
const std::string kSingleCrmTabs =
    "webview.eval bar window.__kelvoApply && window.__kelvoApply(\"tabs\", "
    "{\"tabs\":[{\"id\":\"crm\",\"title\":\"Kelvo\",\"closable\":false,\"icon\":null,\"color\":null,"
    "\"unread\":0,\"site\":null,\"address\":null}],"
    "\"active\":\"crm\"})";

// The lines that start with one of `watched`, in the order they were logged, begin with `expected`.
void expect_lines_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& watched,
                           const std::vector<std::string>& expected) {
  // A line matching two watched prefixes is collected twice. The ASSERT returns from this helper
  // only, and the test goes on.
  std::vector<std::string> seen;
  for (const std::string& line : lines)
    for (const std::string& start : watched)
      if (line.starts_with(start)) seen.push_back(line);
  ASSERT_EQ(seen.size(), expected.size()) << ::testing::PrintToString(seen);
  for (std::size_t i = 0; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i].starts_with(expected[i])) << seen[i] << " is not " << expected[i];
}

}  // namespace

// make_reachable lets port 443 on the public host accept a connection, so the CRM tab opens at its
// real address.
TEST(Startup, NormalStartWithTheCrmReachable) {
  AppRun run({"kelvo-desktop"});
  run.make_reachable(kPublicHost, 443);
  run.start();
  const std::string crm = deployment::kPublicCrmUrl;

  const std::vector<std::string> expected_log = {
      "INFO Kelvo Desktop başlıyor url=" + crm + " test=false",
      "DEBUG başlangıç teması source=Fallback scheme=Dark",
      "DEBUG AppUserModelID ayarlandı app_id=\"com.marelbrook.kelvo.desktop\"",
      "DEBUG sekme açıldı id=\"crm\" kind=Main",
      "DEBUG yerleşim uygulandı width=1280.0 body_height=784.0",
      "INFO pencere gösteriliyor",
      "INFO kurulum tamamlandı",
  };
  // Only the listed lines are compared, so other log lines may fall between them.
  EXPECT_EQ(seen_in_order(run.log.lines(), expected_log), expected_log);

  // The window is created hidden and shown twice: by the window-state restore, then again near the
  // end of set-up.
  EXPECT_EQ(
      only(run.ops(), {"component.", "process.", "window.", "webview.create", "window-state"}),
      (std::vector<std::string>{
          "component.initialize single-instance identifier=com.marelbrook.kelvo.desktop",
          "component.initialize updater",
          "component.initialize window-state identifier=com.marelbrook.kelvo.desktop file=.window-state.json",
          "component.initialize autostart args=--tepside-basla",
          "process.app_id com.marelbrook.kelvo.desktop",
          "process.notifications_allowed https://" + kPublicHost,
          "window.create main title=\"Kelvo\" inner=1280x820 min=900x600 resizable=true visible=false "
          "decorations=false background=#101010",
          // First run: no saved window state, so the restore shows the window.
          "window.show main",
          "window.focus main",
          "webview.create bar url=local:bar.html bounds=0,0 1280x36 focus=false data_dir=- scripts=0 "
          "host_drop=true clipboard=false guard=false keep_page=true background=#101010",
          "webview.create crm url=" + crm +
              " bounds=0,36 1280x784 focus=true data_dir=- scripts=1 host_drop=false clipboard=true "
              "guard=true shell_world=true page_scripts=1 background=#101010 page_background=#ffffff",
          "window.show main",
      }));
  // The CRM tab: hooks, shown and focused, the bar told; then the first layout.
  EXPECT_EQ(only(run.ops(), {"webview.show", "webview.focus", "webview.hide", "webview.eval",
                             "webview.bounds", "engine."}),
            (std::vector<std::string>{"engine.permission_handler crm", "engine.notification_handler crm",
                                      "engine.new_window_handler crm", "webview.show crm",
                                      "webview.focus crm", kSingleCrmTabs, "webview.bounds bar 0,0 1280x36",
                                      "webview.bounds crm 0,36 1280x784"}));
  // No token in the credential store: the token file is looked for.
  EXPECT_EQ(run.files_read(),
            (std::vector<std::string>{(run.roaming() / ".window-state.json").string(),
                                      (run.roaming() / "theme-cache.json").string(),
                                      (run.roaming() / "token-crm_kelvo_invalid.json").string(),
                                      (run.roaming() / "tab-colors.json").string()}));
  // The single resolved address accepts, so only one connect is tried.
  EXPECT_EQ(run.host->fake_network()->calls(),
            (std::vector<std::string>{"resolve " + kPublicHost + ":443", "connect 127.0.0.1:443 4000ms"}));
  // The page script went in with its placeholders filled.
  auto crm_state = run.host->webview_state("crm");
  ASSERT_TRUE(crm_state);
  // No "__KELVO_" placeholder is left in the first init script.
  EXPECT_EQ(crm_state->init_scripts.at(0).find("__KELVO_"), std::string::npos);
  // Exit hooks run in the order the components were initialized.
  EXPECT_EQ(run.stop(), 0);
  EXPECT_EQ(only(run.ops(), {"component.exit"}),
            (std::vector<std::string>{"component.exit single-instance", "component.exit updater",
                                      "component.exit window-state", "component.exit autostart"}));
}

// Test mode has no single-instance component, and its webview data lives in its own folder under
// the local folder. Chat and mail addresses are resolved against the test CRM address.
TEST(Startup, TestModeOpensChatMailAndCrmWithSeparateFolders) {
  AppRun run({"kelvo-desktop", "--test"});
  run.make_reachable(kTestHost, 443);
  run.start();
  const Url test_crm = *parse_url(deployment::kTestCrmUrl).url;
  const std::string chat = parse_url("/chat", &test_crm).url->href();
  const std::string mail = parse_url("/mail", &test_crm).url->href();
  const std::string data_dir = (run.local() / "test-webview").string();

  EXPECT_TRUE(run.log.contains("INFO Kelvo Desktop başlıyor url=" + test_crm.href() + " test=true"));
  EXPECT_TRUE(run.log.contains("INFO test sürümü: tepsi yok, ayarlar ve web verisi ayrı"));
  EXPECT_EQ(
      only(run.ops(), {"component.initialize", "window.create", "webview.create"}),
      (std::vector<std::string>{
          "component.initialize updater",
          "component.initialize window-state identifier=com.marelbrook.kelvo.desktop file=.window-state.json",
          "component.initialize autostart args=--tepside-basla",
          "window.create main title=\"Kelvo (Test)\" inner=1280x820 min=900x600 resizable=true visible=false "
          "decorations=false background=#101010",
          "webview.create bar url=local:bar.html bounds=0,0 1280x36 focus=false data_dir=" + data_dir +
              " scripts=0 host_drop=true clipboard=false guard=false keep_page=true background=#101010",
          "webview.create chat url=" + chat + " bounds=0,36 1280x784 focus=false data_dir=" + data_dir +
              " scripts=1 host_drop=false clipboard=true guard=true shell_world=true page_scripts=1 "
              "background=#101010 page_background=#ffffff",
          "webview.create mail url=" + mail + " bounds=0,36 1280x784 focus=false data_dir=" + data_dir +
              " scripts=1 host_drop=false clipboard=true guard=true shell_world=true page_scripts=1 "
              "background=#101010 page_background=#ffffff",
          "webview.create crm url=" + test_crm.href() +
              " bounds=0,36 1280x784 focus=true data_dir=" + data_dir +
              " scripts=1 host_drop=false clipboard=true guard=true shell_world=true page_scripts=1 "
              "background=#101010 page_background=#ffffff",
      }));
  // Only the CRM tab is shown; chat and mail are hidden as they are made, and again when the CRM tab wins.
  EXPECT_EQ(only(run.ops(), {"webview.show", "webview.hide"}),
            (std::vector<std::string>{"webview.hide chat", "webview.hide mail", "webview.show crm",
                                      "webview.hide chat", "webview.hide mail"}));
  // Test mode keeps its window state in the same file as a normal run.
  EXPECT_EQ(run.files_read(),
            (std::vector<std::string>{(run.roaming() / ".window-state.json").string(),
                                      (run.roaming() / "test" / "theme-cache.json").string(),
                                      (run.roaming() / "token-crm-test_kelvo_invalid.json").string(),
                                      (run.roaming() / "test" / "tab-colors.json").string()}));
  // The last push lists chat with its default colour and keeps crm active.
  const std::string last_push = run.ops("webview.eval bar").back();
  EXPECT_NE(last_push.find("{\"id\":\"chat\",\"title\":\"Sohbet\",\"closable\":false,\"icon\":\"chat\","
                           "\"color\":\"#10b981\",\"unread\":0,"),
            std::string::npos);
  EXPECT_NE(last_push.find("\"active\":\"crm\""), std::string::npos);

  // No close handler in test mode: the close request closes the window and ends the program.
  EXPECT_TRUE(run.host->request_close("main"));
  // request_close answered true: nothing prevented the close, and the loop then ends by itself.
  EXPECT_TRUE(run.host->wait_until([&] { return run.host->loop_ended(); }));
  EXPECT_EQ(run.stop(), 0);
}

// The resolving case adds two addresses but nothing accepts, so both are tried for 4 s each. The
// other case adds no host, so resolving fails and the DNS warning comes first.
TEST(Startup, OfflineStartShowsTheOfflinePageInEveryTab) {
  struct Case {
    const char* name;
    bool resolves;
    std::vector<std::string> warnings;
  };
  const std::string crm = deployment::kPublicCrmUrl;
  const Case cases[] = {
      {"name does not resolve",
       false,
       {"WARN DNS çözülemedi host=" + kPublicHost,
        "WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor url=" + crm}},
      {"no address accepts", true, {"WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor url=" + crm}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop"});
    // Adding a host without make_reachable makes it resolve while no connect is accepted.
    if (c.resolves) run.host->fake_network()->add_host(kPublicHost, {"127.0.0.1", "::1"});
    run.start();
    std::vector<std::string> warnings;
    for (const std::string& line : run.log.lines())
      if (line.starts_with("WARN")) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(run.host->webview_state("crm")->url, "local:offline.html");
    if (c.resolves) {
      EXPECT_EQ(run.host->fake_network()->calls(),
                (std::vector<std::string>{"resolve " + kPublicHost + ":443", "connect 127.0.0.1:443 4000ms",
                                          "connect ::1:443 4000ms"}));
    }
  }
}

// The check runs beside the steps before the tabs, but what it logs comes where a user reads it: after
// the bar's line, before the tabs are made from its answer.
TEST(Startup, TheReachabilityAnswerIsLoggedAfterTheBarAndBeforeTheTabs) {
  // Each case sets up the network differently, and the expected list gives the starts of the
  // watched lines in order.
  struct Case {
    const char* name;
    bool resolves, accepts;
    std::vector<std::string> expected;  // the starts of the lines, in order
  };
  const Case cases[] = {
      {"reachable",
       true,
       true,
       {"DEBUG bar görünümü oluşturuldu ms=", "DEBUG CRM erişilebilirliği denetlendi reachable=true ms=",
        "DEBUG sekme açıldı id=\"crm\""}},
      {"name does not resolve",
       false,
       false,
       {"DEBUG bar görünümü oluşturuldu ms=", "WARN DNS çözülemedi host=",
        "DEBUG CRM erişilebilirliği denetlendi reachable=false ms=", "WARN CRM'e ulaşılamadı",
        "DEBUG sekme açıldı id=\"crm\""}},
      {"no address accepts",
       true,
       false,
       {"DEBUG bar görünümü oluşturuldu ms=", "DEBUG CRM erişilebilirliği denetlendi reachable=false ms=",
        "WARN CRM'e ulaşılamadı", "DEBUG sekme açıldı id=\"crm\""}},
  };
  const std::vector<std::string> watched = {"DEBUG bar görünümü", "WARN DNS", "DEBUG CRM erişilebilirliği",
                                            "WARN CRM'e", "DEBUG sekme açıldı"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop"});
    // Neither branch taken leaves the host unknown, so resolving fails; resolves alone gives one
    // address that refuses.
    if (c.accepts)
      run.make_reachable(kPublicHost, 443);
    else if (c.resolves)
      run.host->fake_network()->add_host(kPublicHost, {"127.0.0.1"});
    run.start();
    expect_lines_in_order(run.log.lines(), watched, c.expected);
    EXPECT_EQ(run.host->webview_state("crm")->url,
              c.accepts ? std::string(deployment::kPublicCrmUrl) : std::string("local:offline.html"));
    EXPECT_EQ(run.stop(), 0);
  }
}

// The stored token is looked up beside the window's and the bar's creation, but its lines come where a
// user reads them, between the identity's and the bar's, and the token is there once set-up is done.
TEST(Startup, TheTokenLookupIsLoggedBetweenTheIdentityAndTheBar) {
  // Each case puts the token in a different place, or nowhere, and checks the log order and the
  // final token state.
  struct Case {
    const char* name;
    std::optional<std::string> entry, file;
    std::vector<std::string> expected;  // the starts of the lines, in order
    bool loaded;
  };
  // The same record is used for both the credential store entry and the file.
  const std::string stored = R"({"token":"abc","id":7})";
  const Case cases[] = {
      {"in the credential store",
       stored,
       std::nullopt,
       {"DEBUG AppUserModelID ayarlandı", "INFO kayıtlı token bulundu account=" + kPublicHost,
        "DEBUG bar görünümü oluşturuldu ms=", "DEBUG sekme açıldı id=\"crm\""},
       true},
      {"in the token file",
       std::nullopt,
       stored,
       {"DEBUG AppUserModelID ayarlandı", "WARN token anahtarlıktan değil dosyadan okundu",
        "INFO kayıtlı token bulundu account=" + kPublicHost,
        "DEBUG bar görünümü oluşturuldu ms=", "DEBUG sekme açıldı id=\"crm\""},
       true},
      {"nowhere",
       std::nullopt,
       std::nullopt,
       {"DEBUG AppUserModelID ayarlandı", "INFO kayıtlı token yok; giriş bekleniyor account=" + kPublicHost,
        "DEBUG bar görünümü oluşturuldu ms=", "DEBUG sekme açıldı id=\"crm\""},
       false},
  };
  const std::vector<std::string> watched = {"DEBUG AppUserModelID", "WARN token", "INFO kayıtlı token",
                                            "DEBUG bar görünümü", "DEBUG sekme açıldı"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop"});
    run.make_reachable(kPublicHost, 443);
    // The entry is stored under the program's identifier with the public host as its account.
    if (c.entry) run.host->fake_credentials()->put(kIdentifier, kPublicHost, *c.entry);
    if (c.file) {
      // As the program writes it: for its owner only.
      write_file(run.roaming() / "token-crm_kelvo_invalid.json", *c.file);
      // Mode 0600 gives the owner read and write only.
      std::filesystem::permissions(run.roaming() / "token-crm_kelvo_invalid.json",
                                   std::filesystem::perms(0600));
    }
    run.start();
    expect_lines_in_order(run.log.lines(), watched, c.expected);
    auto state = get_app_state(*run.host);
    ASSERT_TRUE(state);
    // After set-up the token is loaded exactly when the case found one, and the token state
    // follows it.
    EXPECT_EQ(state->token.lock()->has_value(), c.loaded);
    EXPECT_EQ(*state->token_state.lock(), c.loaded ? TokenState::Ready : TokenState::Missing);
    EXPECT_EQ(run.stop(), 0);
  }
}

// The logged address loses its user info, query and fragment but keeps its port. Nothing is made
// reachable, so all three test-mode tabs open the offline page. The resolve still uses the
// explicit port 8443.
TEST(Startup, TheRedactedAddressIsLoggedAndTestModeOfflineCoversChatAndMail) {
  AppRun run({"kelvo-desktop", "--test", "--url", "https://user:pw@crm.example.invalid:8443/app?token=x#f"});
  run.start();
  EXPECT_TRUE(run.log.contains(
      "WARN CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor url=https://crm.example.invalid:8443/app"));
  for (const char* tab : {"chat", "mail", "crm"})
    EXPECT_EQ(run.host->webview_state(tab)->url, "local:offline.html");
  EXPECT_EQ(run.host->fake_network()->calls().at(0), "resolve crm.example.invalid:8443");
}

// Each case is copied out of a braced list. "pencere gösteriliyor" is never logged in a tray
// start, even in cases where the window ends up visible. Without a saved state the first-run
// restore shows the window.
TEST(Startup, StartedInTheTrayTheWindowStaysHiddenUnlessTheSavedStateShowsIt) {
  struct Case {
    std::optional<bool> saved_visible;
    bool shown;
  };
  for (const Case c : {Case{false, false}, Case{true, true}, Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.saved_visible ? (*c.saved_visible ? "saved visible" : "saved hidden") : "no saved state");
    AppRun run({"kelvo-desktop", "--tepside-basla"});
    if (c.saved_visible) run.write_window_state(*c.saved_visible);
    run.start();
    EXPECT_FALSE(run.log.contains("INFO pencere gösteriliyor"));
    EXPECT_TRUE(run.log.contains("INFO otomatik başlatma: pencere açılmadan tepside kalınıyor"));
    EXPECT_TRUE(run.log.contains("INFO kurulum tamamlandı"));
    EXPECT_EQ(run.host->window_state("main")->visible, c.shown);
  }
}

// Test mode keeps both files under "test". No CRM host is made reachable, so offline warnings are
// logged too, but only warnings naming one of the two files are compared.
TEST(Startup, SettingsFilesChooseTheStartThemeAndTabColours) {
  struct Case {
    const char* name;
    std::optional<std::string> theme_cache;
    std::optional<std::string> tab_colors;
    std::string theme_line;
    // The warn lines about the two files, each up to its reason ("<file>" stands for the file's path).
    std::vector<std::string> warnings;
    std::string chat_color;
    bool folders_in_place = false;  // both file names are folders: unreadable, not missing
  };
  const std::string light =
      R"({"source":"crm","scheme":"light","bg":"#ffffff","panel":"#ffffff","border":"#94a3b8","text":"#0f172a",)"
      R"("text_muted":"#5b6478","accent":"#f59f0b","accent_text":"#111111","danger":"#ee5a5a","success":"#40d67c",)"
      R"("font_family":"x","font_size_px":13.0})";
  // Valid files padded with white space to a total size.
  const auto padded = [](std::string text, std::size_t size) {
    // resize pads with spaces to exactly size bytes: kLimit = 1 << 20 = 1048576 is still read,
    // while kLimit + 1 is refused as "larger than 1048576 bytes".
    text.resize(size, ' ');
    return text;
  };
  // Only the chat colour is checked. "#ABCDEF" comes back as "#abcdef", and "nope" in the other
  // case leaves chat's colour standing.
  const std::string colour = R"({"chat": "#ABCDEF"})";
  constexpr std::size_t kLimit = 1 << 20;
  const std::string unreadable = "WARN ayar dosyası okunamadı path=<file> error=";
  const Case cases[] = {
      {"no files",
       std::nullopt,
       std::nullopt,
       "DEBUG başlangıç teması source=Fallback scheme=Dark",
       {},
       "#10b981"},
      {"cached theme and a colour",
       light + "\n",
       R"({"chat": "#ABCDEF", "mail": "nope", "crm": "#000000"})",
       "DEBUG başlangıç teması source=Crm scheme=Light",
       {},
       "#abcdef"},
      {"cache with text after it, colours not UTF-8",
       light + " x",
       "{\"chat\": \"#ABCDEF\xff\"}",
       "DEBUG başlangıç teması source=Fallback scheme=Dark",
       {"WARN tema önbelleği okunamadı, varsayılan tema kullanılıyor path=<file> error=not a theme record",
        "WARN ayar dosyası okunamadı path=<file> error=not UTF-8 text"},
       "#10b981"},
      {"colour file with a number",
       std::nullopt,
       R"({"chat": 5})",
       "DEBUG başlangıç teması source=Fallback scheme=Dark",
       {"WARN sekme renkleri okunamadı, varsayılanlar kullanılıyor path=<file> error=invalid type: number"},
       "#10b981"},
      {"unreadable files",
       std::nullopt,
       std::nullopt,
       "DEBUG başlangıç teması source=Fallback scheme=Dark",
       {unreadable + "not a regular file", unreadable + "not a regular file"},
       "#10b981",
       true},
      {"files of 1 MiB",
       padded(light, kLimit),
       padded(colour, kLimit),
       "DEBUG başlangıç teması source=Crm scheme=Light",
       {},
       "#abcdef"},
      // A settings file beyond 1 MiB is not read: defaults, with the reason.
      {"files beyond 1 MiB",
       padded(light, kLimit + 1),
       padded(colour, kLimit + 1),
       "DEBUG başlangıç teması source=Fallback scheme=Dark",
       {unreadable + "larger than 1048576 bytes", unreadable + "larger than 1048576 bytes"},
       "#10b981"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run({"kelvo-desktop", "--test"});
    const std::filesystem::path theme_file = run.roaming() / "test" / "theme-cache.json";
    const std::filesystem::path colour_file = run.roaming() / "test" / "tab-colors.json";
    if (c.theme_cache) write_file(theme_file, *c.theme_cache);
    if (c.tab_colors) write_file(colour_file, *c.tab_colors);
    // Directories at both file paths make the files exist but unreadable, which gives "not a
    // regular file" rather than the missing-file path.
    if (c.folders_in_place) {
      std::filesystem::create_directories(theme_file);
      std::filesystem::create_directories(colour_file);
    }
    run.start();
    EXPECT_TRUE(run.log.contains(c.theme_line));
    std::vector<std::string> warned;
    for (std::string line : run.log.lines()) {
      if (!line.starts_with("WARN ")) continue;
      for (const auto& file : {theme_file.string(), colour_file.string()})
        if (std::size_t at = line.find("path=" + file + " "); at != std::string::npos)
          line.replace(at + 5, file.size(), "<file>");
      if (line.find("path=<file> ") != std::string::npos) warned.push_back(line);
    }
    ASSERT_EQ(warned.size(), c.warnings.size());
    for (std::size_t i = 0; i < warned.size(); ++i)
      EXPECT_TRUE(warned[i].starts_with(c.warnings[i])) << warned[i];
    // The last bar push carries the chat colour the colour file yielded, or the default "#10b981".
    EXPECT_NE(run.ops("webview.eval bar").back().find("\"icon\":\"chat\",\"color\":\"" + c.chat_color + "\""),
              std::string::npos);
  }
}

// A save cut short leaves "<file>.tmp-<number>" beside its file. The start removes those of its own
// folders that no save has written to for ten minutes, and nothing else.
TEST(Startup, TemporaryFilesOfInterruptedSavesAreRemovedFromTheProgramsFolders) {
  // The stale files get a write time an hour back, well past the ten minutes. The kept list covers
  // a fresh file, a suffix that is not all digits, an empty suffix, a name with nothing before
  // ".tmp-", another extension, a subfolder and a folder outside the settings folders.
  AppRun run({"kelvo-desktop", "--test"});
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  const auto made = [&](const std::filesystem::path& path, bool stale) {
    write_file(path, "{\"half\":");
    if (stale) std::filesystem::last_write_time(path, hour_ago);
    return path;
  };
  const std::filesystem::path base = run.roaming(), test = run.roaming() / "test";
  const std::vector<std::filesystem::path> removed{
      made(base / ".window-state.json.tmp-2147483647", true),
      made(base / "token-crm-test_kelvo_invalid.json.tmp-7", true),
      made(test / "theme-cache.json.tmp-12345", true),
  };
  const std::vector<std::filesystem::path> kept{
      made(test / "tab-colors.json.tmp-99", false),  // a save that may still be running
      made(base / "theme-cache.json.tmp-12a", true),
      made(base / "theme-cache.json.tmp-", true),
      made(base / ".tmp-5", true),
      made(base / "theme-cache.json.bak", true),
      made(base / "sub" / "theme-cache.json.tmp-5", true),  // below the folder
      made(run.local() / "notes.json.tmp-5", true),         // not a settings folder
  };
  // A stale-looking name on a symlink: the link itself must survive, and so must its target,
  // kept[1].
  std::filesystem::create_symlink(kept[1], base / "link.json.tmp-6");
  run.start();
  for (const auto& path : removed) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(
        run.log.contains("INFO yarım kalmış bir kaydın geçici dosyası silindi path=" + path.string()));
  }
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::is_symlink(base / "link.json.tmp-6"));
  EXPECT_EQ(run.stop(), 0);
}

// KELVO_DIAG only needs to be present, even empty. Waiting for two sleepers before each advance
// makes sure the heartbeat is asleep when the clock moves. Four advances of 2 s reach 8 s, still
// under the update thread's 20 s, so that thread keeps sleeping throughout.
TEST(Startup, DiagnosticHeartbeatTicksEveryTwoSecondsOfTheInjectedClock) {
  AppRun run({"kelvo-desktop"}, {{"KELVO_DIAG", ""}});
  run.start();
  auto& clock = *run.host->fake_clock();
  // Two sleepers: the heartbeat and the update thread, which waits 20 s for its first check.
  for (int beat = 1; beat <= 3; ++beat) {
    ASSERT_TRUE(run.host->wait_until([&] { return clock.sleepers() == 2; }));
    // The sleep comes before the post, so a beat is never logged before its 2 seconds pass.
    EXPECT_FALSE(run.log.contains("INFO ana iş parçacığı canlı beat=" + std::to_string(beat)));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(run.wait_log("INFO ana iş parçacığı canlı beat=" + std::to_string(beat)));
  }
  // After stop the heartbeat is still sleeping. Its next wake posts into an ended loop, which is
  // refused and logs beat 4.
  run.stop();
  // Once the loop has ended the next post fails and the thread says so.
  ASSERT_TRUE(run.host->wait_until([&] { return clock.sleepers() == 2; }));
  clock.advance(std::chrono::seconds(2));
  EXPECT_TRUE(run.wait_log("WARN kalp atışı gönderilemedi beat=4"));
}

TEST(Startup, WithoutKelvoDiagThereIsNoHeartbeat) {
  AppRun run({"kelvo-desktop"});
  run.start();
  // A closure posted now runs after set-up has returned, so every thread it starts has been started.
  ASSERT_TRUE(run.host->wait_idle());
  // Exactly two threads, with no heartbeat among them.
  EXPECT_EQ(run.host->counted_threads()->started().size(), 2u);  // the layout and update threads
  // The update thread's first wait, once that thread has reached it; no heartbeat sleeps beside it.
  EXPECT_TRUE(run.host->wait_until([&] { return run.host->fake_clock()->sleepers() == 1; }));
  EXPECT_TRUE(run.host->wait_idle());
  // Still one sleeper after the loop goes idle again, so no heartbeat started late.
  EXPECT_EQ(run.host->fake_clock()->sleepers(), 1);
}

TEST(Startup, CloseHidesToTheTrayUntilTheQuitFlagIsSet) {
  AppRun run({"kelvo-desktop"});
  run.start();
  // false: the handler prevented the close and hid the window, since the tray icon is shown in a
  // normal run.
  EXPECT_FALSE(run.host->request_close("main"));
  EXPECT_TRUE(run.log.contains("DEBUG pencere tepsiye çekildi"));
  EXPECT_FALSE(run.host->window_state("main")->visible);
  get_app_state(*run.host)->quitting.store(true);
  // With the quit flag set the handler lets the close through, and the loop ends.
  EXPECT_TRUE(run.host->request_close("main"));
  EXPECT_TRUE(run.host->wait_until([&] { return run.host->loop_ended(); }));
  EXPECT_EQ(run.stop(), 0);
}

// Each case makes one host operation fail. Set-up then stops with exit code 1 and prints its text,
// and no exit hook runs.
TEST(Startup, AWindowSystemFailureEndsSetUpWithItsText) {
  struct Case {
    const char* failing;
    const char* error;
  };
  for (const Case c :
       {Case{"window.create", "window creation failed"},
        Case{"webview.create bar", "webview creation failed"},
        Case{"webview.create crm", "webview creation failed"}, Case{"window.show", "show failed"},
        Case{"window.scale_factor", "scale_factor failed"}}) {
    SCOPED_TRACE(c.failing);
    HeadlessOptions options;
    options.failing_operations = {c.failing};
    AppRun run({"kelvo-desktop"}, {}, options);
    ::testing::internal::CaptureStderr();
    // Stderr is captured before start so the fatal line written during set-up is caught.
    run.start();
    EXPECT_EQ(run.stop(), 1);
    const std::string fatal = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(fatal.find(std::string("kurulum başarısız: ") + c.error + "\n"), std::string::npos) << fatal;
    EXPECT_FALSE(run.log.contains("INFO kurulum tamamlandı"));
    EXPECT_TRUE(run.ops("component.exit").empty());
  }
}

TEST(Startup, APageCommandPassesTheAccessCheckThenReachesTheDispatcherSeam) {
  AppRun run({"kelvo-desktop"});
  run.start(app::StartupSeams{});  // nothing plugged in
  // The bar page's own origin passes the access check, so the refusal comes from the missing
  // dispatcher and not from the check.
  auto admitted = run.host->invoke("bar", "kelvo://localhost/bar.html", "bar_ready", Json::object());
  ASSERT_TRUE(run.host->wait_until([&] { return admitted->answered; }));
  EXPECT_FALSE(admitted->ok);
  EXPECT_EQ(admitted->value, Json(app::kNoDispatcherText));
  // A plugged-in dispatcher gets the call as the bridge delivered it.
  run.stop();
  // A second run, because seams are given only at start.
  AppRun plugged({"kelvo-desktop"});
  app::StartupSeams seams;
  std::string seen;
  // The dispatcher answers through the responder and returns true for the handled call.
  seams.dispatch = [&](platform::Host&, const platform::InvokeRequest& request,
                       platform::Responder responder) {
    seen = request.command + " from " + request.webview_label;
    responder.resolve(true);
    return true;
  };
  plugged.start(seams);
  auto answered =
      plugged.host->invoke("bar", "kelvo://localhost/bar.html", "win_is_maximized", Json::object());
  ASSERT_TRUE(plugged.host->wait_until([&] { return answered->answered; }));
  EXPECT_TRUE(answered->ok);
  EXPECT_EQ(seen, "win_is_maximized from bar");
}

TEST(Startup, ASecondStartIsLoggedAndBringsTheWindowForward) {
  AppRun run({"kelvo-desktop", "--tepside-basla"});
  run.write_window_state(false);
  run.start();
  // args counts every argument including the program path (3 here, 1 below). The logged address
  // drops user info, query and fragment.
  run.host->start_second_instance({"kelvo-desktop", "--url", "https://a:b@crm.example.invalid/x?q=1#f"},
                                  "/home");
  EXPECT_TRUE(
      run.log.contains("INFO ikinci kopya engellendi, mevcut pencere öne alınıyor args=3 "
                       "url=\"https://crm.example.invalid/x\""));
  run.host->start_second_instance({"kelvo-desktop"}, "/home");
  EXPECT_TRUE(run.log.contains("INFO ikinci kopya engellendi, mevcut pencere öne alınıyor args=1 url=\"-\""));
  // A message without "|" is all folder; invalid UTF-8 is read as U+FFFD and the address still parses.
  run.host->hand_over_message("/home/only");
  EXPECT_TRUE(run.log.contains("INFO ikinci kopya engellendi, mevcut pencere öne alınıyor args=0 url=\"-\""));
  // An explicit length of 50 keeps the final "\0" byte. The three arguments after the folder give
  // args=3, and the query is dropped from the logged address.
  run.host->hand_over_message(std::string("/h\xff|kelvo|--url=https://crm.example.invalid/a?\xff|x\0", 50));
  EXPECT_TRUE(
      run.log.contains("INFO ikinci kopya engellendi, mevcut pencere öne alınıyor args=3 "
                       "url=\"https://crm.example.invalid/a\""));
  // Another tag, and an empty message, are ignored.
  const std::size_t lines = run.log.lines().size();
  // A length of 7 cuts the message to "/h|kelv", so its tag differs and nothing is logged.
  run.host->hand_over_message("/h|kelvo", 7);
  run.host->hand_over_message("");
  EXPECT_EQ(run.log.lines().size(), lines);
  EXPECT_TRUE(run.host->window_state("main")->visible);
  // Each of the four handled starts (two second instances, two messages) unminimizes, shows and
  // focuses the window, so the window started hidden in the tray ends visible.
  EXPECT_EQ(only(run.ops(), {"window.unminimize", "window.show", "window.focus"}),
            (std::vector<std::string>{"window.unminimize main", "window.show main", "window.focus main",
                                      "window.unminimize main", "window.show main", "window.focus main",
                                      "window.unminimize main", "window.show main", "window.focus main",
                                      "window.unminimize main", "window.show main", "window.focus main"}));
}

TEST(Startup, ASecondStartsActivationTokenBringsTheWindowForwardAndIsNotCountedAsAnArgument) {
  AppRun run({"kelvo-desktop", "--tepside-basla"});
  run.write_window_state(false);
  run.start();
  run.host->start_second_instance({"kelvo-desktop", "--url=https://crm.example.invalid/",
                                   "--activation-token=t-1", "--startup-id=h-2_TIME9"},
                                  "/home");
  // The four arguments count as 2: the two token arguments are left out.
  EXPECT_TRUE(
      run.log.contains("INFO ikinci kopya engellendi, mevcut pencere öne alınıyor args=2 "
                       "url=\"https://crm.example.invalid/\""));
  // A token another program could have written past its bound is not handed on: the window comes
  // forward as without one.
  run.host->start_second_instance({"kelvo-desktop", "--activation-token=a b"}, "/home");
  // The second start's token contains a space and is not passed on, so only a plain focus follows
  // the first start's activation.
  EXPECT_EQ(
      only(run.ops(), {"window.activate", "window.focus"}),
      (std::vector<std::string>{"window.activate main wayland=t-1 x11=h-2_TIME9", "window.focus main"}));
}

// In a normal run the single-instance guard is released once and before any exit hook. Test mode
// has none, so only the window-state exit is counted there.
TEST(Startup, AQuitSignalEndsTheProgramThroughItsExitHooks) {
  struct Case {
    platform::QuitSignal signal;
    const char* name;
    std::vector<std::string> args;
  };
  for (const Case& c : {Case{platform::QuitSignal::Terminate, "SIGTERM", {"kelvo-desktop"}},
                        Case{platform::QuitSignal::Interrupt, "SIGINT", {"kelvo-desktop", "--test"}}}) {
    SCOPED_TRACE(c.name);
    AppRun run(c.args);
    run.start();
    std::shared_ptr<AppState> state = get_app_state(*run.host);
    ASSERT_TRUE(state);
    run.host->send_quit_signal(c.signal);
    // The program ends by the signal alone; the test joins the UI thread and records the run as
    // stopped instead of calling stop.
    run.ui.join();
    run.stopped = true;
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.log.contains(std::string("INFO sonlandırma sinyali alındı, çıkılıyor signal=") + c.name));
    EXPECT_TRUE(state->quitting.load());
    std::vector<std::string> exits = only(run.ops(), {"component.exit", "single-instance.release"});
    if (c.args.size() == 1) {
      // The guard lets go before the loop ends; its exit hook then has nothing left to release.
      ASSERT_FALSE(exits.empty());
      EXPECT_EQ(exits.front(), "single-instance.release");
      EXPECT_EQ(std::count(exits.begin(), exits.end(), "single-instance.release"), 1);
    }
    EXPECT_EQ(std::count(exits.begin(), exits.end(), "component.exit window-state"), 1);
  }
}
