// The dispatcher through the page bridge: argument decoding and caller checks of all 31 commands, the
// bridge's texts, unregistered state, unknown names, and the core's own commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/commands.h"
#include "commands_fixture.h"
#include "shell/config.h"
#include "shell/theme.h"
#include "shell/window.h"

using kelvo::Json;
using kelvo::testing::Answer;
using kelvo::testing::poison;
using kelvo::testing::Shell;
using kelvo::testing::ShellOptions;
using kelvo::testing::with_prefix;
namespace commands = kelvo::commands;
namespace tabs = kelvo::tabs;

namespace {

constexpr const char* kBarOnly = "bu komut yalnızca pencere barından çağrılabilir";
constexpr const char* kRefusedCallerLog = "yetkisiz komut çağrısı reddedildi";

// Builds the options most table rows need: open_access lets every caller past the access table, so
// each command's own caller check is what answers. test_mode with chat, mail and main tabs gives
// the label-checked commands tabs to report on.
ShellOptions open_test_shell() {
  ShellOptions options;
  options.open_access = true;
  options.test_mode = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  return options;
}

// Builds the argument-decoding error text the bridge answers. For example, invalid("tab_close",
// "id", "missing required key id") gives "invalid args `id` for command `tab_close`: missing
// required key id".
std::string invalid(const std::string& command, const std::string& key, const std::string& complaint) {
  return "invalid args `" + key + "` for command `" + command + "`: " + complaint;
}

}  // namespace

