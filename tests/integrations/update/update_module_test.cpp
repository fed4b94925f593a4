// The shell's updates on the headless host: the periodic check and its statuses in the bar, the bar's
// "update_status" and "update_install", and what a failed install leaves for the pill.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "integrations/update/update.h"
#include "shell/state.h"
#include "tests/core_fixture.h"
#include "update_signing.h"

namespace kelvo::update {
namespace {

using testing::AppRun;
using testing::base64;
using testing::TestKey;

constexpr const char* kEndpoint = "https://updates.test/latest.json";
constexpr const char* kBarPage = "kelvo://localhost/bar.html";
const std::string kPackage = "MZ the installer";
// What a Debian package starts with, and enough of one for the program, which only passes it on.
const std::string kDeb =
    "!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n the rest";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program whose updates come from the test's server (answered in the process) and carry its key.
struct UpdateRun {
  explicit UpdateRun(std::vector<std::string> args = {"kelvo-desktop", "--test"},
                     std::string endpoint = kEndpoint)
      : run(std::move(args)) {
    run.env["TMPDIR"] = (run.dir.path / "tmp").string();
    std::filesystem::create_directories(run.dir.path / "tmp");
    appconfig::UpdaterConfig config;
    config.endpoints = {endpoint};
    config.pubkey = base64(key.public_key_file());
    auto env = [this](std::string_view name) -> std::optional<std::string> {
      auto found = run.env.find(std::string(name));
      if (found == run.env.end()) return std::nullopt;
      return found->second;
    };
    run.host->manage(std::make_shared<UpdateSetup>(UpdateSetup{config, "0.9.1", run.args, env}));
    run.host->fake_http()->set_responder([this](const platform::HttpRequest& request) {
      std::lock_guard<std::mutex> lock(mutex);
      if (request.url == kEndpoint) return platform::Result<platform::HttpResponse>(description);
      if (request.url == "https://packages.test/p.exe")
        return platform::Result<platform::HttpResponse>(package);
      if (request.url == "https://packages.test/k.deb")
        return platform::Result<platform::HttpResponse>(platform::HttpResponse{200, kDeb});
      return platform::Result<platform::HttpResponse>(platform::HttpResponse{404, ""});
    });
  }
  void describe(long status, std::string body) {
    std::lock_guard<std::mutex> lock(mutex);
    description = {status, std::move(body)};
  }
  void offer(const std::string& version, const std::string& signature,
             const std::string& url = "https://packages.test/p.exe") {
    describe(200, R"({"version":")" + version + R"(","notes":"Notlar","url":")" + url + R"(","signature":")" +
                      signature + R"("})");
  }
  void offer_deb(const std::string& version) {
    offer(version, base64(key.sign(kDeb, true)), "https://packages.test/k.deb");
  }
  std::size_t package_downloads() {
    std::size_t n = 0;
    for (const platform::HttpRequest& request : run.host->fake_http()->requests())
      n += request.url == "https://packages.test/k.deb";
    return n;
  }
  std::filesystem::path downloads() const { return run.roaming().parent_path() / "Downloads"; }
  std::filesystem::path temp() const { return run.dir.path / "tmp"; }
  // The update statuses pushed to the bar so far, as their phases (with the new version when there is one).
  std::vector<std::string> pushed() {
    std::vector<std::string> phases;
    for (const std::string& op : run.ops("webview.eval bar")) {
      constexpr std::string_view kCall = "__kelvoApply(\"update\", ";
      const std::size_t at = op.find(kCall);
      if (at == std::string::npos) continue;
      std::string json = op.substr(at + kCall.size());
      Json status = Json::parse(json.substr(0, json.rfind(')')));
      std::string phase = status["phase"];
      if (status["newVersion"].is_string()) phase += " " + status["newVersion"].get<std::string>();
      phases.push_back(phase);
    }
    return phases;
  }
  std::shared_ptr<platform::headless::InvokeOutcome> call(const std::string& command,
                                                          const std::string& label = "bar") {
    auto outcome = run.host->invoke(label, label == "bar" ? kBarPage : "https://crm-test.kelvo.invalid/",
                                    command, Json::object());
    EXPECT_TRUE(run.host->wait_until([&] {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      return outcome->answered;
    }));
    return outcome;
  }
  // Lets the periodic thread run one check: it is asleep, the clock moves on, the check's last push arrives.
  void periodic_check(std::chrono::seconds wait, std::size_t pushes_after) {
    auto& clock = *run.host->fake_clock();
    ASSERT_TRUE(run.host->wait_until([&] { return clock.sleepers() >= 1; }));
    clock.advance(wait);
    ASSERT_TRUE(run.host->wait_until([&] { return pushed().size() >= pushes_after; })) << pushed().size();
  }

