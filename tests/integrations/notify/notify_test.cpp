// Page notifications of the CRM tab as a user's day goes (shown, clicked, never clicked, refused by the
// desktop, muted), the other tabs' silence, and the download toasts with their click.
#include <gtest/gtest.h>

#include <fstream>

#include "integrations/notify/download.h"
#include "integrations/notify/mute.h"
#include "integrations/notify/notify.h"
#include "shell/tab_webviews.h"
#include "shell/tabs.h"
#include "tests/core_fixture.h"

using namespace kelvo;
using namespace kelvo::testing;
using platform::PermissionDecision;
using platform::PermissionKind;
using platform::headless::HeadlessNotification;

namespace {

const char* kCrm = "https://crm.example.invalid/app";
constexpr const char* kAppId = "com.marelbrook.kelvo.desktop";

std::unique_ptr<AppRun> started() {
  auto run = std::make_unique<AppRun>(std::vector<std::string>{"kelvo-desktop", "--url", kCrm});
  run->make_reachable("crm.example.invalid", 443);
  run->start();
  // Every thread set-up starts (the layout and update threads) has been started.
  EXPECT_TRUE(run->host->wait_idle());
  return run;
}

std::string open_tab(AppRun& run, tabs::Kind kind) {
  return run.host
      ->call_on_ui([&] {
        tabs::TabRequest request{std::string("about:blank"), std::nullopt, false, true, kind, nullptr};
        return tabs::create_tab_webview(*run.host, std::move(request)).value()->label();
      })
      .value();
}

// Moves the clock one watch interval on and waits until the watcher polled (it sleeps again or ends). The
// watcher is told from the update thread, which sleeps on the same clock, by the length of its sleeps.
void tick(AppRun& run, const std::shared_ptr<HeadlessNotification>& page) {
  auto* clock = run.host->fake_clock();
  ASSERT_TRUE(run.host->wait_until([&] { return clock->sleepers(notify::kWatchInterval) == 1; }));
  unsigned long long begun = clock->sleeps_begun(notify::kWatchInterval);
  clock->advance(notify::kWatchInterval);
  ASSERT_TRUE(run.host->wait_until(
      [&] { return clock->sleeps_begun(notify::kWatchInterval) > begun || page->reports().size() > 1; }));
}

std::vector<std::string> lines_with(AppRun& run, std::string_view text) {
  std::vector<std::string> found;
  for (const std::string& line : run.log.lines())
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// The id of the last "sayfa bildirimi gösteriliyor" line.
uint64_t last_shown_id(AppRun& run) {
  std::vector<std::string> shown = lines_with(run, "sayfa bildirimi gösteriliyor id=");
  if (shown.empty()) return 0;
  std::string line = shown.back();
  return std::stoull(line.substr(line.find("id=") + 3));
}

using Reports = std::vector<std::string>;

}  // namespace

TEST(PageNotifications, ClickedFiveSecondsLaterBringsTheWindowAndTheCrmTabForward) {
  auto run = started();
  std::string chat = open_tab(*run, tabs::Kind::Chat);
  ASSERT_TRUE(run->host->window("main")->minimize());
  auto [handled, page] = run->host->notify_page("crm", "Yeni mesaj", "Ayşe: <b>merhaba</b> & hoş geldin");
  EXPECT_TRUE(handled);
  const uint64_t id = last_shown_id(*run);
  EXPECT_TRUE(run->log.contains("INFO sayfa bildirimi gösteriliyor id=" + std::to_string(id) +
                                " title=Yeni mesaj body_len=35"));
  auto shown = run->host->fake_toasts()->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_id, kAppId);
  EXPECT_EQ(shown[0].title, "Yeni mesaj");
  EXPECT_EQ(shown[0].line, "Ayşe: <b>merhaba</b> & hoş geldin");  // as written, never markup
  EXPECT_EQ(shown[0].document,
            "<toast><visual><binding template=\"ToastGeneric\"><text id=\"1\">Yeni mesaj</text><text "
            "id=\"2\">Ayşe: &lt;b&gt;merhaba&lt;/b&gt; &amp; hoş geldin</text></binding></visual></toast>");
  EXPECT_EQ(page->reports(), Reports{"shown"});