// Every command's arguments are read before its caller check: a wrong caller with a bad argument is refused
// for the argument and nothing is logged; a wrong caller with good arguments gets the check's text, and
// only the bar-only check logs.
TEST(CommandTable, ArgumentsFirstThenCallerThenBody) {
  // One call in the table: who calls, with what arguments, and the exact error expected.
  // logs_refused_caller defaults to false, so only rows that set it expect a refused-caller
  // warning.
  struct Row {
    const char* command;
    const char* caller;
    Json args;
    std::string error;
    bool logs_refused_caller = false;
  };
  // A well-formed page report, so the report_page_state row with good arguments gets past decoding
  // and is refused by its caller check.
  const Json page_report = {{"scheme", "dark"}, {"colors", {{"bg", "#101010"}, {"accent", "#ff0000"}}}};
  // Rows fall into three groups: bar-only commands called from a tab, commands with their own
  // label checks, and wrong callers with bad arguments. In the last group the decoding text wins
  // over the caller text. Numbers such as 3.0 and 4294967296 show that a float with no fraction
  // and a value one past the u32 range are both refused.
  const std::vector<Row> rows = {
      // Bar-only commands from a tab.
      {"bar_ready", "crm", Json::object(), kBarOnly, true},
      {"win_minimize", "crm", Json::object(), kBarOnly, true},
      {"win_toggle_maximize", "chat", Json::object(), kBarOnly, true},
      {"win_is_maximized", "tab-3", Json::object(), kBarOnly, true},
      {"win_close", "crm", Json::object(), kBarOnly, true},
      {"nav_home", "mail", Json::object(), kBarOnly, true},
      {"open_devtools", "crm", Json::object(), kBarOnly, true},
      {"tab_new", "crm", Json::object(), kBarOnly, true},
      {"tab_activate", "crm", {{"id", "chat"}}, kBarOnly, true},
      {"tab_close", "crm", {{"id", "tab-9"}}, kBarOnly, true},
      {"tab_set_color", "chat", {{"id", "chat"}, {"color", nullptr}}, kBarOnly, true},
      {"auth_status", "crm", Json::object(), kBarOnly, true},
      {"auth_revoke", "crm", Json::object(), kBarOnly, true},
      {"update_status", "crm", Json::object(), kBarOnly, true},
      {"update_install", "crm", Json::object(), kBarOnly, true},
      // Label checks of their own (silent).
      {"report_tab_unread", "crm", {{"count", 5}}, "yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir"},
      {"report_tab_unread",
       "tab-1",
       {{"count", 5}},
       "yalnızca sohbet ve e-posta sekmeleri sayı bildirebilir"},
      {"open_tab", "bar", {{"url", "/x"}}, "yalnızca CRM sekmeleri sekme açabilir"},
      {"open_tab", "main", {{"url", "/x"}, {"title", nullptr}}, "yalnızca CRM sekmeleri sekme açabilir"},
      {"report_page_state", "bar", {{"report", page_report}}, "yalnızca CRM sekmeleri rapor gönderebilir"},
      {"report_live_status", "chat", {{"unread", 3}}, "yalnızca crm webview'ı bildirebilir"},
      {"report_auth_change", "tab-2", {{"authenticated", true}}, "yalnızca crm webview'ı bildirebilir"},
      {"device_token_status", "chat", Json::object(), "yalnızca crm webview'ı sorabilir"},
      {"store_device_token", "mail", {{"token", "t"}}, "yalnızca crm webview'ı token verebilir"},
      {"page_notification",
       "chat",
       {{"id", 1}, {"title", "t"}, {"body", "b"}},
       "yalnızca crm webview'ı bildirim gösterebilir"},
      {"dropped_files", "main", Json::object(), "yetkisiz"},
      {"clipboard_image", "tab", Json::object(), "yetkisiz"},
      // A wrong caller with a bad argument: the argument decides.
      {"report_tab_unread",
       "crm",
       {{"count", -1}},
       invalid("report_tab_unread", "count", "invalid value: integer `-1`, expected u32")},
      {"report_tab_unread",
       "chat",
       {{"count", 2.5}},
       invalid("report_tab_unread", "count", "invalid type: floating point `2.5`, expected u32")},
      {"report_tab_unread",
       "chat",
       {{"count", 3.0}},
       invalid("report_tab_unread", "count", "invalid type: floating point `3.0`, expected u32")},
      {"report_tab_unread",
       "mail",
       {{"count", 4294967296ULL}},
       invalid("report_tab_unread", "count", "invalid value: integer `4294967296`, expected u32")},
      {"report_tab_unread", "crm", Json::object(),
       invalid("report_tab_unread", "count", "missing required key count")},
      {"report_tab_unread",
       "chat",
       {{"count", nullptr}},
       invalid("report_tab_unread", "count", "invalid type: null, expected u32")},
      {"report_tab_unread", "chat", Json::array(),
       invalid("report_tab_unread", "count", "invalid type: sequence, expected a map")},
      {"tab_activate", "crm", Json::object(), invalid("tab_activate", "id", "missing required key id")},
      {"tab_close",
       "crm",
       {{"id", 5}},
       invalid("tab_close", "id", "invalid type: integer `5`, expected a string")},
      {"tab_set_color",
       "crm",
       {{"color", "#ffffff"}},
       invalid("tab_set_color", "id", "missing required key id")},
      {"tab_set_color",
       "crm",
       {{"id", "chat"}, {"color", 5}},
       invalid("tab_set_color", "color", "invalid type: integer `5`, expected a string")},
      {"open_tab",
       "bar",
       {{"url", true}},
       invalid("open_tab", "url", "invalid type: boolean `true`, expected a string")},
      {"open_tab",
       "bar",
       {{"url", "/x"}, {"title", Json::array()}},
       invalid("open_tab", "title", "invalid type: sequence, expected a string")},
      {"report_page_state",
       "bar",
       {{"report", 5}},
       invalid("report_page_state", "report", "invalid type: integer `5`, expected struct PageReport")},
      {"report_page_state", "bar", Json::object(),
       invalid("report_page_state", "report", "missing required key report")},
      {"report_live_status",
       "chat",
       {{"unread", -1}},
       invalid("report_live_status", "unread", "invalid value: integer `-1`, expected u32")},
      {"report_live_status",
       "chat",
       {{"unread", 1.5}},
       invalid("report_live_status", "unread", "invalid type: floating point `1.5`, expected u32")},
      {"report_auth_change",
       "chat",
       {{"authenticated", "yes"}},
       invalid("report_auth_change", "authenticated", "invalid type: string \"yes\", expected a boolean")},
      {"report_auth_change", "chat", Json::object(),
       invalid("report_auth_change", "authenticated", "missing required key authenticated")},
      {"store_device_token",
       "chat",
       {{"id", 1}},
       invalid("store_device_token", "token", "missing required key token")},
      {"store_device_token",
       "chat",
       {{"token", "t"}, {"id", 1.5}},
       invalid("store_device_token", "id", "invalid type: floating point `1.5`, expected i64")},
      {"store_device_token",
       "chat",
       {{"token", "t"}, {"id", 9223372036854775808ULL}},
       invalid("store_device_token", "id", "invalid value: integer `9223372036854775808`, expected i64")},
      {"page_notification",
       "chat",
       {{"id", -1}, {"title", "t"}, {"body", "b"}},
       invalid("page_notification", "id", "invalid value: integer `-1`, expected u32")},
      {"page_notification",
       "chat",
       {{"id", 1}, {"title", "t"}},
       invalid("page_notification", "body", "missing required key body")},
      // The bar's install without update settings (none are registered here): the component's text.
      {"update_install", "bar", Json::object(), "Updater does not have any endpoints set."},
  };
  // One shell serves all rows, since every row is refused and changes nothing. The log is cleared
  // per row so the refused-caller count sees only that row's lines.
  Shell shell(open_test_shell());
  for (const Row& row : rows) {
    // Names the command, caller and dumped arguments in any failure message, since one loop runs
    // every row.
    SCOPED_TRACE(std::string(row.command) + " from " + row.caller + " with " + row.args.dump());
    shell.clear_log();
    Answer answer = shell.call(row.caller, row.command, row.args);
    // A row that got no answer at all fails here, before its error text is compared.
    ASSERT_TRUE(answer.answered);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), row.error);
    // Collects this row's log lines containing the refused-caller text. Bar-only refusals must log
    // exactly one, and every other row must log none.
    auto refused = shell.log_lines_with(kRefusedCallerLog);
    if (row.logs_refused_caller) {
      ASSERT_EQ(refused.size(), 1u);
      // The single refused-caller line must be a warning and quote the caller label, e.g.
      // caller="crm".
      EXPECT_NE(refused[0].find("WARN"), std::string::npos) << refused[0];
      EXPECT_NE(refused[0].find(std::string("caller=\"") + row.caller + "\""), std::string::npos)
          << refused[0];
    } else {
      EXPECT_TRUE(refused.empty());
    }
  }
  // Every one of the 31 names has at least one row.
  for (std::string_view name : commands::kCommandNames) {
    bool covered = false;
    for (const Row& row : rows) covered = covered || name == row.command;
    // nav_back, nav_forward and nav_reload take no arguments and have no caller check, so no row
    // can fail them; the CoreCommands tests below call them.
    if (name.starts_with("nav_") && name != "nav_home") covered = true;  // no check, no arguments: below
    // These three are also exercised only by the CoreCommands tests below, not by table rows.
    if (name == "focus_next_webview" || name == "crm_target" || name == "retry_connection") covered = true;
    EXPECT_TRUE(covered) << name;
  }
}