  AppRun run;
  TestKey key = TestKey::make();
  std::mutex mutex;
  platform::HttpResponse description{204, ""};
  platform::HttpResponse package{200, kPackage};
};

TEST(Updates, PeriodicChecksAfterTwentySecondsThenEverySixHours) {
  UpdateRun u;
  u.run.start();
  auto& clock = *u.run.host->fake_clock();
  ASSERT_TRUE(u.run.host->wait_until([&] { return clock.sleepers() >= 1; }));
  clock.advance(std::chrono::seconds(19));
  ASSERT_TRUE(u.run.host->wait_idle());
  EXPECT_TRUE(u.pushed().empty());
  u.periodic_check(std::chrono::seconds(1), 2);
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"checking", "idle"}));
  EXPECT_TRUE(u.run.log.contains("DEBUG güncelleme yok current=0.9.1"));
  EXPECT_FALSE(std::filesystem::exists(u.run.roaming() / "test" / kHighWaterMarkFile));

  // Two checks that find nothing push both statuses each time.
  u.periodic_check(std::chrono::seconds(21599), 2);
  ASSERT_TRUE(u.run.host->wait_idle());
  EXPECT_EQ(u.pushed().size(), 2u);
  u.periodic_check(std::chrono::seconds(1), 4);
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"checking", "idle", "checking", "idle"}));

  // A newer release, then a failing server.
  u.offer("v0.9.2", "c2ln");
  u.periodic_check(std::chrono::seconds(21600), 6);
  EXPECT_EQ(u.pushed().back(), "available 0.9.2");
  EXPECT_TRUE(u.run.log.contains("INFO güncelleme bulundu new=0.9.2 current=0.9.1"));
  auto status = u.call("update_status");
  ASSERT_TRUE(status->ok);
  EXPECT_EQ(status->value, Json::parse(R"({"phase":"available","currentVersion":"0.9.1","newVersion":"0.9.2",
      "notes":"Notlar","selfInstallable":true,"manualHint":null,"error":null,"installFailure":null})"));
  u.describe(503, "");
  u.periodic_check(std::chrono::seconds(21600), 8);
  EXPECT_EQ(u.call("update_status")->value["error"],
            Json("Could not fetch a valid release JSON from the remote"));
  EXPECT_TRUE(u.run.log.contains(
      "WARN güncelleme kontrolü başarısız error=Could not fetch a valid release JSON from the remote"));
  EXPECT_EQ(u.run.stop(), 0);
}

TEST(Updates, TheTrayItemRunsOneCheckOnAThreadOfItsOwn) {
  UpdateRun u({"kelvo-desktop"});  // the tray is there outside test mode
  u.run.start();
  ASSERT_TRUE(u.run.host->wait_idle());
  ASSERT_FALSE(u.run.host->request_close("main"));  // hidden to the tray
  const auto asked = [&] {
    std::size_t count = 0;
    for (const platform::HttpRequest& request : u.run.host->fake_http()->requests())
      count += request.url == kEndpoint;
    return count;
  };
  const std::size_t threads = u.run.host->counted_threads()->started().size();
  const int running = u.run.host->counted_threads()->running();

  // Nothing newer: the pill goes through checking back to idle and the window stays hidden.
  ASSERT_TRUE(u.run.host->choose_tray_item("update"));
  ASSERT_TRUE(u.run.host->wait_until([&] { return u.run.host->counted_threads()->running() == running; }));
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"checking", "idle"}));
  EXPECT_EQ(asked(), 1u);
  EXPECT_FALSE(u.run.host->window_state("main")->visible);

  // A newer release: the pill offers it and the window comes back to show it.
  u.offer("0.9.2", "c2ln");
  ASSERT_TRUE(u.run.host->choose_tray_item("update"));
  ASSERT_TRUE(u.run.host->wait_until([&] { return u.run.host->window_state("main")->visible; }));
  ASSERT_TRUE(u.run.host->wait_until([&] { return u.run.host->counted_threads()->running() == running; }));
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"checking", "idle", "checking", "available 0.9.2"}));
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(u.run.host->counted_threads()->started().size(), threads + 2);
  EXPECT_TRUE(u.run.log.contains("INFO güncelleme bulundu new=0.9.2 current=0.9.1"));
  // The periodic thread is still waiting for its first check.
  EXPECT_EQ(u.run.host->fake_clock()->sleepers(), 1);
  EXPECT_EQ(u.run.stop(), 0);
}

