// The access table and the gate every page call passes.
#include <gtest/gtest.h>

#include "platform/bridge_message.h"

#include <set>
#include <string>
#include <vector>

#include "appconfig/appconfig.h"
#include "appconfig/deployment.h"
#include "appconfig/page_router.h"

namespace kelvo::appconfig {
namespace {

// Builds the AppContext once, from an empty AssetTable, in a function-local static. The first call
// does the build and every later call returns the same object, so all tests here read one shared
// set of tables.
const AppContext& context() {
  static const AppContext built = build_app_context(AssetTable{});
  return built;
}

// Returns the host text of a parsed address, or an empty string when parsing fails or the URL has
// no host. The table test asserts that both deployment hosts are non-empty, so a deployment
// address without a host stops that test before any row is checked.
std::string host_of(const char* address) {
  const UrlParseResult parsed = parse_url(address);
  return parsed.url && parsed.url->host() ? std::string(*parsed.url->host()) : std::string();
}

// What one call got back.
struct Answer {
  // Stays false when the responder is never called. That is how a dropped call (wrong key) is told
  // apart from a refused one.
  bool answered = false;
  bool ok = false;
  Json value;
};

// Holds a fresh run key, two counters and the routes handed to route_page_command. The constructor
// installs a dispatch route that counts the call, resolves "dispatched" and returns true to mark
// it handled. The lambda captures this, so it stays tied to the Gate it was built in.
struct Gate {
  InvokeKey key = make_invoke_key();
  int dispatched = 0;
  int dragged = 0;
  PageCommandRoutes routes;
  Gate() {
    routes.dispatch = [this](const platform::InvokeRequest&, platform::Responder r) {
      ++dispatched;
      r.resolve("dispatched");
      return true;
    };
  }
  // Always uses window label "main" and an empty JSON object for the arguments. An empty
  // presented_key stands for the gate's own key, so an empty key can only be presented through
  // send, as the unreadable-message test does.
  Answer call(const std::string& command, const std::string& webview, const std::string& url,
              std::string presented_key = "") {
    platform::InvokeRequest request;
    request.command = command;
    request.webview_label = webview;
    request.window_label = "main";
    request.page_url = url;
    request.invoke_key = presented_key.empty() ? key.text : presented_key;
    request.args = Json::object();
    return send(request);
  }
  // The responder writes into the local answer by reference. The answer is read as soon as
  // route_page_command returns, so only a reply given before then is seen; a call that gets no
  // reply comes back with answered false.
  Answer send(const platform::InvokeRequest& request) {
    Answer answer;
    platform::Responder responder([&answer](bool ok, const Json& value) {
      answer.answered = true;
      answer.ok = ok;
      answer.value = value;
    });
    // The gate's own key is the run key, and the request's invoke_key is checked against it.
    route_page_command(context(), key, routes, request, responder);
    return answer;
  }
};

// True only for an answered failure whose value is exactly the ACL text with the command name as
// sent. Any other failure, such as "not found" or kNotSupportedByHost, counts as admitted here,
// because those answers come after the access check.
bool refused_by_acl(const Answer& a, const std::string& command) {
  return a.answered && !a.ok && a.value == Json("Command " + command + " not allowed by ACL");
}

// The whole table, held against the rows of the access table as written (B: bar-local, C: crm-remote,
// T: tabs-remote, O: offline-local), for every caller label and every kind of calling page.
TEST(AccessTable, EveryCommandLabelAndOriginAgainstTheTable) {
  struct Row {
    const char* command;
    const char* groups;
  };
  // Each command is checked by membership of its letters, not their order. The first 31 rows are
  // the program commands; an empty group string means no label and no origin may call it.
  const Row rows[] = {
      {"auth_revoke", "B"},
      {"auth_status", "B"},
      {"bar_ready", "B"},
      {"clipboard_image", "BCT"},
      {"crm_target", "BO"},
      {"device_token_status", "C"},
      {"dropped_files", "BCT"},
      {"focus_next_webview", "BCT"},
      {"nav_back", "BCT"},
      {"nav_forward", "BCT"},
      {"nav_home", "B"},
      {"nav_reload", "BCT"},
      {"open_devtools", "B"},
      {"open_tab", "CT"},
      {"page_notification", "C"},
      {"report_auth_change", "C"},
      {"report_live_status", "C"},
      {"report_page_state", "CT"},
      {"report_tab_unread", "T"},
      {"retry_connection", "BO"},
      {"store_device_token", "C"},
      {"tab_activate", "B"},
      {"tab_close", "B"},
      {"tab_new", "B"},
      {"tab_set_color", "B"},
      {"update_install", "B"},
      {"update_status", "B"},
      {"win_close", "B"},
      {"win_is_maximized", "B"},
      {"win_minimize", "B"},
      {"win_toggle_maximize", "B"},
      // No entry, wrong spelling, or a component that only the program's own code drives.
      {"dropped_file", ""},
      {"Tab_close", ""},
      {"tab_close ", ""},
      {"enable", ""},
      {"is_enabled", ""},
      {"check", ""},
      {"download_and_install", ""},
      {"restore_state", ""},
      {"save_window_state", ""},
      // Host commands: the default sets and the window drag are the bar's; the rest nobody's.
      {"window.start_drag", "B"},
      {"window.toggle_maximize_internal", "B"},
      {"window.is_maximized", "B"},
      {"window.inner_size", "B"},
      {"webview.toggle_devtools_internal", "B"},
      {"app.version", "B"},
      {"tray.set_icon", "B"},
      {"window.close", ""},
      {"window.set_title", ""},
      {"webview.create", ""},
      {"app.show", ""},
      {"start_drag", ""},
  };
  // The built-in hosts come from the deployment addresses rather than literals, so the table
  // follows whatever hosts those constants hold.
  const std::string pub = host_of(deployment::kPublicCrmUrl);
  const std::string test = host_of(deployment::kTestCrmUrl);
  ASSERT_FALSE(pub.empty());
  ASSERT_FALSE(test.empty());
  struct Origin {
    std::string url;
    bool local;
    bool builtin_crm;  // https, one of the two built-in hosts, default port
  };
  // An explicit :443 still counts as a built-in origin because it is the https default. Port 8443,
  // plain http, or a foreign host do not count, and those rows only ever expect refusal for C and
  // T commands.
  const Origin origins[] = {
      {"kelvo://localhost/bar.html", true, false},
      {"https://" + pub + "/app/list?x=1#top", false, true},
      {"https://" + pub + ":443/", false, true},
      {"https://" + test + "/", false, true},
      {"https://" + test + ":443/deep/path?q", false, true},
      {"https://other.example.invalid/", false, false},
      {"https://" + pub + ":8443/", false, false},
      {"http://" + pub + "/", false, false},
  };
  // "other" belongs to no group, so every row expects refusal for it. "tab-7" stands for the
  // extra-tab labels that take the T group.
  const std::string labels[] = {"bar", "crm", "chat", "mail", "tab-7", "other"};

  Gate gate;
  int admitted_count = 0;
  for (const Row& row : rows) {
    const std::string groups = row.groups;
    // Each letter is looked up on its own with find; a letter that is absent gives npos, which
    // leaves its flag false.
    const bool b = groups.find('B') != std::string::npos, c = groups.find('C') != std::string::npos,
               t = groups.find('T') != std::string::npos, o = groups.find('O') != std::string::npos;
    for (const std::string& label : labels) {
      for (const Origin& origin : origins) {
        // For example, "crm_target" (BO) called from "crm" at the bar URL fails the B clause
        // because the label is not "bar", but meets the O clause (crm, local), so it is expected
        // to be admitted. "open_tab" (CT) from "bar" at the bar URL meets no clause and is
        // expected to be refused.
        const bool expected =
            (b && label == "bar" && origin.local) ||
            (o && (label == "chat" || label == "crm" || label == "mail") && origin.local) ||
            (c && label == "crm" && origin.builtin_crm) ||
            (t && (label == "chat" || label == "mail" || label == "tab-7") && origin.builtin_crm);
        const Answer answer = gate.call(row.command, label, origin.url);
        // With the right key every call must get some reply, so a missing reply stops the whole
        // test.
        ASSERT_TRUE(answer.answered) << row.command;
        EXPECT_EQ(!refused_by_acl(answer, row.command), expected)
            << row.command << " from " << label << " at " << origin.url << ": " << answer.value;
        // Counts the expected admissions. If this stayed near zero, a gate that refused everything
        // would pass every comparison above.
        admitted_count += expected;
      }
    }
  }
  EXPECT_GT(admitted_count, 100);
}

TEST(AccessTable, CountsOfTheBuiltTables) {
  const AppContext& ctx = context();
  struct Row {
    const char* key;
    std::size_t permissions;
    // nullopt means the manifest must have no default set at all.
    std::optional<std::size_t> default_set;
  };
  const Row rows[] = {
      {"__app-acl__", 64, std::nullopt},
      {"autostart", 6, 3},
      {"core", 0, 9},
      {"core:app", 30, 8},
      {"core:event", 8, 4},
      {"core:image", 10, 5},
      {"core:menu", 44, 22},
      {"core:path", 16, 8},
      {"core:resources", 2, 1},
      {"core:tray", 24, 12},
      {"core:webview", 36, 4},
      {"core:window", 156, 28},
      {"updater", 8, 4},
      {"window-state", 6, 3},
  };
  // The rows are listed in byte order of their keys ("__app-acl__" first, because '_' sorts before
  // lowercase letters). The iterator is walked in step with them, so the manifests must come out
  // in that same order. Because the size is asserted to equal the row count, the iterator never
  // passes the end.
  ASSERT_EQ(ctx.manifests.size(), 14u);
  std::size_t permissions = 0;
  auto it = ctx.manifests.begin();
  for (const Row& row : rows) {
    ASSERT_EQ(it->first, row.key);  // the manifests come in this order
    const PermissionManifest& m = it->second;
    EXPECT_EQ(m.key, row.key);
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    EXPECT_TRUE(m.permission_sets.empty());
    ASSERT_EQ(m.default_set.has_value(), row.default_set.has_value()) << row.key;
    if (row.default_set) {
      EXPECT_EQ(m.default_set->identifier, "default");
      EXPECT_EQ(m.default_set->description, "");
      EXPECT_EQ(m.default_set->permissions.size(), *row.default_set) << row.key;
    }
    permissions += m.permissions.size();
    ++it;
  }
  // Sums the sizes actually found. For example, 64+6+0+30+8+10+44+16+2+24+36+156+8+6 gives 410, so
  // this still catches a drift even when a single per-row check has already failed.
  EXPECT_EQ(permissions, 410u);

  const AccessTableCounts counts = count_access_table(ctx.access);
  EXPECT_EQ(counts.commands, 124u);
  EXPECT_EQ(counts.grants, 208u);
  EXPECT_EQ(counts.webview_patterns, 284u);
  EXPECT_EQ(counts.window_patterns, 0u);
  EXPECT_EQ(counts.remote_grants, 88u);
  EXPECT_TRUE(ctx.access.denied.empty());
  EXPECT_TRUE(ctx.access.has_app_manifest);

  // 31 program commands and 93 host commands; the two internal toggles have two identical grants.
  std::size_t host = 0;
  // count adds 0 or 1 for each allowed name, so this counts the allowed commands that are host
  // commands. 124 commands minus 93 leaves the 31 program commands of the table above.
  for (const auto& [name, grants] : ctx.access.allowed) host += ctx.host_commands.count(name);
  EXPECT_EQ(host, 93u);
  EXPECT_EQ(ctx.access.allowed.at("window.toggle_maximize_internal").size(), 2u);
  EXPECT_EQ(ctx.access.allowed.at("webview.toggle_devtools_internal").size(), 2u);
  EXPECT_EQ(ctx.access.allowed.at("window.start_drag").size(), 1u);
  EXPECT_EQ(ctx.access.allowed.count("dropped_file"), 0u);
}

TEST(PermissionManifests, EveryPermissionNamesExactlyOneCommand) {
  for (const auto& [key, manifest] : context().manifests) {
    for (const auto& [id, permission] : manifest.permissions) {
      EXPECT_EQ(id, permission.identifier);
      // rfind with position 0 can only match at the start, so this is a prefix test.
      const bool allow = id.rfind("allow-", 0) == 0;
      ASSERT_TRUE(allow || id.rfind("deny-", 0) == 0) << id;
      // Strips "allow-" (6 bytes) or "deny-" (5 bytes) and turns hyphens into underscores. For
      // example, "allow-toggle-maximize-internal" becomes "toggle_maximize_internal", which must
      // be the single entry of the allowed list while the denied list stays empty.
      std::string command = id.substr(allow ? 6 : 5);
      for (char& ch : command)
        if (ch == '-') ch = '_';
      const std::vector<std::string> expected{command};
      EXPECT_EQ(allow ? permission.allowed_commands : permission.denied_commands, expected)
          << key << " " << id;
      EXPECT_TRUE((allow ? permission.denied_commands : permission.allowed_commands).empty())
          << key << " " << id;
    }
  }
}

TEST(PermissionManifests, DefaultSetsAsFixed) {
  const auto& m = context().manifests;
  // Vector equality also fixes the order of each default set, not only its members.
  EXPECT_EQ(m.at("core").default_set->permissions,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(m.at("autostart").default_set->permissions,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(m.at("updater").default_set->permissions,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  EXPECT_EQ(m.at("window-state").default_set->permissions,
            (std::vector<std::string>{"allow-filename", "allow-restore-state", "allow-save-window-state"}));
  const auto& window = m.at("core:window").default_set->permissions;
  // These two lookups pin which of the two window permissions the default set covers: the internal
  // toggle is in it and the drag is not.
  EXPECT_NE(std::find(window.begin(), window.end(), "allow-toggle-maximize-internal"), window.end());
  EXPECT_EQ(std::find(window.begin(), window.end(), "allow-start-drag"), window.end());
  const auto& webview = m.at("core:webview").default_set->permissions;
  EXPECT_NE(std::find(webview.begin(), webview.end(), "allow-toggle-devtools-internal"), webview.end());
}

TEST(LabelGlob, WholeLabelCaseSensitive) {
  struct Row {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // The rows show matching against the whole label, case-sensitive. '*' may match nothing ("tab-"
  // matches "tab-*"), '?' takes exactly one character, brackets take ranges and '!' negation, a
  // ']' first inside brackets is literal, and a lone '[' matches itself.
  const Row rows[] = {
      {"tab-*", "tab-7", true},  {"tab-*", "tab-", true},    {"tab-*", "tab-123", true},
      {"tab-*", "Tab-7", false}, {"tab-*", "xtab-7", false}, {"tab-*", "tab", false},
      {"bar", "bar", true},      {"bar", "bars", false},     {"bar", "Bar", false},
      {"*", "", true},           {"a*b*c", "aXbYc", true},   {"a*b*c", "aXbY", false},
      {"t?b", "tab", true},      {"t?b", "tb", false},       {"[bc]ar", "car", true},
      {"[a-c]ar", "dar", false}, {"[!b]ar", "bar", false},   {"[!b]ar", "car", true},
      {"[]]x", "]x", true},      {"[", "[", true},           {"*-*-*", "a-b", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LabelGlob(row.pattern).matches(row.label), row.matches) << row.pattern << " / " << row.label;
}

TEST(UrlPattern, CompletionsDefaultPortAnyPathQueryFragment) {
  struct Row {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // The rows show the following. A pattern without a path admits any path, query and fragment. A
  // missing port equals 443. The scheme must be the same. Hosts compare without case, and user
  // info is ignored. Neither a subdomain nor a longer host that starts with the pattern's host
  // matches.
  const Row rows[] = {
      {"https://crm.example.invalid", "https://crm.example.invalid/", true},
      {"https://crm.example.invalid", "https://crm.example.invalid/a/b?x=1#f", true},
      {"https://crm.example.invalid", "https://crm.example.invalid:443/a", true},
      {"https://crm.example.invalid", "https://crm.example.invalid:444/", false},
      {"https://crm.example.invalid", "http://crm.example.invalid/", false},
      {"https://crm.example.invalid", "wss://crm.example.invalid/", false},
      {"https://crm.example.invalid", "https://CRM.Example.INVALID/x", true},
      {"https://crm.example.invalid", "https://user:pw@crm.example.invalid/", true},
      {"https://crm.example.invalid", "https://a.crm.example.invalid/", false},
      {"https://crm.example.invalid", "https://crm.example.invalid.evil.invalid/", false},
      {"https://crm.example.invalid/*", "https://crm.example.invalid/", true},
      {"https://crm.example.invalid/*", "https://crm.example.invalid/x/y?z#w", true},
      {"https://crm.example.invalid/*", "https://crm.example.invalid:8443/x", false},
      {"https://CRM.example.invalid/", "https://crm.example.invalid/x", true},
      {"https://crm.example.invalid:8443", "https://crm.example.invalid:8443/x", true},
      {"https://crm.example.invalid:8443", "https://crm.example.invalid/x", false},
      {"https://crm.example.invalid/app/*", "https://crm.example.invalid/app/x", true},
      {"https://crm.example.invalid/app/*", "https://crm.example.invalid/other", false},
      // Outside the supported form, or no host: never matches.
      {"https://crm.example.invalid/:id", "https://crm.example.invalid/x", false},
      {"https://crm.example.invalid/(x|y)", "https://crm.example.invalid/x", false},
      {"crm.example.invalid", "https://crm.example.invalid/", false},
      {"https://", "https://crm.example.invalid/", false},
  };
  for (const Row& row : rows) {
    const UrlParseResult url = parse_url(row.url);
    // Every URL must parse, so a false row measures the pattern and not a failed parse.
    ASSERT_TRUE(url.url) << row.url;
    EXPECT_EQ(match_url_pattern(UrlPattern(row.pattern), *url.url), row.matches)
        << row.pattern << " / " << row.url;
  }
}

TEST(PageOrigin, LocalOnlyForTheLocalPageProtocol) {
  struct Row {
    const char* url;
    bool local;
  };
  // Only the kelvo scheme with host "localhost" or "kelvo-ipc.localhost" is local. Lookalike
  // hosts, other schemes, the empty string and unparsable text are not.
  const Row rows[] = {
      {"kelvo://localhost/bar.html", true},
      {"kelvo://localhost/offline.html?x#y", true},
      {"kelvo://localhost", true},
      {"kelvo://kelvo-ipc.localhost/", true},
      {"kelvo://evil.invalid/bar.html", false},
      {"kelvo://localhost.evil.invalid/", false},
      {"https://localhost/bar.html", false},
      {"http://kelvo.localhost/", false},
      {"file:///bar.html", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_local_page_url(row.url), row.local) << row.url;
  EXPECT_FALSE(call_origin("kelvo://localhost/bar.html").remote);
  // An address that does not parse is treated as remote, and no URL is kept for it.
  const CallOrigin unparsable = call_origin("::::");
  EXPECT_TRUE(unparsable.remote);
  EXPECT_FALSE(unparsable.url.has_value());
}

TEST(PageGate, WrongKeyDropsTheCallWithOneLineNamingNoKey) {
  Gate gate;
  const std::string wrong = make_invoke_key().text;
  ASSERT_NE(wrong, gate.key.text);
  // Presents another full key, a 10-character prefix of it, the real key with one character
  // appended, and a single character. Each must be dropped with no reply.
  for (const std::string& presented : {wrong, wrong.substr(0, 10), gate.key.text + "0", std::string("x")}) {
    testing::internal::CaptureStderr();
    const Answer answer = gate.call("bar_ready", "bar", "kelvo://localhost/bar.html", presented);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.answered);
    EXPECT_EQ(err, std::string(kWrongInvokeKeyLine) + "\n");
    // The log line must not contain even the first 8 characters of the real key.
    EXPECT_EQ(err.find(gate.key.text.substr(0, 8)), std::string::npos);
  }
  EXPECT_EQ(gate.dispatched, 0);
  // An empty run key admits nothing, not even an empty presented key.
  EXPECT_FALSE(invoke_key_matches(InvokeKey{""}, ""));
  EXPECT_EQ(gate.key.text.size(), 64u);
}

TEST(PageGate, RoutesAdmittedCallsAndAnswersTheBridgeTexts) {
  Gate gate;
  const std::string bar = "kelvo://localhost/bar.html";
  Answer a = gate.call("bar_ready", "bar", bar);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "dispatched");
  EXPECT_EQ(gate.dispatched, 1);

  // Refusals carry the name exactly as sent and never reach the dispatcher.
  a = gate.call("Tab_close", "bar", bar);
  EXPECT_EQ(a.value, "Command Tab_close not allowed by ACL");
  a = gate.call("tab_close", "crm", "https://" + host_of(deployment::kPublicCrmUrl) + "/");
  EXPECT_EQ(a.value, "Command tab_close not allowed by ACL");
  EXPECT_EQ(gate.dispatched, 1);

  // An admitted program command the dispatcher does not handle.
  gate.routes.dispatch = [](const platform::InvokeRequest&, platform::Responder) { return false; };
  a = gate.call("tab_new", "bar", bar);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Command tab_new not found");
  gate.routes.dispatch = nullptr;
  EXPECT_EQ(gate.call("tab_new", "bar", bar).value, "Command tab_new not found");

  // Host commands: the drag area's two have a seam; the rest are refused by this host.
  EXPECT_EQ(gate.call(std::string(kStartDragCommand), "bar", bar).value, kNotSupportedByHost);
  gate.routes.start_drag = [&gate](const platform::InvokeRequest&, platform::Responder r) {
    ++gate.dragged;
    r.resolve(nullptr);
  };
  gate.routes.toggle_maximize = [](const platform::InvokeRequest&, platform::Responder r) {
    r.resolve(true);
  };
  a = gate.call(std::string(kStartDragCommand), "bar", bar);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(gate.dragged, 1);
  // The toggle route's resolved value, true, comes back unchanged as the answer.
  EXPECT_EQ(gate.call(std::string(kToggleMaximizeCommand), "bar", bar).value, true);
  EXPECT_EQ(gate.call("window.is_maximized", "bar", bar).value, kNotSupportedByHost);
  // "window.start_drag" belongs to the bar group only, so "crm" is refused even on a local page.
  EXPECT_EQ(gate.call("window.start_drag", "crm", "kelvo://localhost/offline.html").value,
            "Command window.start_drag not allowed by ACL");
  // Still 1, because host routes and refusals never reach dispatch.
  EXPECT_EQ(gate.dispatched, 1);
}

// A page may send a command name of any size; the refusal echoes its first 64 bytes and a mark, and never
// half a character.
TEST(PageGate, RefusalsShortenLongNames) {
  Gate gate;
  const std::string bar = "kelvo://localhost/bar.html";
  const std::string huge(1 << 20, 'x');
  // The 1 MiB name is cut to its first 64 bytes plus "…".
  EXPECT_EQ(gate.call(huge, "bar", bar).value, "Command " + std::string(64, 'x') + "… not allowed by ACL");
  // In UTF-8, "ş" takes two bytes, at positions 64 and 65. Cutting at 64 bytes would split it, so
  // the echo stops at the 63 x's.
  EXPECT_EQ(gate.call(std::string(63, 'x') + "ş" + "tail", "bar", bar).value,
            "Command " + std::string(63, 'x') + "… not allowed by ACL");
  const std::string fits(64, 'y');
  // A name of exactly 64 bytes is echoed whole, with no mark.
  EXPECT_EQ(gate.call(fits, "bar", bar).value, "Command " + fits + " not allowed by ACL");
  EXPECT_EQ(gate.dispatched, 0);
}

// A message the host could not read is answered with its reason once its key matched, and dropped like
// any other call without it.
TEST(PageGate, UnreadableMessageIsRefusedWithItsReasonAfterTheKey) {
  Gate gate;
  platform::InvokeRequest request;
  request.webview_label = "crm";
  request.window_label = "main";
  request.page_url = "https://" + host_of(deployment::kPublicCrmUrl) + "/";
  // The message_error text is what the caller gets back, so the expected value is read from the
  // request itself.
  request.message_error = "bridge message refused: nested deeper than 64 levels";
  request.invoke_key = gate.key.text;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Answer a = gate.send(request);
  // The unreadable-message line may go to either stream, so both are captured and searched
  // together.
  const std::string logged = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.answered);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, *request.message_error);
  EXPECT_NE(logged.find(kUnreadableMessageLine), std::string::npos) << logged;
  // Set directly, because call would swap an empty key for the real one. The key check comes
  // before the message error, so the call is dropped silently.
  request.invoke_key = "";
  testing::internal::CaptureStderr();
  a = gate.send(request);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kWrongInvokeKeyLine) + "\n");
  EXPECT_FALSE(a.answered);
  EXPECT_EQ(gate.dispatched, 0);
}

// The page the view committed decides the origin; the address the calling document gives for itself must
// agree with it, or the call comes from another document (one still running while its view moves on).
TEST(PageGate, DocumentOfAnotherOriginThanTheCommittedPageIsRefused) {
  Gate gate;
  const std::string pub = "https://" + host_of(deployment::kPublicCrmUrl);
  struct Row {
    std::string committed;
    std::optional<std::string> document;
    bool admitted;
  };
  // Without a document address, the committed page alone decides. Same origin with another path,
  // query or an explicit :443 is admitted; any other scheme, host, a blank page or unparsable text
  // is refused, in both directions.
  const Row rows[] = {
      {pub + "/a", std::nullopt, true},
      {pub + "/a", pub + "/b?q#f", true},
      {pub + "/a", pub + ":443/b", true},
      {pub + "/a", "https://foreign.example/", false},
      {pub + "/a", "http://" + host_of(deployment::kPublicCrmUrl) + "/", false},
      {pub + "/a", "kelvo://localhost/offline.html", false},
      {pub + "/a", "about:blank", false},
      {pub + "/a", "not a url", false},
      {"https://foreign.example/", pub + "/a", false},  // a redirect's target claimed by the old page
      {"kelvo://localhost/bar.html", "kelvo://localhost/bar.html", true},
      {"kelvo://localhost/bar.html", pub + "/", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.committed + " / " + row.document.value_or("(none)"));
    // A committed kelvo page gets the bar label and "bar_ready", and anything else gets "crm" and
    // "nav_reload". Both are allowed at their origin, so any refusal here comes only from the
    // document mismatch.
    const bool bar = row.committed.rfind("kelvo:", 0) == 0;
    platform::InvokeRequest request;
    request.command = bar ? "bar_ready" : "nav_reload";
    request.webview_label = bar ? "bar" : "crm";
    request.window_label = "main";
    request.page_url = row.committed;
    request.document_url = row.document;
    request.invoke_key = gate.key.text;
    const Answer a = gate.send(request);
    EXPECT_EQ(a.ok, row.admitted);
    if (!row.admitted) {
      EXPECT_EQ(a.value, "Command " + request.command + " not allowed by ACL");
    }
  }
}

// A call read by its head alone has its arguments read only once it is admitted: a document of another
// origin (a foreign page in a blank window can post with the key) is refused unread, however deep or
// malformed its arguments; the page's own gets the arguments' error, and readable ones reach the command.
TEST(PageGate, ArgumentsAreReadOnlyForAdmittedCalls) {
  Gate gate;
  std::string dispatched_args;
  gate.routes.dispatch = [&](const platform::InvokeRequest& request, platform::Responder r) {
    dispatched_args = request.args.dump() + " " + request.args_text.value_or("-");
    r.resolve("dispatched");
    return true;
  };
  const std::string pub = "https://" + host_of(deployment::kPublicCrmUrl);
  // Nests 200 levels, beyond the 64 named in the expected refusal.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct Row {
    std::string document, args;
    Json answer;
  } rows[] = {
      {"https://foreign.example/", deep, "Command nav_reload not allowed by ACL"},
      {"https://foreign.example/", "[1,", "Command nav_reload not allowed by ACL"},
      {pub + "/b", deep, "bridge message refused: nested deeper than 64 levels"},
      {pub + "/b", "[1,", "malformed bridge message"},
      {pub + "/b", R"({"a":[1]})", "dispatched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.document + " " + row.args.substr(0, 20));
    // Builds the raw bridge text by hand. "href" carries the document address, and the args are
    // spliced in verbatim, including the deep and truncated ones.
    const std::string text = R"({"key":")" + gate.key.text + R"(","command":"nav_reload","href":")" +
                             row.document + R"(","args":)" + row.args + "}";
    platform::InvokeRequest request = platform::read_bridge_message_head(text);
    // Only the head is read, so at this point the args have not been parsed.
    ASSERT_TRUE(request.args_unread);
    request.webview_label = "crm";
    request.window_label = "main";
    // The committed page is on the public host. The href therefore decides whether the document
    // shares its origin, and refused rows get the ACL text without their args being read.
    request.page_url = pub + "/a";
    EXPECT_EQ(gate.send(request).value, row.answer);
  }
  // Only the last row reaches dispatch. There, the parsed args dump to the same text that
  // args_text kept.
  EXPECT_EQ(dispatched_args, R"({"a":[1]} {"a":[1]})");
}