// Before the state is registered, a command that takes it is refused naming the command, before its
// arguments are read; a command that does not take it goes on.
TEST(CommandTable, UnregisteredStateIsRefusedInItsPlace) {
  // Leaves the application state unregistered so the commands that need it hit their state check.
  ShellOptions options = open_test_shell();
  options.register_state = false;
  Shell shell(options);
  const std::string missing_state = "needs the application state, which is not registered yet";
  // All of these are called from the bar with empty arguments. report_page_state would otherwise
  // fail for its missing report key, and report_live_status and device_token_status would
  // otherwise fail their crm-only checks. Getting the state text instead shows that the state
  // check runs first.
  for (const char* command :
       {"bar_ready", "win_close", "nav_home", "crm_target", "retry_connection", "report_live_status",
        "device_token_status", "auth_status", "report_page_state"}) {
    SCOPED_TRACE(command);
    Answer answer = shell.call("bar", command, Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), std::string("command `") + command + "` " + missing_state);
  }
  // State comes before arguments...
  EXPECT_EQ(shell.call("crm", "store_device_token", {{"token", 1}}).error(),
            "command `store_device_token` " + missing_state);
  // ...while a command without the state reads its arguments and runs.
  EXPECT_EQ(shell.call("chat", "report_tab_unread", {{"count", -1}}).error(),
            invalid("report_tab_unread", "count", "invalid value: integer `-1`, expected u32"));
  // win_minimize also runs without the state, and the host records the minimize on the main
  // window.
  Answer minimized = shell.call("bar", "win_minimize");
  EXPECT_TRUE(minimized.ok) << minimized.error();
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "window.minimize"),
            std::vector<std::string>{"window.minimize main"});
}

