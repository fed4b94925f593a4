// The tab commands through the page bridge: new, activate, close with its neighbour, colours with their
// file, open from a page, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "bridge/tab_commands.h"
#include "commands_fixture.h"
#include "shell/config.h"
#include "shell/external.h"

using kelvo::Json;
using kelvo::testing::Answer;
using kelvo::testing::poison;
using kelvo::testing::Shell;
using kelvo::testing::ShellOptions;
using kelvo::testing::with_prefix;
namespace fs = std::filesystem;
namespace tabs = kelvo::tabs;

namespace {

std::string public_host() {
  return std::string(*kelvo::config::public_crm_url().host());
}

// A new extra tab from the bar's button; its label.
std::string new_tab(Shell& shell) {
  Answer answer = shell.call("bar", "tab_new");
  EXPECT_TRUE(answer.ok) << answer.error();
  return shell.tab_labels().back();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct TempDir {
  TempDir() {
    path = fs::temp_directory_path() /
           ("kelvo-commands-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

}  // namespace

// The road of a click on a tab: the bar activates it; it is shown and focused, the others hidden, the
// bar gets the new list.
TEST(TabCommands, NewAndActivate) {
  Shell shell;
  const std::string extra = new_tab(shell);
  auto state = shell.host().webview_state(extra);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->url, shell.crm().href());
  EXPECT_TRUE(state->has_navigation_guard);
  EXPECT_EQ(shell.active_tab(), extra);
  EXPECT_EQ(shell.state().tabs.lock()->tabs.back().title, "Yeni sekme");
  EXPECT_FALSE(shell.state().tabs.lock()->tabs.back().title_pinned);

  shell.mark();
  Answer activated = shell.call("bar", "tab_activate", {{"id", "crm"}});
  ASSERT_TRUE(activated.ok) << activated.error();
  EXPECT_EQ(activated.value, Json(nullptr));
  EXPECT_EQ(shell.active_tab(), "crm");
  EXPECT_EQ(with_prefix(shell.operations_since_mark(), "webview."),
            (std::vector<std::string>{"webview.show crm", "webview.focus crm", "webview.hide " + extra,
                                      shell.bar_pushes_since_mark().at(0)}));
  EXPECT_NE(shell.bar_pushes_since_mark()[0].find(R"(],"active":"crm"}))"), std::string::npos);

  // An id that is not in the list changes nothing and pushes nothing.
  shell.mark();
  Answer unknown = shell.call("bar", "tab_activate", {{"id", "tab-0"}});
  EXPECT_TRUE(unknown.ok);
  EXPECT_TRUE(shell.operations_since_mark().empty());
  EXPECT_EQ(shell.active_tab(), "crm");
}

TEST(TabCommands, CloseRefusesFixedAndUnknownTabs) {
  Shell shell;
  EXPECT_EQ(shell.call("bar", "tab_close", {{"id", "crm"}}).error(), "sabit sekme kapatılamaz");
  EXPECT_EQ(shell.call("bar", "tab_close", {{"id", "tab-0"}}).error(), "sekme bulunamadı");
  EXPECT_EQ(shell.tab_labels(), std::vector<std::string>{"crm"});
  EXPECT_TRUE(with_prefix(shell.operations_since_mark(), "webview.").empty());
}

// With "crm", A and B: the closed active tab hands over to the one before it (or the new first one); a
// closed inactive tab leaves the active one and only pushes the bar.
TEST(TabCommands, CloseActivatesTheNeighbour) {
  struct Row {
    const char* closed;  // "A" or "B"
    const char* active;  // before the close: "A", "B" or "crm"
    const char* after;   // active after it
  };
  const Row rows[] = {{"B", "B", "A"}, {"A", "A", "crm"}, {"B", "crm", "crm"}, {"A", "B", "B"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("close ") + row.closed + " while " + row.active + " is active");
    Shell shell;
    const std::string a = new_tab(shell);
    const std::string b = new_tab(shell);
    const auto name = [&](std::string_view which) {
      return which == "A" ? a : which == "B" ? b : std::string(which);
    };
    ASSERT_TRUE(shell.call("bar", "tab_activate", {{"id", name(row.active)}}).ok);
    shell.mark();
    Answer closed = shell.call("bar", "tab_close", {{"id", name(row.closed)}});
    ASSERT_TRUE(closed.ok) << closed.error();
    EXPECT_EQ(closed.value, Json(nullptr));
    EXPECT_EQ(shell.active_tab(), name(row.after));
    EXPECT_EQ(shell.host().webview(name(row.closed)), nullptr);
    std::vector<std::string> left = {"crm", a, b};
    std::erase(left, name(row.closed));
    EXPECT_EQ(shell.tab_labels(), left);
    auto ops = shell.operations_since_mark();
    EXPECT_EQ(with_prefix(ops, "webview.close"),
              std::vector<std::string>{"webview.close " + name(row.closed)});
    const bool handed_over = std::string(row.closed) == row.active;
    EXPECT_EQ(with_prefix(ops, "webview.show").size(), handed_over ? 1u : 0u);
    ASSERT_EQ(shell.bar_pushes_since_mark().size(), 1u);
    EXPECT_NE(shell.bar_pushes_since_mark()[0].find("\"active\":\"" + name(row.after) + "\""),
              std::string::npos);
    EXPECT_EQ(shell.log_lines_with("sekme kapatıldı id=\"" + name(row.closed) + "\"").size(), 1u);
  }
}

TEST(TabCommands, ClosingTheActiveExtraTabInTestModeActivatesCrm) {
  ShellOptions options;
  options.test_mode = true;
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  Shell shell(options);
  const std::string extra = new_tab(shell);
  ASSERT_EQ(shell.active_tab(), extra);
  ASSERT_TRUE(shell.call("bar", "tab_close", {{"id", extra}}).ok);
  EXPECT_EQ(shell.active_tab(), "crm");
  EXPECT_EQ(shell.tab_labels(), (std::vector<std::string>{"chat", "mail", "crm"}));
}

// Two closes of the same tab racing as tasks: one closes it, the other finds nothing.
TEST(TabCommands, OverlappingClosesOfOneTab) {
  Shell shell;
  const std::string extra = new_tab(shell);
  auto first = shell.start_call("bar", "tab_close", {{"id", extra}});
  auto second = shell.start_call("bar", "tab_close", {{"id", extra}});
  Answer a = shell.wait(first);
  Answer b = shell.wait(second);
  EXPECT_NE(a.ok, b.ok);
  EXPECT_EQ((a.ok ? b : a).error(), "sekme bulunamadı");
  EXPECT_EQ(shell.tab_labels(), std::vector<std::string>{"crm"});
}

// Closes of two neighbours overlapping as tasks (B active, then A, each before the other has shown
// anything): the active tab ends on one that is still there, it is the one shown, and the bar's last
// push says so.
TEST(TabCommands, OverlappingClosesOfNeighboursKeepTheActiveTab) {
  Shell shell;
  const std::string a = new_tab(shell);
  const std::string b = new_tab(shell);
  ASSERT_EQ(shell.active_tab(), b);
  // The UI thread is held, so each close stops at its first webview operation, after its list change.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(shell.host().post([released] { released.wait(); }));
  shell.mark();
  // A list change signals nothing to the host, so this looks until it sees it (within a bound).
  const auto gone = [&](const std::string& label) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::string> labels = shell.tab_labels();
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) return true;
      std::this_thread::yield();
    }
    return false;
  };
  const auto close = [&](const std::string& id) {
    return std::async(std::launch::async,
                      [&shell, id] { return kelvo::tab_commands::tab_close(shell.host(), "bar", id); });
  };
  auto close_b = close(b);
  ASSERT_TRUE(gone(b));
  auto close_a = close(a);
  ASSERT_TRUE(gone(a));
  release.set_value();
  EXPECT_TRUE(close_b.get().ok());
  EXPECT_TRUE(close_a.get().ok());
  ASSERT_TRUE(shell.host().wait_idle());

