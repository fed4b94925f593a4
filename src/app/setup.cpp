// setup.cpp: the set-up step: folders, start theme, identity, token, state, main window, bar, tabs,
// handlers, layout, showing the window and the background threads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <system_error>
#include <vector>

#include "app/main.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/bar.h"
#include "shell/external.h"
#include "shell/tab_webviews.h"
#include "shell/theme.h"
#include "shell/window.h"

namespace kelvo::app {

namespace {

// Work that runs beside the set-up steps that do not depend on it: a helper of set-up's own that set-up
// always waits for, not one of the program's background threads. Without a thread the work runs when
// set-up asks for its answer.
template <typename T>
class BesideSetup {
 public:
  explicit BesideSetup(std::function<T()> work) : work_(std::move(work)) {
    try {
      running_ = std::async(std::launch::async, work_);
    } catch (const std::system_error&) {
    }
  }
  ~BesideSetup() {
    if (running_.valid()) running_.wait();
  }
  BesideSetup(const BesideSetup&) = delete;
  BesideSetup& operator=(const BesideSetup&) = delete;
  T result() {
    if (running_.valid()) return running_.get();
    return work_();
  }

 private:
  std::function<T()> work_;
  std::future<T> running_;
};

// A settings file's bytes, or nothing when it is missing or cannot be read; a file that is there and does
// not read (a folder in its place, larger than a settings file) is logged with the reason.
std::optional<std::string> read_settings_file(platform::Host& host, const std::filesystem::path& path) {
  platform::Result<std::string> read = host.files().read(path, platform::kMaxSettingsFileBytes);
  if (!read) {
    if (std::error_code missing; std::filesystem::exists(path, missing))
      log::warn(log::target::main, "ayar dosyası okunamadı",
                {log::display("path", path.string()), log::display("error", read.error())});
    return std::nullopt;
  }
  return std::move(read.value());
}

// A settings file as UTF-8 text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_settings_text(platform::Host& host, const std::filesystem::path& path) {
  std::optional<std::string> read = read_settings_file(host, path);
  if (read && !is_valid_utf8(*read)) {
    log::warn(log::target::main, "ayar dosyası okunamadı",
              {log::display("path", path.string()), log::display("error", "not UTF-8 text")});
    return std::nullopt;
  }
  return read;
}

// A save cut short (the program killed, the session ended, the disk full) leaves its temporary file beside
// the file it was replacing; none is ever written again, so they are removed at start. One not written to
// for this long belongs to no save still running, here or in another instance.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

void remove_stale_temporaries(platform::Host& host, const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    for (const platform::Files::RemovedFile& file :
         host.files().remove_stale_temporaries(folder, kStaleTemporaryAge)) {
      if (file.removed)
        log::info(log::target::main, "yarım kalmış bir kaydın geçici dosyası silindi",
                  {log::display("path", file.path.string())});
      else
        log::warn(log::target::main, "yarım kalmış bir kaydın geçici dosyası silinemedi",
                  {log::display("path", file.path.string()), log::display("error", file.removed.error())});
    }
  }
}

void load_tab_colors(platform::Host& host, AppState& state) {
  if (!state.config.config_dir) return;
  const std::filesystem::path path = *state.config.config_dir / tabs::kTabColorsFile;
  std::optional<std::string> text = read_settings_text(host, path);
  if (!text) return;
  auto parsed = tabs::parse_tab_colors(*text);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    log::warn(log::target::main, "sekme renkleri okunamadı, varsayılanlar kullanılıyor",
              {log::display("path", path.string()), log::display("error", *error)});
    return;
  }
  auto colors = tabs::filter_tab_colors(std::get<0>(parsed));
  auto tabs = state.tabs.lock();
  if (!tabs.poisoned()) tabs->colors = std::move(colors);
}

}  // namespace