// Names are matched byte for byte. The access table stops near misses first; admitted anyway, the
// dispatcher does not handle them and the bridge answers its unknown-command text.
TEST(CommandTable, NamesMatchExactly) {
  {
    // A default shell with the access table in force.
    Shell shell;
    // Near misses by case, a trailing space, a dropped letter and all capitals are refused by the
    // access table before any dispatch.
    for (const char* name : {"Tab_close", "tab_close ", "dropped_file", "BAR_READY"}) {
      SCOPED_TRACE(name);
      Answer answer = shell.call("bar", name);
      EXPECT_EQ(answer.error(), std::string("Command ") + name + " not allowed by ACL");
    }
  }
  ShellOptions options;
  // Admits the near misses and an empty name to the access table, so the call reaches the
  // dispatcher, which has no handler for them and answers "not found".
  options.also_admit = {"Tab_close", "tab_close ", "dropped_file", "BAR_READY", ""};
  Shell shell(options);
  for (const std::string& name : options.also_admit) {
    SCOPED_TRACE(name);
    Answer answer = shell.call("bar", name);
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
}

namespace {

// The host of the public CRM address, dereferenced from its optional. The tests below use it for
// the chat and mail home addresses and the fake network's host.
std::string public_host() {
  return std::string(*kelvo::config::public_crm_url().host());
}

// The parsed form of a page's argument text (numbers as the JSON reader gives them).
Json wire(const char* text) {
  return Json::parse(text);
}

}  // namespace

// "report_tab_unread" as the chat and mail pages send it: bad counts are refused and change nothing, a
// count above 9999 is shown as 9999; the CRM page's call never gets past the access table.
TEST(CoreCommands, ReportTabUnread) {
  ShellOptions options;
  options.test_mode = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  Shell shell(options);
  // Each bad count is refused with the count decoding prefix. rfind(prefix, 0) == 0 is a
  // starts-with test on the error text.
  for (const char* args : {R"({"count": -1})", R"({"count": 2.5})", R"({"count": 3.0})", "{}"}) {
    SCOPED_TRACE(args);
    Answer answer = shell.call("chat", "report_tab_unread", wire(args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error().rfind("invalid args `count` for command `report_tab_unread`: ", 0), 0u)
        << answer.error();
  }
  // tabs[0] is the chat tab, in the order the options list them. Its unread count stays 0 and
  // nothing is pushed to the bar.
  EXPECT_EQ(shell.state().tabs.lock()->tabs[0].unread, 0u);
  EXPECT_TRUE(shell.bar_pushes_since_mark().empty());
  // Without open_access, the crm caller is stopped by the access table before the command's own
  // label check.
  EXPECT_EQ(shell.call("crm", "report_tab_unread", wire(R"({"count": 5})")).error(),
            "Command report_tab_unread not allowed by ACL");

  // A count of 12000 from mail is stored on tabs[1] as 9999. Exactly one bar push carries the mail
  // tab's full record with that capped count.
  Answer mail = shell.call("mail", "report_tab_unread", wire(R"({"count": 12000})"));
  ASSERT_TRUE(mail.ok) << mail.error();
  EXPECT_EQ(mail.value, Json(nullptr));
  EXPECT_EQ(shell.state().tabs.lock()->tabs[1].unread, 9999u);
  auto pushes = shell.bar_pushes_since_mark();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_NE(
      pushes[0].find(
          R"("id":"mail","title":"E-posta","closable":false,"icon":"mail","color":"#3b82f6","unread":9999)"),
      std::string::npos)
      << pushes[0];
}

// Toggling twice maximizes and then unmaximizes the main window. Each toggle answers the new
// state, which win_is_maximized then reports. Minimize answers null, and the host records the
// three window operations in order.
TEST(CoreCommands, WindowCommandsFromTheBar) {
  Shell shell;
  Answer first = shell.call("bar", "win_toggle_maximize");
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value, Json(true));
  EXPECT_TRUE(shell.host().window_state("main")->maximized);
  EXPECT_EQ(shell.call("bar", "win_is_maximized").value, Json(true));
  Answer second = shell.call("bar", "win_toggle_maximize");
  EXPECT_EQ(second.value, Json(false));
  EXPECT_FALSE(shell.host().window_state("main")->maximized);
  EXPECT_EQ(shell.call("bar", "win_is_maximized").value, Json(false));
  EXPECT_EQ(shell.call("bar", "win_minimize").value, Json(nullptr));
  EXPECT_TRUE(shell.host().window_state("main")->minimized);
  EXPECT_EQ(
      with_prefix(shell.operations_since_mark(), "window."),
      (std::vector<std::string>{"window.maximize main", "window.unmaximize main", "window.minimize main"}));
}

// Makes the host's maximize fail. The command answers the host's error text unchanged, and the
// window is not marked maximized.
TEST(CoreCommands, WindowCommandFailuresAnswerTheHostText) {
  ShellOptions options;
  options.host_options.failing_operations = {"window.maximize"};
  Shell shell(options);
  Answer answer = shell.call("bar", "win_toggle_maximize");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "maximize failed");
  EXPECT_FALSE(shell.host().window_state("main")->maximized);
}

// Outside test mode the window goes to the tray; with no tray icon to bring it back from, closing it
// quits; a refused caller leaves it alone.
TEST(CoreCommands, WinCloseHidesOutsideTestMode) {
  // Normal mode with open access, so the crm caller reaches win_close's bar-only check. The
  // refusal must cause no window operation.
  ShellOptions options;
  options.open_access = true;
  Shell shell(options);
  EXPECT_EQ(shell.call("crm", "win_close").error(), kBarOnly);
  EXPECT_TRUE(with_prefix(shell.operations_since_mark(), "window.").empty());
  // Shows the tray icon on the UI thread. call_on_ui gives an optional result, so both that it ran
  // and that show succeeded are checked.
  auto shown = shell.host().call_on_ui([&] { return shell.host().tray().show().ok(); });
  ASSERT_TRUE(shown && *shown);
  // Starts a new operations window so only the bar's close is compared.
  shell.mark();
  // With a tray icon, close only hides the main window. The window still exists and the host loop
  // keeps running.
  Answer closed = shell.call("bar", "win_close");
  EXPECT_TRUE(closed.ok) << closed.error();
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "window."),
            std::vector<std::string>{"window.hide main"});
  EXPECT_TRUE(shell.host().window("main") != nullptr);
  EXPECT_FALSE(shell.host().loop_ended());
}