  EXPECT_EQ(shell.tab_labels(), std::vector<std::string>{"crm"});
  EXPECT_EQ(shell.active_tab(), "crm");
  auto active = kelvo::tabs::active_tab_webview(shell.host());
  ASSERT_TRUE(active.ok()) << active.error();
  EXPECT_EQ(active.value()->label(), "crm");
  EXPECT_TRUE(shell.host().webview_state("crm")->visible);
  ASSERT_FALSE(shell.bar_pushes_since_mark().empty());
  EXPECT_NE(shell.bar_pushes_since_mark().back().find(R"(],"active":"crm"}))"), std::string::npos);
  EXPECT_EQ(shell.bar_pushes_since_mark().back().find(a), std::string::npos);
}

TEST(TabCommands, SetColorChecksAndStoresTheColour) {
  TempDir dir;
  ShellOptions options;
  options.test_mode = true;
  options.config_dir = dir.path / "settings";
  options.tabs = {tabs::Kind::Chat, tabs::Kind::Mail, tabs::Kind::Main};
  Shell shell(options);
  const fs::path file = *options.config_dir / "tab-colors.json";

  EXPECT_EQ(shell.call("bar", "tab_set_color", {{"id", "crm"}, {"color", "#ef4444"}}).error(),
            "bu sekmenin rengi değiştirilemez");
  EXPECT_EQ(shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "red"}}).error(),
            "renk #rrggbb biçiminde olmalı");
  EXPECT_EQ(shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "#10b98"}}).error(),
            "renk #rrggbb biçiminde olmalı");
  EXPECT_FALSE(fs::exists(file));

  // Both colours, in capitals: kept in lower case, "chat" before "mail", four lines, no final line break.
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "mail"}, {"color", "#EF4444"}}).ok);
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "#A855F7"}}).ok);
  EXPECT_EQ(read_file(file), "{\n  \"chat\": \"#a855f7\",\n  \"mail\": \"#ef4444\"\n}");
  auto pushes = shell.bar_pushes_since_mark();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_NE(
      pushes[1].find(R"("id":"chat","title":"Sohbet","closable":false,"icon":"chat","color":"#a855f7")"),
      std::string::npos)
      << pushes[1];

  // The default colour (in capitals) and null both remove the entry; the bar shows the default.
  shell.mark();
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "#10B981"}}).ok);
  EXPECT_EQ(read_file(file), "{\n  \"mail\": \"#ef4444\"\n}");
  EXPECT_NE(shell.bar_pushes_since_mark().at(0).find(R"("icon":"chat","color":"#10b981")"),
            std::string::npos);
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "mail"}}).ok);
  EXPECT_EQ(read_file(file), "{}");
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "mail"}, {"color", nullptr}}).ok);
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_TRUE(shell.state().tabs.lock()->colors.empty());
  // Written whole through the host's file service (temporary file, then rename).
  EXPECT_FALSE(with_prefix(shell.host().recording_files()->calls(), "replace ").empty());
}