  for (int i = 0; i < 50; ++i) tick(*run, page);  // 5 s
  EXPECT_EQ(page->reports(), Reports{"shown"});
  ASSERT_TRUE(run->host->fake_toasts()->activate(0));
  tick(*run, page);  // the next poll sees it
  ASSERT_TRUE(run->host->wait_until([&] { return page->reports().size() == 2; }));
  run->host->wait_idle();
  EXPECT_EQ(page->reports(), (Reports{"shown", "clicked"}));
  auto window = run->host->window_state("main");
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  EXPECT_EQ(require_app_state(*run->host).tabs.lock()->active, "crm");
  EXPECT_TRUE(run->log.contains("DEBUG bildirim tıklaması sayfaya iletildi id=" + std::to_string(id)));
  EXPECT_EQ(run->host->call_on_ui([&] { return notify::remembered_page_notifications(*run->host); }).value(),
            0u);
}

TEST(PageNotifications, NeverClickedClosesAfterSixHundredPollsAndALaterClickChangesNothing) {
  auto run = started();
  auto [handled, page] = run->host->notify_page("crm", "Hatırlatma", std::string(5000, 'x'));
  EXPECT_TRUE(handled);
  EXPECT_EQ(run->host->fake_toasts()->shown()[0].line.size(), 5000u);  // the whole body
  EXPECT_EQ(lines_with(*run, "body_len=5000").size(), 1u);
  for (int i = 0; i < notify::kWatchPolls - 1; ++i) tick(*run, page);
  EXPECT_EQ(page->reports(), Reports{"shown"});
  tick(*run, page);  // the 600th
  ASSERT_TRUE(run->host->wait_until([&] { return page->reports().size() == 2; }));
  EXPECT_EQ(page->reports(), (Reports{"shown", "closed"}));
  run->host->fake_toasts()->activate(0);
  run->host->wait_idle();
  EXPECT_EQ(page->reports(), (Reports{"shown", "closed"}));
  EXPECT_TRUE(lines_with(*run, "bildirim tıklaması").empty());
}

// A title and body of any size: the desktop is sent their first 64 KiB (cut between characters), the log
// gives the body's whole length.
TEST(PageNotifications, TheDesktopIsSentTheHeadOfLongTexts) {
  auto run = started();
  std::string title;
  for (int i = 0; i < 100000; ++i) title += "ş";
  run->host->notify_page("crm", title, std::string(1 << 20, 'x'));
  auto shown = run->host->fake_toasts()->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, title.substr(0, notify::kMaxToastTextBytes));
  EXPECT_EQ(shown[0].line, std::string(notify::kMaxToastTextBytes, 'x'));
  EXPECT_EQ(lines_with(*run, "body_len=1048576").size(), 1u);
}

TEST(PageNotifications, ARefusedToastClosesAtOnceWithoutAWatcher) {
  auto run = started();
  run->host->fake_toasts()->fail_with("bildirim hizmeti yok");
  std::size_t threads = run->host->counted_threads()->started().size();
  auto [handled, page] = run->host->notify_page("crm", "Yeni", "gövde");
  EXPECT_TRUE(handled);
  EXPECT_EQ(page->reports(), Reports{"closed"});  // before the handler returned
  EXPECT_TRUE(run->log.contains("WARN Windows toast gösterilemedi error=bildirim hizmeti yok"));
  EXPECT_EQ(run->host->counted_threads()->started().size(), threads);
}