// Normal mode with no tray icon shown. The call's result is discarded, and the test waits for the
// host loop to end instead of an answer.
TEST(CoreCommands, WinCloseWithoutATrayIconQuits) {
  Shell shell;
  (void)shell.start_call("bar", "win_close", Json::object());
  EXPECT_TRUE(shell.host().wait_until([&] { return shell.host().loop_ended(); }));
  // The window stays for the exit hooks, which save its state.
  EXPECT_TRUE(with_prefix(shell.operations_since_mark(), "window.").empty());
  EXPECT_TRUE(shell.host().window("main") != nullptr);
}

// In test mode, win_close closes the main window outright and the host loop ends.
TEST(CoreCommands, WinCloseClosesTheWindowInTestMode) {
  ShellOptions options;
  options.test_mode = true;
  Shell shell(options);
  Answer closed = shell.call("bar", "win_close");
  EXPECT_TRUE(closed.ok) << closed.error();
  EXPECT_TRUE(shell.host().wait_until([&] { return shell.host().loop_ended(); }));
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "window.close"),
            std::vector<std::string>{"window.close main"});
}

// The engine's own steps on the view, never a script in a page that may have lost its process.
TEST(CoreCommands, NavigationStepsTheActiveTabsView) {
  // With crm active, nav_back from crm and nav_forward from the bar both act on the crm view, as
  // do reloads. The host records back, forward and reload on that view.
  Shell shell;
  EXPECT_TRUE(shell.call("crm", "nav_back").ok);
  EXPECT_TRUE(shell.call("bar", "nav_forward").ok);
  EXPECT_TRUE(shell.call("crm", "nav_reload").ok);
  std::vector<std::string> ops = shell.operations_since_mark();
  EXPECT_EQ(with_prefix(ops, "webview."),
            (std::vector<std::string>{"webview.back crm", "webview.forward crm", "webview.reload crm"}));
  // The offline page in the "crm" webview may not navigate.
  EXPECT_EQ(shell.call_from("crm", "kelvo://localhost/offline.html", "nav_back").error(),
            "Command nav_back not allowed by ACL");
}

// With no tabs there is no active tab. All five commands answer the same refusal text, including
// focus, which otherwise moves to the active tab.
TEST(CoreCommands, WithoutAnActiveTabNavigationAndFocusAreRefused) {
  ShellOptions options;
  options.tabs = {};
  Shell shell(options);
  for (const char* command : {"nav_back", "nav_forward", "nav_reload", "nav_home", "focus_next_webview"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shell.call("bar", command).error(), "etkin sekme bulunamadı");
  }
}