platform::Status setup(platform::Host& host, ShellConfig config, const SetupInputs& inputs) {
  using platform::Status;
  // 1. Settings folders, without what interrupted saves left in them (the window state's and the token
  // file's folder is the base settings folder in test mode too).
  config.config_dir = host.folders().roaming_data_dir(inputs.identifier);
  std::vector<std::filesystem::path> own_folders;
  if (config.config_dir) own_folders.push_back(*config.config_dir);
  if (config.test) {
    if (config.config_dir) config.config_dir = *config.config_dir / "test";
    if (config.config_dir) own_folders.push_back(*config.config_dir);
    if (auto local = host.folders().local_data_dir(inputs.identifier))
      config.webview_data_dir = *local / "test-webview";
    log::info(log::target::main, "test sürümü: tepsi yok, ayarlar ve web verisi ayrı");
  }
  remove_stale_temporaries(host, own_folders);
  // The reachability check (resolve and connect) runs beside the steps up to the bar's creation, which do
  // not depend on it; its answer (and its log lines) is taken before the tabs are made.
  BesideSetup<window::CrmReachability> reachability(
      [&host, crm = config.crm_url] { return window::probe_crm_reachability(host, crm); });

  // 2. Start theme.
  theme::Theme theme = theme::load_start_theme(config.config_dir, [&host](const std::filesystem::path& path) {
    return read_settings_file(host, path);
  });

  const std::string start_background = theme.bg;

  // 3. Process identity.
  if (Status identity = host.set_app_id(inputs.identifier); identity) {
    log::debug_log(log::target::main, "AppUserModelID ayarlandı", {log::text("app_id", inputs.identifier)});
  } else {
    log::warn(log::target::main, "AppUserModelID ayarlanamadı, bildirimler düşebilir",
              {log::display("error", identity.error())});
  }

  // 4. Stored device token: looked up beside the steps up to the bar's creation. Those log nothing, so the
  // lookup's lines come between the identity's and the bar's as before; the token is held before the
  // bar's line, and no page command runs before set-up has returned.
  BesideSetup<std::optional<StoredToken>> token_lookup(
      [&host, account = account_for(config.crm_url),
       load = inputs.seams.load_stored_token]() -> std::optional<StoredToken> {
        if (!load) return std::nullopt;
        return load(host, account);
      });

  // 5. State record.
  config.app_id = inputs.identifier;
  const Url crm = config.crm_url;
  const bool test = config.test;
  const bool start_in_tray = config.start_in_tray;
  const std::optional<std::filesystem::path> data_dir = config.webview_data_dir;
  std::shared_ptr<AppState> state =
      make_app_state(std::move(config), std::nullopt, std::move(theme), inputs.version);
  host.manage(state);

  // The CRM tab's pages may notify from their first load on (a CRM asks after its login, without a click);
  // given before any view exists, since the engine starts each page process with the permissions it has.
  host.allow_notifications_from(crm.origin().ascii_serialization());

  // 6. Main window: hidden, without frame.
  platform::WindowSpec spec{
      window::kMainWindowLabel, test ? "Kelvo (Test)" : "Kelvo", {1280, 820}, {900, 600}, true, false, false,
      start_background};
  platform::Result<std::shared_ptr<platform::Window>> created = host.create_window(spec);
  if (!created) return created.status();
  std::shared_ptr<platform::Window> main = created.value();

  // 7. Initial content size.
  platform::Result<double> scale = main->scale_factor();
  if (!scale) return scale.status();
  platform::Result<platform::PhysicalSize> inner = main->inner_size();
  if (!inner) return inner.status();
  const double logical_width = inner->width / *scale;
  window::set_content_size(logical_width, inner->height / *scale);

  // 8. Bar webview.
  // The bar's creation and the wait for the reachability check are where set-up waits; the debug log
  // shows how long.
  const auto since = [&host](platform::Clock::TimePoint from) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(host.clock().now() - from).count());
  };
  auto step_start = host.clock().now();
  platform::WebviewSpec bar;
  bar.label = "bar";
  bar.url = platform::WebviewUrl::local("bar.html");
  bar.data_dir = data_dir;
  bar.bounds = {0, 0, logical_width, window::BAR_HEIGHT};
  bar.focus = false;
  bar.lean = true;       // the bar draws a strip of buttons: its web process needs none of the heavy parts
  bar.keep_page = true;  // a link dropped or a script cannot take the bar elsewhere
  bar.after_first_page = true;  // the CRM page's process starts first: the page is what the user waits for
  bar.background = start_background;
  bar.on_page_end = bar::on_bar_process_end(host);  // the window's controls come back at once
  if (auto added = main->add_webview(std::move(bar)); !added) return added.status();
  const long long bar_ms = since(step_start);
  hold_stored_token(*state, token_lookup.result());
  log::debug_log(log::target::main, "bar görünümü oluşturuldu", {log::integer("ms", bar_ms)});

  // 9. Reachability: the check's answer; "ms" is how long set-up waited for it.
  step_start = host.clock().now();
  const bool reachable = window::report_crm_reachability(reachability.result());
  log::debug_log(log::target::main, "CRM erişilebilirliği denetlendi",
                 {log::boolean("reachable", reachable), log::integer("ms", since(step_start))});
  if (!reachable) {
    log::warn(log::target::main, "CRM'e ulaşılamadı, çevrimdışı sayfası açılıyor",
              {log::display("url", external::redact_url(crm))});
  }

  // 10. Tab colours.
  load_tab_colors(host, *state);

  // 11. Tab webviews: in test mode chat and mail first, then always the CRM tab.
  auto content = [&](tabs::Kind kind) -> std::variant<std::string, Url> {
    if (!reachable) return std::string("offline.html");
    if (kind == tabs::Kind::Main) return crm;
    return tabs::tab_home_url(kind, crm).value_or(crm);
  };
  if (test) {
    for (tabs::Kind kind : {tabs::Kind::Chat, tabs::Kind::Mail}) {
      tabs::TabRequest request{content(kind), std::nullopt, false, true, kind, nullptr};
      if (auto tab = tabs::create_tab_webview(host, std::move(request)); !tab) return tab.status();
    }
  }
  tabs::TabRequest crm_tab{content(tabs::Kind::Main), std::nullopt, true, true, tabs::Kind::Main, nullptr};
  if (auto tab = tabs::create_tab_webview(host, std::move(crm_tab)); !tab) return tab.status();

  // 12. Window handlers and the first layout.
  if (!test) main->add_event_handler(window::on_main_window_close_requested(host));
  platform::Result<double> layout_scale = main->scale_factor();
  if (!layout_scale) return layout_scale.status();
  auto shared_scale = std::make_shared<Guarded<double>>(*layout_scale);
  {
    window::LayoutSender sender = window::start_layout_thread(host);
    main->add_event_handler(window::on_main_window_resized(sender, shared_scale));
    platform::Result<platform::PhysicalSize> size = main->inner_size();
    if (!size) return size.status();
    window::apply_layout(host, size->width / *layout_scale, size->height / *layout_scale);
  }  // set-up's own sending end is dropped here

  // 13. Show, or stay in the tray.
  if (!start_in_tray) {
    log::info(log::target::main, "pencere gösteriliyor");
    if (Status shown = main->show(); !shown) return shown;
  } else {
    log::info(log::target::main, "otomatik başlatma: pencere açılmadan tepside kalınıyor");
  }
  log::info(log::target::main, "kurulum tamamlandı");

  // 14. Diagnostic heartbeat.
  if (inputs.env && inputs.env("KELVO_DIAG")) window::start_heartbeat_thread(host);

  // 15. Periodic update thread.
  if (inputs.seams.periodic_update_loop) {
    auto loop = inputs.seams.periodic_update_loop;
    Status started = host.threads().spawn({}, [&host, loop] { loop(host); });
    if (!started) {
      std::fprintf(stderr, "güncelleme iş parçacığı başlatılamadı: %s\n", started.error().c_str());
      std::abort();
    }
  }
  return Status::success();
}

}  // namespace kelvo::app