// A build whose update server is a placeholder (a host under "invalid", which never resolves) checks
// nothing by itself: the log says so once, and no request is made, however long the program runs.
TEST(Updates, APlaceholderUpdateServerIsNeverCheckedByItself) {
  struct Case {
    const char* endpoint;
    bool placeholder;
  };
  for (const Case& c : {Case{"https://updates.kelvo.invalid/latest.json", true},
                        Case{"https://Updates.Kelvo.INVALID./latest.json", true},
                        Case{"https://updates.invalid.test/latest.json", false}}) {
    SCOPED_TRACE(c.endpoint);
    UpdateRun u({"kelvo-desktop", "--test"}, c.endpoint);
    u.run.start();
    auto& clock = *u.run.host->fake_clock();
    if (c.placeholder) {
      ASSERT_TRUE(u.run.host->wait_until([&] {
        return u.run.log.contains(std::string("INFO ") + kNoServerLog + " endpoint=" + c.endpoint);
      }));
      for (std::chrono::seconds wait : {kFirstCheckDelay, kCheckInterval, kCheckInterval}) {
        ASSERT_TRUE(u.run.host->wait_until([&] { return clock.sleepers() == 1; }));
        clock.advance(wait);
      }
      ASSERT_TRUE(u.run.host->wait_until([&] { return clock.sleepers() == 1; }));
      ASSERT_TRUE(u.run.host->wait_idle());
      EXPECT_TRUE(u.run.host->fake_http()->requests().empty());
      EXPECT_TRUE(u.pushed().empty());
    } else {
      u.periodic_check(kFirstCheckDelay, 2);
      EXPECT_EQ(u.run.host->fake_http()->requests().size(), 1u);
      EXPECT_FALSE(u.run.log.contains(kNoServerLog));
    }
    EXPECT_EQ(u.run.stop(), 0);
  }
}

// The periodic check does not start a second check beside one from the tray; it waits for its next time.
TEST(Updates, ThePeriodicCheckSkipsItsTurnWhileAnotherCheckRuns) {
  UpdateRun u;
  u.run.start();
  auto& clock = *u.run.host->fake_clock();
  ASSERT_TRUE(u.run.host->wait_until([&] { return clock.sleepers() >= 1; }));
  {
    std::shared_ptr<UpdateCheckTurn> tray = take_update_check_turn(get_app_state(*u.run.host));
    ASSERT_TRUE(tray);
    clock.advance(kFirstCheckDelay);
    ASSERT_TRUE(u.run.host->wait_until(
        [&] { return u.run.log.contains("DEBUG güncelleme kontrolü zaten sürüyor"); }));
    ASSERT_TRUE(u.run.host->wait_until([&] { return clock.sleepers() >= 1; }));  // asleep for six hours
  }
  EXPECT_TRUE(u.run.host->fake_http()->requests().empty());
  EXPECT_TRUE(u.pushed().empty());
  u.periodic_check(kCheckInterval, 2);
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"checking", "idle"}));
  EXPECT_EQ(u.run.stop(), 0);
}