// Home is the CRM address itself for the main and extra tabs, the tab's own home for chat and mail.
TEST(CoreCommands, NavHomeByActiveTab) {
  // A CRM address with path, query and fragment checks that nav_home navigates to crm().href() as
  // the shell holds it. tab_new makes a new "tab-" tab active, and that tab's home is that
  // address. After activating mail, home is the public host's /mail address instead.
  ShellOptions options;
  options.test_mode = true;
  options.open_access = true;
  options.crm = "https://" + public_host() + "/app/start?x=1#top";
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  Shell shell(options);
  const std::string crm = shell.crm().href();
  ASSERT_TRUE(shell.call("bar", "tab_new").ok);
  const std::string extra = shell.active_tab();
  ASSERT_EQ(extra.rfind("tab-", 0), 0u);
  shell.mark();
  EXPECT_TRUE(shell.call("bar", "nav_home").ok);
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.navigate"),
            std::vector<std::string>{"webview.navigate " + extra + " " + crm});

  ASSERT_TRUE(shell.call("bar", "tab_activate", {{"id", "mail"}}).ok);
  shell.mark();
  EXPECT_TRUE(shell.call("bar", "nav_home").ok);
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.navigate"),
            std::vector<std::string>{"webview.navigate mail https://" + public_host() + "/mail"});

  shell.mark();
  // nav_home from a page instead of the bar is refused, and nothing is navigated.
  EXPECT_EQ(shell.call("mail", "nav_home").error(), kBarOnly);
  EXPECT_TRUE(with_prefix(shell.operations_since_mark(), "webview.navigate").empty());
}

TEST(CoreCommands, FocusMovesBetweenTheBarAndTheActiveTab) {
  {
    // From the bar, focus goes to the active tab's view (crm); from that view it goes back to the
    // bar.
    Shell shell;
    EXPECT_TRUE(shell.call("bar", "focus_next_webview").ok);
    EXPECT_TRUE(shell.call("crm", "focus_next_webview").ok);
    EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.focus"),
              (std::vector<std::string>{"webview.focus crm", "webview.focus bar"}));
  }
  ShellOptions options;
  // Without a bar webview, focus from the crm tab has nowhere to go and answers an error.
  options.bar = false;
  Shell shell(options);
  EXPECT_EQ(shell.call("crm", "focus_next_webview").error(), "bar webview'ı yok");
}

TEST(CoreCommands, CrmTargetIsTheHostAlone) {
  ShellOptions options;
  // crm_target answers the host alone, without scheme, port, path or query. The answer is the same
  // from the offline page and from the bar.
  options.crm = "https://crm.example.test:8443/app?q=1";
  Shell shell(options);
  Answer from_offline = shell.call_from("crm", "kelvo://localhost/offline.html", "crm_target");
  ASSERT_TRUE(from_offline.ok) << from_offline.error();
  EXPECT_EQ(from_offline.value, Json("crm.example.test"));
  EXPECT_EQ(shell.call("bar", "crm_target").value, Json("crm.example.test"));
  // Without a host the answer is "crm", never an empty text.
  ShellOptions hostless;
  // A file address has no host, so the answer falls back to "crm".
  hostless.crm = "file:///srv/crm/index.html";
  Shell without(hostless);
  EXPECT_EQ(without.call_from("crm", "kelvo://localhost/offline.html", "crm_target").value, Json("crm"));
}

TEST(CoreCommands, RetryConnectionWhileUnreachable) {
  // No fake host is added, so the CRM is unreachable. The answer is false, one INFO line logs
  // reachable=false, and nothing is navigated.
  Shell shell;
  Answer answer = shell.call_from("crm", "kelvo://localhost/offline.html", "retry_connection");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json(false));
  auto lines = shell.log_lines_with("bağlantı yeniden denendi");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO"), std::string::npos);
  EXPECT_NE(lines[0].find("reachable=false"), std::string::npos) << lines[0];
  EXPECT_TRUE(with_prefix(shell.operations_since_mark(), "webview.navigate").empty());
}