TEST(PageGate, CaseEdgesOfTheTable) {
  Gate gate;
  const std::string pub = "https://" + host_of(deployment::kPublicCrmUrl) + "/";
  const std::string offline = "kelvo://localhost/offline.html";
  auto admitted = [&](const char* command, const char* label, const std::string& url) {
    // Admitted here means only "not refused by the ACL"; dispatch answers "dispatched" for every
    // admitted program command.
    return !refused_by_acl(gate.call(command, label, url), command);
  };
  // The offline page in "crm" may ask for the target and retry, and nothing else.
  EXPECT_TRUE(admitted("crm_target", "crm", offline));
  EXPECT_TRUE(admitted("retry_connection", "crm", offline));
  EXPECT_FALSE(admitted("nav_back", "crm", offline));
  EXPECT_TRUE(admitted("nav_back", "crm", pub));
  // Unread counts come from chat and mail, not from crm.
  EXPECT_FALSE(admitted("report_tab_unread", "crm", pub));
  EXPECT_TRUE(admitted("report_tab_unread", "chat", pub));
  // An extra tab on the public host.
  EXPECT_TRUE(admitted("open_tab", "tab-12", pub));
  EXPECT_TRUE(admitted("report_page_state", "tab-12", pub));
  EXPECT_FALSE(admitted("device_token_status", "tab-12", pub));
  // A remote page loaded into the bar webview can call nothing.
  for (const auto& [name, grants] : context().access.allowed)
    EXPECT_FALSE(admitted(name.c_str(), "bar", pub)) << name;
}

}  // namespace
}  // namespace kelvo::appconfig