TEST(Updates, SettingAnEqualStatusPushesNothing) {
  UpdateRun u;
  u.run.start();
  const std::size_t before = u.pushed().size();
  UpdateStatus status = new_update_status("0.9.1");
  status.phase = UpdatePhase::Available;
  status.new_version = "1.0.0";
  set_update_status(*u.run.host, status);
  set_update_status(*u.run.host, status);
  EXPECT_EQ(u.pushed().size(), before + 1);
  EXPECT_EQ(current_update_status(*u.run.host), status);
  EXPECT_EQ(u.run.stop(), 0);
}

// Two checks store their statuses one after the other, the first one's push reaching the UI thread last:
// the bar is sent what is stored when the push runs, so it does not end on the older status.
TEST(Updates, APushCarriesTheStatusStoredWhenItRuns) {
  UpdateRun u;
  u.run.start();
  const std::size_t before = u.pushed().size();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(u.run.host->post([released] { released.wait(); }));
  UpdateStatus checking = new_update_status("0.9.1");
  checking.phase = UpdatePhase::Checking;
  auto first = std::async(std::launch::async, [&] { set_update_status(*u.run.host, checking); });
  ASSERT_TRUE(u.run.host->wait_until([&] { return current_update_status(*u.run.host) == checking; }));
  // The second check stores its answer while the first one's push still waits for the UI thread.
  UpdateStatus available = new_update_status("0.9.1");
  available.phase = UpdatePhase::Available;
  available.new_version = "0.9.2";
  {
    std::shared_ptr<AppState> state = get_app_state(*u.run.host);
    ASSERT_TRUE(state);
    *state->update.lock() = available;
  }
  release.set_value();
  first.get();
  ASSERT_TRUE(u.run.host->wait_idle());
  std::vector<std::string> pushed = u.pushed();
  ASSERT_EQ(pushed.size(), before + 1);
  EXPECT_EQ(pushed.back(), "available 0.9.2");
  EXPECT_EQ(u.run.stop(), 0);
}

TEST(Updates, InstallIsForTheBarAndNeedsANewerRelease) {
  UpdateRun u;
  u.run.start();
  const std::size_t requests = u.run.host->fake_http()->requests().size();
  for (const char* command : {"update_install", "update_status"}) {
    // The access table turns a tab away before the command's own caller check.
    auto refused = u.call(command, "crm");
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, Json(std::string("Command ") + command + " not allowed by ACL"));
  }
  EXPECT_EQ(u.run.host->fake_http()->requests().size(), requests);

  // No newer release: the error, and the status stays as it was.
  UpdateStatus available = new_update_status("0.9.1");
  available.phase = UpdatePhase::Available;
  available.new_version = "0.9.2";
  set_update_status(*u.run.host, available);
  u.offer("0.9.1", "c2ln");
  auto none = u.call("update_install");
  EXPECT_FALSE(none->ok);
  EXPECT_EQ(none->value, Json("güncelleme bulunamadı"));
  EXPECT_EQ(current_update_status(*u.run.host), available);
  EXPECT_EQ(u.run.stop(), 0);
}

TEST(Updates, AFailedInstallOffersTheSameReleaseAgain) {
  UpdateRun u;
  u.run.start();
  u.offer("1.2.0", base64(u.key.sign("something else", true)));
  auto bad_signature = u.call("update_install");
  EXPECT_FALSE(bad_signature->ok);
  EXPECT_EQ(bad_signature->value, Json("the package's signature does not verify with the configured key"));
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"downloading 1.2.0", "available 1.2.0"}));
  EXPECT_EQ(current_update_status(*u.run.host).notes, "Notlar");
  // The pill says that the package could not be verified (and no package installer was asked).
  EXPECT_EQ(current_update_status(*u.run.host).error, updater::kPackageNotVerifiedText);
  EXPECT_EQ(current_update_status(*u.run.host).install_failure, "unverified");
  EXPECT_TRUE(u.run.log.contains("INFO güncelleme indirildi, kuruluyor"));
  EXPECT_TRUE(u.run.log.contains(
      "WARN güncelleme kurulamadı error=the package's signature does not verify with the configured key"));

  // The platform cannot start the installer: its text is the answer and the program goes on.
  u.offer("1.2.0", base64(u.key.sign(kPackage, true)));
  u.run.host->recording_process()->fail_hand_off_with("no installer here");
  auto refused = u.call("update_install");
  EXPECT_EQ(refused->value, Json("no installer here"));
  EXPECT_EQ(u.pushed().back(), "available 1.2.0");
  EXPECT_EQ(current_update_status(*u.run.host).install_failure, std::nullopt);
  EXPECT_TRUE(u.run.host->loop_running());

  // A 404 for the package.
  {
    std::lock_guard<std::mutex> lock(u.mutex);
    u.package = {404, ""};
  }
  auto missing = u.call("update_install");
  EXPECT_EQ(missing->value, Json("`Download request failed with status: 404 Not Found`"));
  EXPECT_EQ(u.pushed().back(), "available 1.2.0");
  EXPECT_EQ(u.run.stop(), 0);
}