TEST(CoreCommands, RetryConnectionWhenReachable) {
  // Runs once in normal mode and once in test mode. The public host resolves to a loopback address
  // reachable on port 443. Another tab is made active first (chat in test mode, crm otherwise).
  // The retry must answer true, reload crm to its address, reload chat and mail in test mode, and
  // leave crm active and visible.
  for (bool test_mode : {false, true}) {
    SCOPED_TRACE(test_mode ? "test mode" : "normal");
    ShellOptions options;
    options.test_mode = test_mode;
    if (test_mode) options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
    Shell shell(options);
    shell.host().fake_network()->add_host(public_host(), {"127.0.0.1"});
    shell.host().fake_network()->set_reachable("127.0.0.1", 443);
    ASSERT_TRUE(shell.call("bar", "tab_activate", {{"id", test_mode ? "chat" : "crm"}}).ok);
    shell.mark();
    Answer answer = shell.call_from("crm", "kelvo://localhost/offline.html", "retry_connection");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value, Json(true));
    EXPECT_NE(shell.log_lines_with("bağlantı yeniden denendi").back().find("reachable=true"),
              std::string::npos);
    std::vector<std::string> expected = {"webview.navigate crm " + shell.crm().href()};
    if (test_mode) {
      expected.push_back("webview.navigate chat https://" + public_host() + "/chat");
      expected.push_back("webview.navigate mail https://" + public_host() + "/mail");
    }
    EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview.navigate"), expected);
    EXPECT_EQ(shell.active_tab(), "crm");
    EXPECT_TRUE(shell.host().webview_state("crm")->visible);
  }
}

// A chat or mail tab that cannot be reloaded is logged with its tab id and the retry goes on.
TEST(CoreCommands, RetryConnectionLogsATabThatCannotBeReloaded) {
  // The chat reload fails in test mode. The retry still answers true and logs one warning with the
  // host's error text and the tab id, and crm ends up active.
  ShellOptions options;
  options.test_mode = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  options.host_options.failing_operations = {"webview.navigate chat"};
  Shell shell(options);
  shell.host().fake_network()->add_host(public_host(), {"127.0.0.1"});
  shell.host().fake_network()->set_reachable("127.0.0.1", 443);
  Answer answer = shell.call_from("crm", "kelvo://localhost/offline.html", "retry_connection");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json(true));
  auto lines = shell.log_lines_with("sekme yenilenemedi");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN sekme yenilenemedi error=navigation failed id=\"chat\""), std::string::npos)
      << lines[0];
  EXPECT_EQ(shell.active_tab(), "crm");
}

// Called twice; each call is refused with the same text and nothing mentioning devtools is logged.
TEST(CoreCommands, OpenDevtoolsNeverOpens) {
  Shell shell;
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(shell.call("bar", "open_devtools").error(), "devtools yalnızca geliştirme derlemesinde açık");
  EXPECT_TRUE(shell.log_lines_with("devtools").empty());
}

// The boot answer holds the default theme, the single crm tab, an idle update status for version
// 0.9.1, the platform fields, and whether test mode is on. Only the last field differs between the
// two runs. Answering the boot pushes nothing to the bar.
TEST(CoreCommands, BarReadyAnswersTheBoot) {
  for (bool test_mode : {false, true}) {
    ShellOptions options;
    options.test_mode = test_mode;
    Shell shell(options);
    Answer boot = shell.call("bar", "bar_ready");
    ASSERT_TRUE(boot.ok) << boot.error();
    const std::string expected =
        "{\"theme\":" + kelvo::theme::serialize_theme(kelvo::theme::default_theme(true)) +
        R"(,"tabs":{"tabs":[{"id":"crm","title":"Kelvo","closable":false,"icon":null,"color":null,"unread":0,"site":null,"address":null}],"active":"crm"})"
        R"(,"update":{"phase":"idle","currentVersion":"0.9.1","newVersion":null,"notes":null,"selfInstallable":true,"manualHint":null,"error":null,"installFailure":null})"
        R"(,"platform":"windows","leftInset":0.0,"customControls":true,"test":)" +
        (test_mode ? "true" : "false") + "}";
    EXPECT_EQ(kelvo::to_json_text(boot.value), expected);
    // Nothing is stored or pushed.
    EXPECT_TRUE(shell.bar_pushes_since_mark().empty());
  }
}

// Poisoned tabs give a null tabs field in an answer that still succeeds. A poisoned update status
// is replaced by an idle one for running_version, while a poisoned theme fails the whole call with
// the poisoned-lock text.
TEST(CoreCommands, BarReadyWithPoisonedLocks) {
  ShellOptions options;
  options.running_version = "3.2.1-test";
  Shell shell(options);
  poison(shell.state().tabs);
  Answer boot = shell.call("bar", "bar_ready");
  ASSERT_TRUE(boot.ok) << boot.error();
  EXPECT_EQ(boot.value["tabs"], Json(nullptr));
  // A poisoned update status gives a fresh one for the version the state was seeded with.
  poison(shell.state().update);
  boot = shell.call("bar", "bar_ready");
  ASSERT_TRUE(boot.ok) << boot.error();
  EXPECT_EQ(boot.value["update"]["phase"], Json("idle"));
  EXPECT_EQ(boot.value["update"]["currentVersion"], Json("3.2.1-test"));
  poison(shell.state().theme);
  EXPECT_EQ(shell.call("bar", "bar_ready").error(), "poisoned lock: another task failed inside");
}