// A page that notifies in a loop: one thread polls every shown toast, and beyond the bound of waiting
// toasts a notification is closed at once, reaches no desktop and takes no id (one warning per run).
TEST(PageNotifications, AFloodSharesOneWatcherAndIsBounded) {
  auto run = started();
  const std::size_t threads = run->host->counted_threads()->started().size();
  std::vector<std::shared_ptr<HeadlessNotification>> pages;
  for (std::size_t i = 0; i < notify::kMaxWaitingToasts + 20; ++i)
    pages.push_back(run->host->notify_page("crm", "n" + std::to_string(i), "x").second);
  EXPECT_EQ(run->host->counted_threads()->started().size(), threads + 1);
  EXPECT_EQ(run->host->fake_toasts()->shown().size(), notify::kMaxWaitingToasts);
  EXPECT_EQ(pages.front()->reports(), Reports{"shown"});
  EXPECT_EQ(pages.back()->reports(), Reports{"closed"});
  EXPECT_EQ(lines_with(*run, "WARN çok fazla bildirim bekliyor, gösterilmedi limit=100").size(), 1u);
  const uint64_t last = last_shown_id(*run);

  ASSERT_TRUE(run->host->fake_toasts()->activate(0));
  tick(*run, pages.front());
  ASSERT_TRUE(run->host->wait_until([&] { return pages.front()->reports().size() == 2; }));
  run->host->wait_idle();
  EXPECT_EQ(pages.front()->reports(), (Reports{"shown", "clicked"}));
  EXPECT_EQ(pages[1]->reports(), Reports{"shown"});  // polled by the same thread, still waiting
  auto again = run->host->notify_page("crm", "yeniden", "x").second;
  EXPECT_EQ(again->reports(), Reports{"shown"});
  EXPECT_EQ(last_shown_id(*run), last + 1);
}

TEST(PageNotifications, WhileMutedNothingIsShownNoIdIsTakenAndThePageHearsNothing) {
  auto run = started();
  auto first = run->host->notify_page("crm", "bir", "1");
  const uint64_t id = last_shown_id(*run);
  notify::mute_notifications(*run->host, std::chrono::seconds(3600));
  auto [handled, muted] = run->host->notify_page("crm", "iki", "2");
  EXPECT_TRUE(handled);
  EXPECT_TRUE(run->log.contains("DEBUG bildirim susturuldu"));
  EXPECT_EQ(run->host->fake_toasts()->shown().size(), 1u);
  run->host->fake_clock()->advance(std::chrono::seconds(3600));  // exactly the end of the hour
  run->host->notify_page("crm", "üç", "3");
  EXPECT_EQ(last_shown_id(*run), id + 1);
  EXPECT_EQ(run->host->fake_toasts()->shown().size(), 2u);
  EXPECT_TRUE(muted->reports().empty());
}

// The CRM origin's pages are granted before they ask in the CRM tab; requests are granted there for the
// CRM origin only and refused in every other tab, whose notifications are closed at once and never reach
// the desktop (the engine may hold the up-front grant for all its views).
TEST(PageNotifications, PermissionOnlyForTheCrmOriginOtherTabsDeniedAndMuted) {
  auto run = started();
  std::string chat = open_tab(*run, tabs::Kind::Chat);
  std::string extra = open_tab(*run, tabs::Kind::Extra);
  struct Case {
    std::string tab;
    PermissionKind kind;
    const char* page;
    PermissionDecision decision;
  };
  const Case cases[] = {
      {"crm", PermissionKind::Notifications, "https://crm.example.invalid/inbox", PermissionDecision::Grant},
      {"crm", PermissionKind::Notifications, "https://elsewhere.invalid/", PermissionDecision::Deny},
      {"crm", PermissionKind::Notifications, "http://crm.example.invalid/", PermissionDecision::Deny},
      {"crm", PermissionKind::Media, "https://crm.example.invalid/", PermissionDecision::Default},
      {chat, PermissionKind::Notifications, "https://crm.example.invalid/chat", PermissionDecision::Deny},
      {chat, PermissionKind::Media, "https://crm.example.invalid/chat", PermissionDecision::Default},
      {extra, PermissionKind::Notifications, "https://crm.example.invalid/", PermissionDecision::Deny},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab + " " + c.page);
    EXPECT_EQ(run->host->request_permission(c.tab, c.kind, c.page), c.decision);
  }
  EXPECT_FALSE(run->host->webview_state("crm")->muted);
  EXPECT_TRUE(run->host->webview_state(chat)->muted);
  EXPECT_TRUE(run->host->webview_state(extra)->muted);
  // Granted up front for the CRM origin alone, before any view was made.
  std::vector<std::string> ops = run->ops();
  auto allowed =
      std::find(ops.begin(), ops.end(), "process.notifications_allowed https://crm.example.invalid");
  EXPECT_NE(allowed, ops.end());
  EXPECT_LT(allowed - ops.begin(), std::find_if(ops.begin(), ops.end(), [](const std::string& op) {
                                     return op.starts_with("webview.create");
                                   }) - ops.begin());
  EXPECT_EQ(
      std::count_if(ops.begin(), ops.end(),
                    [](const std::string& op) { return op.starts_with("process.notifications_allowed"); }),
      1);
  EXPECT_TRUE(run->host->webview_state("crm")->notification_requests_answered);
  EXPECT_FALSE(run->host->webview_state(chat)->notification_requests_answered);
  EXPECT_FALSE(run->host->webview_state(extra)->notification_requests_answered);
  // No tab but the CRM tab raises a toast.
  for (const std::string& tab : {chat, extra}) {
    auto [handled, page] = run->host->notify_page(tab, "sohbet", "x");
    EXPECT_TRUE(handled);
    EXPECT_EQ(page->reports(), Reports{"closed"});
  }
  EXPECT_TRUE(run->host->fake_toasts()->shown().empty());
}