// The package's server may be slow or send it for ever: the install runs off the UI thread, which goes
// on answering the pages, and the pill's second click meanwhile starts no second download.
TEST(Updates, AnInstallLeavesTheUiThreadFreeAndRunsOneAtATime) {
  UpdateRun u;
  u.run.start();
  u.offer("1.2.0", base64(u.key.sign(kPackage, true)));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> downloads{0};
  u.run.host->fake_http()->set_responder([&](const platform::HttpRequest& request) {
    if (request.url == kEndpoint) {
      std::lock_guard<std::mutex> lock(u.mutex);
      return platform::Result<platform::HttpResponse>(u.description);
    }
    ++downloads;
    released.wait_for(std::chrono::seconds(30));  // a bound, so a held UI thread fails the test, not hangs it
    return platform::Result<platform::HttpResponse>(platform::HttpResponse{200, kPackage});
  });
  u.run.host->recording_process()->fail_hand_off_with("no installer here");
  auto first = u.run.host->invoke("bar", kBarPage, "update_install", Json::object());
  ASSERT_TRUE(u.run.host->wait_until([&] { return downloads.load() == 1; }));
  ASSERT_TRUE(u.run.host->wait_idle());
  auto second = u.call("update_install");
  EXPECT_FALSE(second->ok);
  EXPECT_EQ(second->value, Json(kInstallRunningText));
  EXPECT_TRUE(u.call("update_status")->ok);
  {
    std::lock_guard<std::mutex> lock(first->mutex);
    EXPECT_FALSE(first->answered);
  }

  release.set_value();
  ASSERT_TRUE(u.run.host->wait_until([&] {
    std::lock_guard<std::mutex> lock(first->mutex);
    return first->answered;
  }));
  EXPECT_EQ(first->value, Json("no installer here"));
  EXPECT_EQ(downloads.load(), 1);
  // Once it has ended, the pill's click installs again.
  auto again = u.call("update_install");
  EXPECT_EQ(again->value, Json("no installer here"));
  EXPECT_EQ(downloads.load(), 2);
  EXPECT_EQ(u.run.stop(), 0);
}

// A quit while the package trickles in ends the download: the program does not wait for the server.
TEST(Updates, AQuitCancelsADownloadThatIsStillComingIn) {
  UpdateRun u;
  u.run.start();
  u.offer("1.2.0", base64(u.key.sign(kPackage, true)));
  std::atomic<bool> downloading{false};
  std::atomic<bool> cancelled{false};
  u.run.host->fake_http()->set_responder([&](const platform::HttpRequest& request) {
    if (request.url == kEndpoint) {
      std::lock_guard<std::mutex> lock(u.mutex);
      return platform::Result<platform::HttpResponse>(u.description);
    }
    downloading = true;
    // A server that keeps sending, as the real client sees it: it asks whether to go on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (request.cancelled && request.cancelled()) {
        cancelled = true;
        return platform::Result<platform::HttpResponse>::failure(platform::kHttpCancelledText);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return platform::Result<platform::HttpResponse>(platform::HttpResponse{200, kPackage});
  });
  auto install = u.run.host->invoke("bar", kBarPage, "update_install", Json::object());
  ASSERT_TRUE(u.run.host->wait_until([&] { return downloading.load(); }));
  EXPECT_EQ(u.run.stop(), 0);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(u.run.log.contains("WARN güncelleme kurulamadı error=the transfer was cancelled"));
}