// "report_page_state" reaches the theme: a CRM page's report changes the bar's theme and is pushed.
TEST(CoreCommands, ReportPageStateChangesTheTheme) {
  // A crm page's light-scheme report sets the theme's accent and is pushed once to the bar as a
  // theme apply with source crm. Once the theme lock is poisoned, the same report answers the
  // poisoned-lock text.
  Shell shell;
  const Json report =
      wire(R"({"report": {"scheme": "light", "colors": {"bg": "#ffffff", "accent": "#2563eb"}}})");
  Answer answer = shell.call("crm", "report_page_state", report);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(shell.state().theme.lock()->accent, "#2563eb");
  auto pushes = shell.bar_pushes_since_mark();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_NE(pushes[0].find(R"(window.__kelvoApply("theme", {"source":"crm","scheme":"light")"),
            std::string::npos)
      << pushes[0];
  poison(shell.state().theme);
  EXPECT_EQ(shell.call("crm", "report_page_state", report).error(),
            "poisoned lock: another task failed inside");
}

// The page's own text reaches the report's decoder, so a key given twice is refused, which the parsed
// arguments cannot show.
TEST(CoreCommands, ReportPageStateRefusesAKeyGivenTwice) {
  // invoke_text passes the page's raw JSON text, so a repeated scheme key reaches the decoder and
  // is refused. The theme stays at its default, and nothing is pushed.
  Shell shell;
  const std::string page = shell.page_url_of("crm");
  Answer twice = shell.wait(shell.host().invoke_text(
      "crm", page, "report_page_state",
      R"({"report": {"scheme": "light", "scheme": "dark", "colors": {"bg": "#ffffff", "accent": "#2563eb"}}})"));
  ASSERT_TRUE(twice.answered);
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.error(), invalid("report_page_state", "report", "duplicate field `scheme`"));
  EXPECT_EQ(*shell.state().theme.lock(), kelvo::theme::default_theme(true));
  EXPECT_TRUE(shell.bar_pushes_since_mark().empty());
  // A wrong type in the text form names the record, as the parsed form does.
  Answer wrong = shell.wait(shell.host().invoke_text("crm", page, "report_page_state", R"({"report": 5})"));
  EXPECT_EQ(wrong.error(),
            invalid("report_page_state", "report", "invalid type: integer `5`, expected struct PageReport"));
  // The same report once is taken.
  Answer once = shell.wait(shell.host().invoke_text(
      "crm", page, "report_page_state",
      R"({"report": {"scheme": "light", "colors": {"bg": "#ffffff", "accent": "#2563eb"}}})"));
  ASSERT_TRUE(once.ok) << once.error();
  EXPECT_EQ(shell.state().theme.lock()->accent, "#2563eb");
}

// The theme cache is written whole through the host's file service, as the tab colours are.
TEST(CoreCommands, ReportPageStateWritesTheCacheThroughTheHostFiles) {
  // A directory under the system temp path, named with the run's random seed so concurrent runs do
  // not share it. It is removed before and after the test.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kelvo-theme-cache-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::remove_all(dir);
  ShellOptions options;
  // The cache file is expected under this settings directory as theme-cache.json.
  options.config_dir = dir / "settings";
  {
    Shell shell(options);
    const Json report =
        wire(R"({"report": {"scheme": "dark", "colors": {"bg": "#101827", "accent": "#22c55e"}}})");
    ASSERT_TRUE(shell.call("crm", "report_page_state", report).ok);
    const std::filesystem::path file = dir / "settings" / "theme-cache.json";
    // Exactly one replace call targets the cache file. Its bytes, read whole in binary mode, equal
    // the serialized current theme.
    EXPECT_EQ(with_prefix(shell.host().recording_files()->calls(), "replace "),
              std::vector<std::string>{"replace " + file.string()});
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, kelvo::theme::serialize_theme(*shell.state().theme.lock()));
  }
  std::filesystem::remove_all(dir);
}