// The desktop's answer comes when it comes: the notification is handled at once, and shown (watched) or
// closed follows the answer, given on another thread.
TEST(PageNotifications, TheOutcomeFollowsTheDesktopsLaterAnswer) {
  auto run = started();
  auto* toasts = run->host->fake_toasts();
  toasts->hold_answers();
  auto [handled, page] = run->host->notify_page("crm", "bekleyen", "x");
  EXPECT_TRUE(handled);
  EXPECT_TRUE(page->reports().empty());
  ASSERT_TRUE(toasts->answer_held());
  ASSERT_TRUE(run->host->wait_until([&] { return page->reports() == Reports{"shown"}; }));
  ASSERT_TRUE(toasts->activate(0));
  tick(*run, page);
  ASSERT_TRUE(run->host->wait_until([&] { return page->reports().size() == 2; }));
  EXPECT_EQ(page->reports(), (Reports{"shown", "clicked"}));

  toasts->fail_with("yanıt yok");
  toasts->hold_answers();
  auto refused = run->host->notify_page("crm", "reddedilen", "x").second;
  EXPECT_TRUE(refused->reports().empty());
  ASSERT_TRUE(toasts->answer_held());
  ASSERT_TRUE(run->host->wait_until([&] { return refused->reports() == Reports{"closed"}; }));
  EXPECT_TRUE(run->log.contains("WARN Windows toast gösterilemedi error=yanıt yok"));
}