TEST(Updates, AHandOffThatComesBackIsReadyAndRestarts) {
  UpdateRun u({"kelvo-desktop", "--test", "--url", "https://crm-test.kelvo.invalid/a"});
  u.run.start();
  u.offer("1.2.0", base64(u.key.sign(kPackage, false)));
  auto installed = u.call("update_install");
  EXPECT_TRUE(installed->ok) << installed->value.dump();
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"downloading 1.2.0", "ready 1.2.0"}));
  const std::vector<std::string> calls = u.run.host->recording_process()->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ends_with(
      "KelvoDesktop-setup.exe /P /R /UPDATE /ARGS --test --url \"https://crm-test.kelvo.invalid/a\""))
      << calls[0];
  EXPECT_TRUE(calls[0].starts_with("installer " + (u.run.dir.path / "tmp").string())) << calls[0];
  EXPECT_EQ(calls[1], "restart kelvo-desktop --test --url https://crm-test.kelvo.invalid/a");
  // The exit clean-up ran before the hand-off, and not again when the loop ended.
  const std::size_t exits = u.run.ops("component.exit").size();
  EXPECT_GT(exits, 0u);
  EXPECT_EQ(u.run.stop(), 0);
  EXPECT_EQ(u.run.ops("component.exit").size(), exits);
}

// A Debian package goes to the desktop's package installer; once it is installed the exit clean-up runs
// (the window's state is saved) and the program starts again in place, as the installed version.
TEST(Updates, AnInstalledDebianPackageRestartsTheProgram) {
  UpdateRun u({"kelvo-desktop", "--test", "--url", "https://crm-test.kelvo.invalid/a"});
  u.run.start();
  u.offer_deb("1.2.0");
  auto installed = u.call("update_install");
  EXPECT_TRUE(installed->ok) << installed->value.dump();
  // While the package installer works (and may ask for the authorization) the pill says it installs.
  EXPECT_EQ(u.pushed(), (std::vector<std::string>{"downloading 1.2.0", "installing 1.2.0", "ready 1.2.0"}));
  const auto handed = u.run.host->fake_package_installer()->handed();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].path.filename(), "kelvo-desktop_1.2.0_amd64.deb");
  EXPECT_EQ(handed[0].path.parent_path().parent_path(), u.temp());
  EXPECT_EQ(handed[0].bytes, kDeb);
  // The temporary folder went with the install, and nothing was kept.
  EXPECT_TRUE(std::filesystem::is_empty(u.temp()));
  EXPECT_FALSE(std::filesystem::exists(u.downloads() / "kelvo-desktop_1.2.0_amd64.deb"));
  EXPECT_EQ(
      u.run.host->recording_process()->calls(),
      (std::vector<std::string>{"restart kelvo-desktop --test --url https://crm-test.kelvo.invalid/a"}));
  const std::size_t exits = u.run.ops("component.exit").size();
  EXPECT_GT(exits, 0u);
  EXPECT_TRUE(u.run.log.contains("INFO güncelleme kuruldu, yeniden başlatılıyor new=1.2.0"));
  EXPECT_EQ(u.run.stop(), 0);
  EXPECT_EQ(u.run.ops("component.exit").size(), exits);
}

