// The tab model, the bar push, tab webviews, the navigation guard, new windows and external links.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "shell/bar.h"
#include "shell/external.h"
#include "shell/tab_webviews.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;
using namespace kelvo::tabs;
using platform::headless::HeadlessOptions;
using platform::headless::NewWindowMode;

namespace {
const char* kCrm = "https://crm.example.invalid/app";

// The program started against kCrm, reachable.
std::unique_ptr<AppRun> started(std::vector<std::string> extra = {}, HeadlessOptions options = {}) {
  std::vector<std::string> args = {"kelvo-desktop", "--url", kCrm};
  args.insert(args.end(), extra.begin(), extra.end());
  auto run = std::make_unique<AppRun>(args, std::map<std::string, std::string>{}, options);
  run->make_reachable("crm.example.invalid", 443);
  run->start();
  return run;
}

// The table of kept requests belongs to the UI thread.
std::size_t kept(AppRun& run) {
  return run.host->call_on_ui([&] { return kept_new_window_requests(*run.host); }).value();
}

std::string last_tabs_push(AppRun& run) {
  std::vector<std::string> pushes = run.ops("webview.eval bar");
  return pushes.empty() ? "" : pushes.back();
}
}  // namespace

TEST(TabModel, CleanPageTitle) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"  Gelen kutusu \n", "Gelen kutusu"},
      {"\u00a0Rapor\u3000", "Rapor"},
      {"Belge - OnlyOffice", "Belge"},
      {"Belge - OnlyOffice  ", "Belge"},  // trimmed first, then the suffix goes
      {"Belge  - OnlyOffice", "Belge "},  // only the suffix goes; nothing is trimmed again
      {"Belge - onlyoffice", "Belge - onlyoffice"},
      {" - OnlyOffice - OnlyOffice", "- OnlyOffice"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_page_title(c.in), c.out) << c.in;
  std::string long_title;
  for (int i = 0; i < 250; ++i) long_title += "ş";
  EXPECT_EQ(clean_page_title(long_title).size(), 400u);  // 200 scalars of two bytes
}