TEST(Downloads, EachEndGivesItsToastAndOnlyASavedFileRevealsOnClick) {
  auto run = started();
  std::string chat = open_tab(*run, tabs::Kind::Chat);
  std::filesystem::path folder = run->dir.path / "Downloads";
  std::filesystem::create_directories(folder);
  std::filesystem::path saved = folder / "rapor.pdf";
  std::ofstream(saved) << "pdf";
  notify::mute_notifications(*run->host, notify::UntilUnmuted{});  // shell toasts are not muted

  using platform::DownloadEvent;
  EXPECT_TRUE(run->host->download(
      "crm", {DownloadEvent::Kind::Started, "https://crm.example.invalid/r?t=1", saved, false}));
  struct Case {
    std::string tab;
    DownloadEvent event;
    std::string title, line, log;
    bool activatable;
  };
  const std::string done = "İndirme tamamlandı", failed = "İndirme başarısız";
  const std::vector<Case> cases = {
      {"crm",
       {DownloadEvent::Kind::Finished, "https://x/r", saved, true},
       done,
       "rapor.pdf → Downloads",
       "INFO indirme tamamlandı path=" + saved.string(),
       true},
      {chat,
       {DownloadEvent::Kind::Finished, "https://x/r", std::filesystem::path("/rapor.pdf"), true},
       done,
       "rapor.pdf → indirme klasörü",
       "INFO indirme tamamlandı path=/rapor.pdf",
       true},
      {"crm",
       {DownloadEvent::Kind::Finished, "https://x/r", std::nullopt, true},
       done,
       "Dosya indirme klasörüne kaydedildi.",
       "INFO indirme tamamlandı (yol bilinmiyor)",
       false},
      {"crm",
       {DownloadEvent::Kind::Finished, "https://x/r", std::nullopt, false},
       failed,
       "Dosya indirilemedi.",
       "WARN indirme başarısız file=Dosya",
       false},
      {chat,
       {DownloadEvent::Kind::Finished, "https://x/r", std::filesystem::path("/x/y.zip"), false},
       failed,
       "y.zip indirilemedi.",
       "WARN indirme başarısız file=y.zip",
       false},
      {"crm",
       {DownloadEvent::Kind::Finished, "https://x/r", std::filesystem::path("/x/.."), false},
       failed,
       "dosya indirilemedi.",
       "WARN indirme başarısız file=dosya",
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.line);
    run->host->download(c.tab, c.event);
    ASSERT_TRUE(run->host->wait_until([&] { return run->host->fake_toasts()->shown().size() == i + 1; }));
    auto toast = run->host->fake_toasts()->shown()[i];
    EXPECT_EQ(toast.title, c.title);
    EXPECT_EQ(toast.line, c.line);
    EXPECT_EQ(toast.activatable, c.activatable);
    EXPECT_TRUE(run->log.contains(c.log));
    EXPECT_TRUE(run->log.contains("INFO kabuk bildirimi title=" + c.title));
  }
  for (const std::string& line : run->log.lines()) EXPECT_EQ(line.find("https://x/r"), std::string::npos);

  // A click shows the saved file; once the file is gone, it says so and opens nothing.
  ASSERT_TRUE(run->host->fake_toasts()->activate(0));
  EXPECT_EQ(run->host->recording_shell()->opened(), std::vector<std::string>{"reveal " + saved.string()});
  std::filesystem::remove(saved);
  ASSERT_TRUE(run->host->fake_toasts()->activate(0));
  EXPECT_EQ(run->host->recording_shell()->opened().size(), 1u);
  EXPECT_EQ(lines_with(*run, "WARN klasör açılamadı error=").size(), 1u);
}

// Downloads a page ends in a loop: the desktop is sent a burst of their toasts, then one per interval;
// each download is still logged, the toasts left out are warned of once.
TEST(Downloads, ToastsOfManyDownloadsAreBounded) {
  auto run = started();
  using platform::DownloadEvent;
  const DownloadEvent finished{DownloadEvent::Kind::Finished, "https://x/f", run->dir.path / "f.bin", true};
  for (std::size_t i = 0; i < notify::kShellToastBurst + 15; ++i) run->host->download("crm", finished);
  ASSERT_TRUE(run->host->wait_until(
      [&] { return run->host->fake_toasts()->shown().size() == notify::kShellToastBurst; }));
  EXPECT_EQ(lines_with(*run, "INFO indirme tamamlandı").size(), notify::kShellToastBurst + 15);
  EXPECT_EQ(lines_with(*run, "WARN çok fazla kabuk bildirimi, gösterilmedi").size(), 1u);
  run->host->fake_clock()->advance(notify::kShellToastInterval);
  run->host->download("crm", finished);
  ASSERT_TRUE(run->host->wait_until(
      [&] { return run->host->fake_toasts()->shown().size() == notify::kShellToastBurst + 1; }));
  run->host->wait_idle();
  EXPECT_EQ(run->host->fake_toasts()->shown().size(), notify::kShellToastBurst + 1);
}

TEST(Downloads, DisplayNames) {
  struct Case {
    std::string path, name, folder;
  };
  const Case cases[] = {
      {"/home/a/Downloads/rapor.pdf", "rapor.pdf", "Downloads"},
      {"/rapor.pdf", "rapor.pdf", "indirme klasörü"},
      {"rapor.pdf", "rapor.pdf", "indirme klasörü"},
      {"/", "dosya", "indirme klasörü"},
      {"/a/b/..", "dosya", "b"},
      {"/a/b/", "b", "a"},
      {"/a/\xff\xfe.txt", "\uFFFD\uFFFD.txt", "a"},
      {"/d\xc3/x", "x", "d\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(download::path_display_name(c.path), c.name);
    EXPECT_EQ(download::folder_display_name(c.path), c.folder);
  }
}