TEST(TabCommands, SetColorKeepsTheChangeWhenTheFileCannotBeWritten) {
  TempDir dir;
  fs::create_directories(dir.path);
  std::ofstream(dir.path / "plain-file") << "x";
  ShellOptions options;
  options.config_dir = dir.path / "plain-file" / "settings";
  Shell shell(options);
  Answer answer = shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "#ef4444"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(shell.state().tabs.lock()->colors.at("chat"), "#ef4444");
  auto warned = shell.log_lines_with("sekme renkleri kaydedilemedi");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN"), std::string::npos);
  EXPECT_NE(warned[0].find("error="), std::string::npos);
  EXPECT_EQ(shell.bar_pushes_since_mark().size(), 1u);
}

TEST(TabCommands, WithoutASettingsFolderNothingIsWritten) {
  Shell shell;
  ASSERT_TRUE(shell.call("bar", "tab_set_color", {{"id", "mail"}, {"color", "#ef4444"}}).ok);
  EXPECT_TRUE(with_prefix(shell.host().recording_files()->calls(), "replace ").empty());
  EXPECT_EQ(shell.state().tabs.lock()->colors.at("mail"), "#ef4444");
}

TEST(TabCommands, PoisonedTabListIsAnswered) {
  Shell shell;
  const std::string extra = new_tab(shell);
  poison(shell.state().tabs);
  EXPECT_EQ(shell.call("bar", "tab_close", {{"id", extra}}).error(),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(shell.call("bar", "tab_set_color", {{"id", "chat"}, {"color", "#ef4444"}}).error(),
            "poisoned lock: another task failed inside");
  EXPECT_TRUE(shell.call("bar", "tab_activate", {{"id", "crm"}}).ok);
  EXPECT_NE(shell.host().webview(extra), nullptr);
}

// A CRM page opens a same-origin address as an active extra tab and any other address in the browser.
TEST(TabCommands, OpenTabFromAPage) {
  Shell shell;
  Answer same = shell.call("crm", "open_tab", {{"url", "/reports/42?tab=1"}});
  ASSERT_TRUE(same.ok) << same.error();
  EXPECT_EQ(same.value, Json(nullptr));
  const std::string opened = shell.tab_labels().back();
  ASSERT_NE(opened, "crm");
  EXPECT_EQ(shell.active_tab(), opened);
  EXPECT_EQ(shell.host().webview_state(opened)->url, "https://" + public_host() + "/reports/42?tab=1");
  EXPECT_TRUE(shell.host().webview_state(opened)->focused);

  Answer other = shell.call(opened, "open_tab", {{"url", "https://elsewhere.example/doc"}});
  ASSERT_TRUE(other.ok) << other.error();
  EXPECT_EQ(shell.host().recording_shell()->opened(),
            std::vector<std::string>{"https://elsewhere.example/doc"});
  // Same host on another port is another origin.
  ASSERT_TRUE(shell.call("crm", "open_tab", {{"url", "https://" + public_host() + ":8443/x"}}).ok);
  EXPECT_EQ(shell.host().recording_shell()->opened().size(), 2u);
  // A refused scheme is still answered null.
  EXPECT_TRUE(shell.call("crm", "open_tab", {{"url", "file:///etc/passwd"}}).ok);
  EXPECT_EQ(shell.tab_labels().size(), 2u);

  Answer bad = shell.call("crm", "open_tab", {{"url", "https://exa mple.com/"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(bad.error().empty());
  // The bar is refused by the access table before the command's own check.
  EXPECT_EQ(shell.call("bar", "open_tab", {{"url", "/x"}}).error(), "Command open_tab not allowed by ACL");
}

// A page that opens tabs in a loop gets no more than the bound of extra tabs, even with every call in
// flight at once; the bar's new tab is refused the same way, and a closed tab makes room again.
TEST(TabCommands, ExtraTabsAreBounded) {
  Shell shell;
  std::vector<std::shared_ptr<kelvo::platform::headless::InvokeOutcome>> calls;
  for (std::size_t i = 0; i < tabs::kMaxExtraTabs + 10; ++i)
    calls.push_back(shell.start_call("crm", "open_tab", {{"url", "/doc/" + std::to_string(i)}}));
  std::size_t opened = 0, refused = 0;
  for (const auto& call : calls) {
    Answer answer = shell.wait(call);
    if (answer.ok)
      ++opened;
    else if (answer.error() == tabs::kTooManyTabsText)
      ++refused;
  }
  EXPECT_EQ(opened, tabs::kMaxExtraTabs);
  EXPECT_EQ(refused, 10u);
  EXPECT_EQ(shell.tab_labels().size(), 1 + tabs::kMaxExtraTabs);
  EXPECT_EQ(shell.call("bar", "tab_new").error(), tabs::kTooManyTabsText);
  ASSERT_TRUE(shell.call("bar", "tab_close", {{"id", shell.tab_labels().back()}}).ok);
  EXPECT_TRUE(shell.call("crm", "open_tab", {{"url", "/again"}}).ok);
  EXPECT_EQ(shell.tab_labels().size(), 1 + tabs::kMaxExtraTabs);
}

// Addresses a page sends out in a loop start the desktop's handler only within the budget: a burst, then
// one more per interval; the refused run is logged once.
TEST(TabCommands, AddressesSentOutAreBounded) {
  Shell shell;
  for (std::size_t i = 0; i < kelvo::external::kExternalOpenBurst + 5; ++i)
    EXPECT_TRUE(
        shell.call("crm", "open_tab", {{"url", "https://elsewhere.example/" + std::to_string(i)}}).ok);
  EXPECT_EQ(shell.host().recording_shell()->opened().size(), kelvo::external::kExternalOpenBurst);
  shell.host().fake_clock()->advance(kelvo::external::kExternalOpenInterval);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(shell.call("crm", "open_tab", {{"url", "https://later.example/"}}).ok);
  EXPECT_EQ(shell.host().recording_shell()->opened().size(), kelvo::external::kExternalOpenBurst + 1);
  EXPECT_EQ(shell.host().recording_shell()->opened().back(), "https://later.example/");
  EXPECT_EQ(shell.log_lines_with("çok fazla dış adres gönderildi").size(), 2u);
}

TEST(TabCommands, OpenTabTitles) {
  struct Row {
    Json title;
    std::string shown;
    bool pinned;
  };
  const Row rows[] = {{"  Rapor - OnlyOffice  ", "Rapor", true},
                      {" \t ", "Yeni sekme", false},
                      {nullptr, "Yeni sekme", false},
                      {"Teklif", "Teklif", true}};
  Shell shell;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title.dump());
    ASSERT_TRUE(shell.call("crm", "open_tab", {{"url", "/doc"}, {"title", row.title}}).ok);
    tabs::Tab tab = shell.state().tabs.lock()->tabs.back();
    EXPECT_EQ(tab.title, row.shown);
    EXPECT_EQ(tab.title_pinned, row.pinned);
  }
}

TEST(TabCommands, ColoursFileText) {
  EXPECT_EQ(kelvo::tab_commands::tab_colors_text({}), "{}");
  EXPECT_EQ(kelvo::tab_commands::tab_colors_text({{"mail", "#3b82f5"}}), "{\n  \"mail\": \"#3b82f5\"\n}");
}