// Without an installer that takes it, or when the installer refuses, the package is kept in the download
// folder under the release's name; the pill and a toast say so, the next click takes the kept package
// without downloading it again, and a kept copy that no longer verifies is downloaded anew.
TEST(Updates, APackageThatWasNotInstalledIsKeptAndNotDownloadedAgain) {
  UpdateRun u;
  u.run.start();
  u.offer_deb("1.2.0");
  auto& installer = *u.run.host->fake_package_installer();
  const std::filesystem::path kept = u.downloads() / "kelvo-desktop_1.2.0_amd64.deb";
  installer.answer({platform::PackageInstall::Outcome::NoInstaller, "The name is not activatable"});
  auto none = u.call("update_install");
  EXPECT_FALSE(none->ok);
  EXPECT_EQ(none->value, Json(std::string(updater::kNoPackageInstallerText) + kept.string()));
  EXPECT_EQ(read_file(kept), kDeb);
  EXPECT_TRUE(std::filesystem::is_empty(u.temp()));
  UpdateStatus status = current_update_status(*u.run.host);
  EXPECT_EQ(status.phase, UpdatePhase::Available);
  EXPECT_EQ(status.error, none->value.get<std::string>());
  EXPECT_EQ(status.install_failure, "no-installer");
  ASSERT_TRUE(u.run.host->wait_until([&] { return !u.run.host->fake_toasts()->shown().empty(); }));
  EXPECT_EQ(u.run.host->fake_toasts()->shown()[0].title, kNotInstalledToastTitle);
  EXPECT_EQ(u.run.host->fake_toasts()->shown()[0].line, none->value.get<std::string>());
  ASSERT_TRUE(u.run.host->fake_toasts()->activate(0));
  EXPECT_EQ(u.run.host->recording_shell()->opened(), (std::vector<std::string>{"reveal " + kept.string()}));
  EXPECT_TRUE(u.run.log.contains("WARN güncelleme kurulamadı error=" + none->value.get<std::string>() +
                                 " installer=The name is not activatable"));

  // Each refusal says which it was; the kept package is handed over each time.
  const struct {
    platform::PackageInstall::Outcome outcome;
    const char* text;
    const char* failure;
  } refusals[] = {
      {platform::PackageInstall::Outcome::NotAuthorized, updater::kPackageNotAuthorizedText,
       "not-authorized"},
      {platform::PackageInstall::Outcome::Unresolvable, updater::kPackageDependenciesText, "dependencies"},
      {platform::PackageInstall::Outcome::Failed, updater::kPackageNotInstalledText, "failed"},
  };
  std::size_t handed = 1;
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.failure);
    installer.answer({refusal.outcome, "the installer's own text"});
    auto refused = u.call("update_install");
    EXPECT_EQ(refused->value, Json(std::string(refusal.text) + kept.string()));
    EXPECT_EQ(current_update_status(*u.run.host).error, refused->value.get<std::string>());
    EXPECT_EQ(current_update_status(*u.run.host).install_failure, refusal.failure);
    EXPECT_EQ(u.pushed().back(), "available 1.2.0");
    EXPECT_EQ(u.package_downloads(), 1u);
    ASSERT_EQ(installer.handed().size(), ++handed);
    EXPECT_EQ(installer.handed().back().bytes, kDeb);
    EXPECT_EQ(read_file(kept), kDeb);
  }

  // A kept copy that was changed is not taken: the package is downloaded again.
  std::ofstream(kept, std::ios::binary) << kDeb + "changed";
  auto again = u.call("update_install");
  EXPECT_FALSE(again->ok);
  EXPECT_EQ(u.package_downloads(), 2u);
  EXPECT_EQ(installer.handed().back().bytes, kDeb);

  // Installed from the kept copy: the copy goes, and the program restarts.
  installer.answer({platform::PackageInstall::Outcome::Installed, ""});
  EXPECT_TRUE(u.call("update_install")->ok);
  EXPECT_EQ(u.package_downloads(), 2u);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(std::filesystem::is_empty(u.temp()));
  EXPECT_EQ(u.run.host->recording_process()->calls().size(), 1u);
  EXPECT_EQ(u.run.stop(), 0);
}

// An install waiting for the package installer (the person has not answered its authorization yet) does
// not keep the program from ending.
TEST(Updates, TheWaitForThePackageInstallerEndsWithTheProgram) {
  UpdateRun u;
  u.run.start();
  u.offer_deb("1.2.0");
  u.run.host->fake_package_installer()->hold_until_stopped(true);
  auto waiting = u.run.host->invoke("bar", kBarPage, "update_install", Json::object());
  ASSERT_TRUE(
      u.run.host->wait_until([&] { return !u.run.host->fake_package_installer()->handed().empty(); }));
  EXPECT_EQ(u.run.stop(), 0);
  EXPECT_TRUE(u.run.host->recording_process()->calls().empty());
}

}  // namespace
}  // namespace kelvo::update