TEST(TabModel, LabelsColoursAndHomeAddresses) {
  for (const char* label : {"crm", "mail", "chat", "tab-", "tab-7"})
    EXPECT_TRUE(is_tab_label(label)) << label;
  for (const char* label : {"bar", "CRM", "tab", "main", ""}) EXPECT_FALSE(is_tab_label(label)) << label;
  for (const char* color : {"#abcdef", "#ABC123"}) EXPECT_TRUE(is_hex_color(color));
  for (const char* color : {"#abcde", "abcdefg", "#abcdeg", "#abcdef0"}) EXPECT_FALSE(is_hex_color(color));
  EXPECT_EQ(filter_tab_colors({{"chat", "#ABCDEF"}, {"mail", "red"}, {"crm", "#000000"}}),
            (std::map<std::string, std::string>{{"chat", "#abcdef"}}));
  auto twice = parse_tab_colors(R"({"chat":"#111111","chat":"#222222"})");
  ASSERT_EQ(twice.index(), 0u);
  EXPECT_EQ(std::get<0>(twice).at("chat"), "#222222");
  for (const char* bad : {R"({"chat":5})", R"(["#111111"])", R"({"chat":"#111111"} x)", "{"})
    EXPECT_EQ(parse_tab_colors(bad).index(), 1u) << bad;
  Url crm = *parse_url("https://crm.example.invalid/app/x?q=1#f").url;
  EXPECT_EQ(tab_home_url(Kind::Chat, crm)->href(), "https://crm.example.invalid/chat");
  EXPECT_EQ(tab_home_url(Kind::Mail, crm)->href(), "https://crm.example.invalid/mail");
  EXPECT_FALSE(tab_home_url(Kind::Main, crm));
  EXPECT_FALSE(tab_home_url(Kind::Extra, crm));
}

TEST(TabModel, UnreadCountsAreCappedAndPushedOnlyWhenTheyChange) {
  auto run = started({"--test"});
  std::size_t pushes = run->ops("webview.eval bar").size();
  EXPECT_EQ(set_tab_unread(*run->host, "mail", 12000), std::nullopt);
  EXPECT_NE(
      last_tabs_push(*run).find("\"id\":\"mail\",\"title\":\"E-posta\",\"closable\":false,\"icon\":\"mail\","
                                "\"color\":\"#3b82f6\",\"unread\":9999"),
      std::string::npos);
  EXPECT_EQ(set_tab_unread(*run->host, "mail", 10000), std::nullopt);  // still 9999: no push
  EXPECT_EQ(run->ops("webview.eval bar").size(), pushes + 1);
  EXPECT_EQ(set_tab_unread(*run->host, "tab-99", 1), "sekme bulunamadı");
  // Activating an unknown label changes nothing and pushes nothing.
  (void)run->host->call_on_ui([&] {
    activate_tab(*run->host, "tab-99");
    return true;
  });
  EXPECT_EQ(run->ops("webview.eval bar").size(), pushes + 1);
  EXPECT_EQ(active_tab_webview(*run->host).value()->label(), "crm");
}

// A chat page whose count changes in a loop: the bar takes a burst of pushes, then the list as it stands
// once the interval has passed; the tab's own count follows every change.
TEST(TabModel, ACountChangingInALoopReachesTheBarAtItsPace) {
  auto run = started({"--test"});
  ASSERT_TRUE(run->host->wait_idle());
  const std::size_t pushes = run->ops("webview.eval bar").size();
  for (uint32_t i = 0; i < kBarUnreadBurst + 20; ++i)
    EXPECT_EQ(set_tab_unread(*run->host, "chat", i % 2 + 1), std::nullopt);
  EXPECT_EQ(run->ops("webview.eval bar").size(), pushes + kBarUnreadBurst);
  {
    auto tabs = get_app_state(*run->host)->tabs.lock();
    EXPECT_EQ(
        std::find_if(tabs->tabs.begin(), tabs->tabs.end(), [](const Tab& t) { return t.label == "chat"; })
            ->unread,
        2u);
  }
  ASSERT_TRUE(
      run->host->wait_until([&] { return run->host->fake_clock()->sleepers(kBarUnreadInterval) == 1; }));
  run->host->fake_clock()->advance(kBarUnreadInterval);
  ASSERT_TRUE(run->host->wait_until(
      [&] { return run->ops("webview.eval bar").size() == pushes + kBarUnreadBurst + 1; }));
  EXPECT_NE(last_tabs_push(*run).find("\"id\":\"chat\",\"title\":\"Sohbet\""), std::string::npos);
  EXPECT_NE(last_tabs_push(*run).find("\"color\":\"#10b981\",\"unread\":2,"), std::string::npos)
      << last_tabs_push(*run);
  // Once the budget has refilled, a change is pushed at once again.
  run->host->fake_clock()->advance(kBarUnreadInterval * kBarUnreadBurst);
  EXPECT_EQ(set_tab_unread(*run->host, "chat", 7), std::nullopt);
  EXPECT_EQ(run->ops("webview.eval bar").size(), pushes + kBarUnreadBurst + 2);
  EXPECT_NE(last_tabs_push(*run).find("\"unread\":7,"), std::string::npos);
}

// A chat count still changing after the catch-up waits for the next interval's push: the catch-up was
// the interval's push.
TEST(TabModel, ACountStillChangingAfterTheCatchUpWaitsForTheNextPush) {
  auto run = started({"--test"});
  ASSERT_TRUE(run->host->wait_idle());
  const std::size_t pushes = run->ops("webview.eval bar").size();
  for (uint32_t i = 0; i <= kBarUnreadBurst; ++i)
    EXPECT_EQ(set_tab_unread(*run->host, "chat", i % 2 + 1), std::nullopt);
  ASSERT_TRUE(
      run->host->wait_until([&] { return run->host->fake_clock()->sleepers(kBarUnreadInterval) == 1; }));
  run->host->fake_clock()->advance(kBarUnreadInterval);
  ASSERT_TRUE(run->host->wait_until(
      [&] { return run->ops("webview.eval bar").size() == pushes + kBarUnreadBurst + 1; }));
  ASSERT_TRUE(
      run->host->wait_until([&] { return run->host->fake_clock()->sleepers(kBarUnreadInterval) == 0; }));

  EXPECT_EQ(set_tab_unread(*run->host, "chat", 6), std::nullopt);
  ASSERT_TRUE(
      run->host->wait_until([&] { return run->host->fake_clock()->sleepers(kBarUnreadInterval) == 1; }));
  EXPECT_EQ(run->ops("webview.eval bar").size(), pushes + kBarUnreadBurst + 1);
  run->host->fake_clock()->advance(kBarUnreadInterval);
  ASSERT_TRUE(run->host->wait_until(
      [&] { return run->ops("webview.eval bar").size() == pushes + kBarUnreadBurst + 2; }));
  EXPECT_NE(last_tabs_push(*run).find("\"unread\":6,"), std::string::npos) << last_tabs_push(*run);
}

TEST(TabModel, APoisonedTabsLockIsAnsweredOrSkipped) {
  auto run = started();
  auto state = get_app_state(*run->host);
  try {
    auto tabs = state->tabs.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(set_tab_unread(*run->host, "crm", 3), "poisoned lock: another task failed inside");
  EXPECT_EQ(active_tab_webview(*run->host).error(), "etkin sekme bulunamadı");
  EXPECT_FALSE(build_tabs_view(*run->host));
}

TEST(TabModel, TitlesFollowThePageOnlyWhenNotPinned) {
  auto run = started();
  auto create = [&](std::optional<std::string> title) {
    return run->host
        ->call_on_ui([&] {
          TabRequest request{std::string("about:blank"), title, false, true, Kind::Extra, nullptr};
          return create_tab_webview(*run->host, std::move(request)).value()->label();
        })
        .value();
  };
  std::string blank_title = create(std::string("   "));
  std::string fixed_title = create(std::string(" Rapor "));
  ASSERT_TRUE(std::regex_match(blank_title, std::regex("tab-[0-9]+")));
  run->host->change_title(blank_title, "Müşteri - OnlyOffice");
  run->host->change_title(fixed_title, "Başka");
  run->host->change_title("crm", "Panel");
  auto state = get_app_state(*run->host);
  auto tabs = state->tabs.lock();
  std::map<std::string, std::pair<std::string, bool>> titles;
  for (const Tab& tab : tabs->tabs) titles[tab.label] = {tab.title, tab.title_pinned};
  EXPECT_EQ(titles["crm"], std::make_pair(std::string("Kelvo"), true));
  EXPECT_EQ(titles[blank_title], std::make_pair(std::string("Müşteri"), false));
  EXPECT_EQ(titles[fixed_title], std::make_pair(std::string("Rapor"), true));
}

TEST(TabModel, ATabOfAnotherSiteIsNamedByItsSite) {
  const Url crm = parse_url(kCrm).url.value();
  struct Case {
    std::string address;
    std::optional<std::string> site;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"https://crm.example.invalid/deal/5#notes", std::nullopt},
      {"https://CRM.example.invalid:443/", std::nullopt},
      {"kelvo://kelvo.localhost/offline.html", std::nullopt},
      {"https://foreign.invalid/giris?oturum=1", "foreign.invalid"},
      // The CRM's host on another port or without TLS is another site, and never reads as the CRM.
      {"https://crm.example.invalid:8443/", "crm.example.invalid:8443"},
      {"http://crm.example.invalid/", "http://crm.example.invalid"},
      {"https://kelvö.invalid/", "xn--kelv-8qa.invalid"},
      {"blob:https://foreign.invalid/5a1c", "foreign.invalid"},
      {"about:blank", "about:blank"},
      {"data:text/html," + std::string(100, 'x'), "data:text/html," + std::string(kMaxSiteText - 15, 'x')},
      {"no address", "no address"},
  };
  for (const Case& c : cases) EXPECT_EQ(foreign_site(c.address, crm, "kelvo"), c.site) << c.address;
}

TEST(TabModel, TheBarIsToldWhenATabsSiteChanges) {
  auto run = started();
  std::string label =
      run->host
          ->call_on_ui([&] {
            TabRequest request{std::string("about:blank"), std::nullopt, false, false, Kind::Extra, nullptr};
            return create_tab_webview(*run->host, std::move(request)).value()->label();
          })
          .value();
  auto pushes = [&] { return run->ops("webview.eval bar").size(); };
  auto shown = [&] {
    std::string push = last_tabs_push(*run);
    std::size_t at = push.find("\"id\":\"" + label + "\"");
    return at == std::string::npos ? push : push.substr(at, push.find('}', at) - at);
  };
  const std::size_t before = pushes();
  std::string far = "https://foreign.invalid/" + std::string(3000, 'a');
  ASSERT_TRUE(run->host->navigate_page(label, far));
  EXPECT_EQ(pushes(), before + 1);
  EXPECT_NE(
      shown().find("\"site\":\"foreign.invalid\",\"address\":\"" + far.substr(0, kMaxTabAddress) + "\""),
      std::string::npos)
      << shown();
  ASSERT_TRUE(run->host->navigate_page(label, "https://crm.example.invalid/app/deal/5"));
  EXPECT_EQ(pushes(), before + 2);
  EXPECT_NE(shown().find("\"site\":null,\"address\":null"), std::string::npos) << shown();
  // Within the CRM origin the strip shows the same: nothing is pushed.
  ASSERT_TRUE(run->host->navigate_page(label, "https://crm.example.invalid/app/deal/6"));
  EXPECT_EQ(pushes(), before + 2);
}

TEST(BarPush, TheScriptCarriesTheKindAndThePayload) {
  EXPECT_EQ(bar::bar_push_script("theme", "{\"a\":1}"),
            "window.__kelvoApply && window.__kelvoApply(\"theme\", {\"a\":1})");
  // A bar that refuses the script: logged with the kind, never returned.
  HeadlessOptions options;
  options.failing_operations = {"webview.eval bar"};
  auto run = started({}, options);
  EXPECT_TRUE(run->log.contains("WARN bar güncellenemedi error=eval failed kind=\"tabs\""));
  EXPECT_EQ(set_tab_unread(*run->host, "crm", 2), std::nullopt);
}

TEST(PageScript, PlaceholdersAreFilledAndTheOriginStaysInsideItsString) {
  // Both parts: the shell's side and what it offers the page (the diagnostic flag is the page's alone).
  const std::string script = std::string(page_script_template()) + std::string(page_offer_template());
  ASSERT_NE(script.find("\"__KELVO_ORIGIN__\""), std::string::npos);
  struct Case {
    const char* crm;
    Kind kind;
    std::string origin, tab;
  };
  const Case cases[] = {
      {"https://crm.example.invalid:443/x", Kind::Main, "https://crm.example.invalid", "main"},
      {"https://crm.example.invalid:8443/", Kind::Chat, "https://crm.example.invalid:8443", "chat"},
      {"http://127.0.0.1:8080/", Kind::Extra, "http://127.0.0.1:8080", "extra"},
      {"foo://x/", Kind::Mail, "null", "mail"},
  };
  for (const Case& c : cases) {
    std::string filled = fill_page_script(script, *parse_url(c.crm).url, c.kind);
    EXPECT_NE(filled.find("\"" + c.origin + "\""), std::string::npos) << c.crm;
    EXPECT_NE(filled.find("\"" + c.tab + "\""), std::string::npos);
    EXPECT_NE(filled.find("\"windows\""), std::string::npos);
    EXPECT_NE(filled.find("DIAG = false"), std::string::npos);
    EXPECT_EQ(filled.find("__KELVO_"), std::string::npos);
  }
  // A quote or backslash in the origin text could end the string: it is written escaped.
  std::string escaped =
      fill_page_script("var o = \"__KELVO_ORIGIN__\";", *parse_url("https://a.invalid/").url, Kind::Main);
  EXPECT_EQ(escaped, "var o = \"https://a.invalid\";");
}

TEST(NavigationGuard, OnlyTheCrmOriginAndLocalPagesStayInTheTab) {
  auto run = started();
  struct Case {
    const char* target;
    bool main_frame;
    bool allowed;
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {"https://crm.example.invalid/other?x=1", true, true, std::nullopt},
      {"https://crm.example.invalid:443/", true, true, std::nullopt},
      {"about:blank", true, true, std::nullopt},
      {"kelvo://localhost/offline.html", true, true, std::nullopt},
      {"http://kelvo.localhost/offline.html", true, true, std::nullopt},
      {"https://crm.example.invalid:8443/", true, false, "https://crm.example.invalid:8443/"},
      {"http://crm.example.invalid/", true, false, "http://crm.example.invalid/"},
      {"mailto:a@example.invalid?subject=hi", true, false, "mailto:a@example.invalid?subject=hi"},
      {"https://elsewhere.invalid/", true, false, "https://elsewhere.invalid/"},
      {"javascript:alert(1)", true, false, std::nullopt},                  // refused by the opener as well
      {"https://ads.elsewhere.invalid/frame", false, true, std::nullopt},  // frames are not guarded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::size_t opened_before = run->host->recording_shell()->opened().size();
    EXPECT_EQ(run->host->navigate_page("crm", c.target, c.main_frame), c.allowed);
    std::vector<std::string> opened = run->host->recording_shell()->opened();
    if (c.opened) {
      ASSERT_EQ(opened.size(), opened_before + 1);
      EXPECT_EQ(opened.back(), *c.opened);
    } else {
      EXPECT_EQ(opened.size(), opened_before);
    }
  }
  EXPECT_TRUE(run->log.contains("WARN izin verilmeyen şema, dışarı açılmadı scheme=\"javascript\""));
}

// A tab's page whose process ended and a main-frame load that failed are logged with the tab, the address
// as the log shows addresses and the engine's reason; a load that only stopped is told at debug level.
TEST(TabTrouble, PageEndsAndLoadFailuresAreLoggedWithTheTabAndTheRedactedAddress) {
  AppRun run({"kelvo-desktop", "--url", kCrm}, {{"KELVO_LOG", "info,kelvo_desktop::tabs=debug"}});
  run.make_reachable("crm.example.invalid", 443);
  run.start();
  run.host->end_page(
      "crm", {"https://ali:gizli@crm.example.invalid/app/m/42?s=1#n", platform::PageEndReason::MemoryLimit});
  EXPECT_TRUE(
      run.log.contains("WARN sekmenin sayfa işlemi sona erdi id=\"crm\" "
                       "url=https://crm.example.invalid/app/m/42 reason=MemoryLimit"));

  struct Row {
    platform::LoadFailure failure;
    const char* line;
  };
  const Row rows[] = {
      {{"https://crm.example.invalid/a?token=x", "g-tls-error-quark", 3, "Unacceptable TLS certificate",
        platform::CertificateProblems{.unknown_issuer = true, .wrong_host = true}, true},
       "WARN sayfa yüklenemedi id=\"crm\" url=https://crm.example.invalid/a domain=g-tls-error-quark code=3 "
       "error=Unacceptable TLS certificate certificate=[UnknownIssuer, WrongHost]"},
      {{"https://nowhere.invalid/#x", "g-resolver-error-quark", 0, "Name or service not known", std::nullopt,
        true},
       "WARN sayfa yüklenemedi id=\"crm\" url=https://nowhere.invalid/ domain=g-resolver-error-quark code=0 "
       "error=Name or service not known"},
      {{"https://crm.example.invalid/b", "WebKitNetworkError", 302, "Load request cancelled", std::nullopt,
        false},
       "DEBUG sayfa yüklenemedi id=\"crm\" url=https://crm.example.invalid/b domain=WebKitNetworkError "
       "code=302 error=Load request cancelled"},
  };
  for (const Row& row : rows) {
    run.host->fail_load("crm", row.failure);
    EXPECT_TRUE(run.log.contains(row.line)) << row.line;
  }
}

TEST(TabPermissions, ClipboardReadOnlyForADocumentOfTheCrmOriginThatSaidItReads) {
  auto run = started();
  using platform::PermissionDecision;
  using platform::PermissionKind;
  const std::string crm = "https://crm.example.invalid/x";
  struct Case {
    std::string page;
    std::optional<std::string> document;
    PermissionDecision decision;
  };
  const Case cases[] = {
      {crm, crm, PermissionDecision::Grant},
      {crm, "https://crm.example.invalid:443/other", PermissionDecision::Grant},
      {crm, std::nullopt, PermissionDecision::Deny},  // a frame's read, or one past the page script
      {crm, "https://elsewhere.invalid/", PermissionDecision::Deny},
      {crm, "about:blank", PermissionDecision::Deny},
      {"https://elsewhere.invalid/", crm, PermissionDecision::Deny},
      {"about:blank", crm, PermissionDecision::Deny},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run->host->request_permission("crm", PermissionKind::ClipboardRead, c.page, c.document),
              c.decision)
        << c.page << " " << c.document.value_or("-");
  }
  EXPECT_EQ(run->host->request_permission("crm", PermissionKind::Geolocation, crm, crm),
            PermissionDecision::Default);
}

class NewWindows : public ::testing::TestWithParam<NewWindowMode> {};

TEST_P(NewWindows, BlankAndSameOriginOpenTabsOthersLeaveTheShell) {
  HeadlessOptions options;
  options.new_window_mode = GetParam();
  auto run = started({}, options);
  struct Case {
    const char* uri;
    bool tab;
    bool guarded;
    std::optional<std::string> opened;
    // What the strip shows ahead of the tab's title: a blank window is its opener's to fill.
    const char* site = "null,\"address\":null";
  };
  const char* blank = "\"about:blank\",\"address\":\"about:blank\"";
  const Case cases[] = {
      {"https://crm.example.invalid/deal/5", true, true, std::nullopt},
      {"", true, false, std::nullopt, blank},
      {"about:blank", true, false, std::nullopt, blank},
      {"https://elsewhere.invalid/?q=1", false, false, "https://elsewhere.invalid/?q=1"},
      {"http://[broken", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    std::vector<std::string> before = run->host->webview_labels();
    std::size_t opened_before = run->host->recording_shell()->opened().size();
    auto request = run->host->request_new_window("crm", c.uri);
    ASSERT_TRUE(run->host->wait_until(
        [&] { return request->handled() && request->completed() == request->deferred(); }));
    EXPECT_EQ(kept(*run), 0u);
    std::vector<std::string> after = run->host->webview_labels();
    if (c.tab) {
      ASSERT_EQ(after.size(), before.size() + 1);
      const std::string& label = after.back();
      EXPECT_TRUE(std::regex_match(label, std::regex("tab-[0-9]+")));
      EXPECT_EQ(request->new_window(), label);
      EXPECT_EQ(request->deferred(), GetParam() == NewWindowMode::Deferral);
      auto state = run->host->webview_state(label);
      EXPECT_EQ(state->url, "about:blank");
      EXPECT_EQ(state->has_navigation_guard, c.guarded);
      EXPECT_TRUE(state->visible);
      EXPECT_EQ(active_tab_webview(*run->host).value()->label(), label);
      EXPECT_NE(last_tabs_push(*run).find("{\"id\":\"" + label +
                                          "\",\"title\":\"Yeni sekme\",\"closable\":true,\"icon\":null,"
                                          "\"color\":null,\"unread\":0,\"site\":" +
                                          c.site + "}"),
                std::string::npos);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_FALSE(request->new_window());
      EXPECT_FALSE(request->deferred());
    }
    std::vector<std::string> opened = run->host->recording_shell()->opened();
    EXPECT_EQ(opened.size(), opened_before + (c.opened ? 1 : 0));
    if (c.opened) {
      EXPECT_EQ(opened.back(), *c.opened);
    }
  }
  if (GetParam() == NewWindowMode::Immediate) {
    // Without a deferral the tab exists before the engine's handler returns.
    for (const std::string& answer : run->ops("engine.new_window_answer"))
      if (answer.find("window=tab-") != std::string::npos) {
        EXPECT_NE(answer.find("handled=true deferred=false"), std::string::npos) << answer;
      }
  }
}

TEST_P(NewWindows, ARequestWhoseTabCannotBeMadeIsCompletedWithoutAWindow) {
  HeadlessOptions options;
  options.new_window_mode = GetParam();
  options.failing_operations = {"webview.create tab-*"};
  auto run = started({}, options);
  auto request = run->host->request_new_window("crm", "https://crm.example.invalid/x");
  ASSERT_TRUE(run->host->wait_until(
      [&] { return request->handled() && request->completed() == request->deferred(); }));
  EXPECT_FALSE(request->new_window());
  EXPECT_EQ(request->completed(), GetParam() == NewWindowMode::Deferral);
  EXPECT_EQ(kept(*run), 0u);
  EXPECT_TRUE(run->wait_log("WARN yeni sekme açılamadı error=webview creation failed"));
  // A later request still works once tabs can be made again: the table holds nothing stale.
  EXPECT_EQ(run->host->webview_labels(), (std::vector<std::string>{"bar", "crm"}));
}

INSTANTIATE_TEST_SUITE_P(BothEngines, NewWindows,
                         ::testing::Values(NewWindowMode::Deferral, NewWindowMode::Immediate),
                         [](const auto& info) {
                           return std::string(info.param == NewWindowMode::Deferral ? "WithDeferral"
                                                                                    : "Immediate");
                         });

TEST(ExternalLinks, OnlyWebMailAndPhoneLeaveTheShell) {
  struct Row {
    const char* address;
    std::optional<std::string> handed_over;
    std::string log;
  };
  const Row rows[] = {
      {"https://example.invalid/x?q=1#f", "https://example.invalid/x?q=1#f",
       "INFO varsayılan tarayıcıda açıldı url=https://example.invalid/x"},
      {"MAILTO:a@example.invalid?subject=hi", "mailto:a@example.invalid?subject=hi",
       "INFO varsayılan tarayıcıda açıldı url=mailto:a@example.invalid"},
      {"tel:+905551112233", "tel:+905551112233", "INFO varsayılan tarayıcıda açıldı url=tel:+905551112233"},
      {"http://user:pw@example.invalid/", "http://user:pw@example.invalid/",
       "INFO varsayılan tarayıcıda açıldı url=http://example.invalid/"},
      {"file:///etc/passwd", std::nullopt, "WARN izin verilmeyen şema, dışarı açılmadı scheme=\"file\""},
      {"javascript:alert(1)", std::nullopt,
       "WARN izin verilmeyen şema, dışarı açılmadı scheme=\"javascript\""},
      {"ftp://example.invalid/", std::nullopt, "WARN izin verilmeyen şema, dışarı açılmadı scheme=\"ftp\""},
      {"data:text/html,x", std::nullopt, "WARN izin verilmeyen şema, dışarı açılmadı scheme=\"data\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    LogCapture log;
    platform::headless::RecordingShell shell;
    external::open_external_url(shell, *parse_url(row.address).url);
    EXPECT_EQ(shell.opened(),
              row.handed_over ? std::vector<std::string>{*row.handed_over} : std::vector<std::string>{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{row.log});
  }
  LogCapture log;
  platform::headless::RecordingShell shell;
  shell.fail_with("no handler for tel");
  external::open_external_url(shell, *parse_url("tel:123?x=1").url);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"WARN dış uygulamada açılamadı url=tel:123 error=no handler for tel"});
}
