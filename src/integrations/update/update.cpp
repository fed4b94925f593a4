// update.cpp: update statuses and their push, the checks, the install and the
// high-water mark.
#include "integrations/update/update.h"

#include <system_error>

#include "foundation/log.h"
#include "foundation/url.h"
#include "integrations/notify/notify.h"
#include "integrations/update/installer_kind.h"
#include "shell/bar.h"

namespace kelvo::update {

using platform::Result;
using platform::Status;

namespace {

std::string running_version(platform::Host& host) {
  if (std::shared_ptr<AppState> state = get_app_state(host)) return state->running_version;
  if (auto setup = host.try_state<UpdateSetup>()) return setup->running_version;
  return "";
}

UpdateStatus status_of(platform::Host& host, UpdatePhase phase) {
  UpdateStatus status = new_update_status(running_version(host));
  status.phase = phase;
  return status;
}

// A host under "invalid" never resolves: a build configured without an update server has such a
// placeholder, and checking it could only fail. The first endpoint that is not one is given.
std::optional<std::string> real_endpoint(const std::vector<std::string>& endpoints) {
  for (const std::string& endpoint : endpoints) {
    UrlParseResult parsed = parse_url(endpoint);
    std::optional<std::string_view> host = parsed.url ? parsed.url->host() : std::nullopt;
    if (!host) return endpoint;
    std::string_view name = *host;
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name != "invalid" && !name.ends_with(".invalid")) return endpoint;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\v\f";
  const std::size_t start = text.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(space) - start + 1);
}

// The exit hooks run on the UI thread, as at every other exit; an install runs on a task.
void run_exit_cleanup(platform::Host& host) {
  if (host.on_ui_thread()) return host.exit_cleanup();
  (void)host.call_on_ui([&host] {
    host.exit_cleanup();
    return true;
  });
}

std::filesystem::path temp_root(const EnvLookup& env) {
  if (env) {
    if (std::optional<std::string> tmp = env("TMPDIR"); tmp && !tmp->empty()) return *tmp;
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : path;
}

}  // namespace

std::optional<std::string> install_failure_text(updater::InstallFailure failure) {
  switch (failure) {
    case updater::InstallFailure::None:
      return std::nullopt;
    case updater::InstallFailure::Unverified:
      return "unverified";
    case updater::InstallFailure::NoInstaller:
      return "no-installer";
    case updater::InstallFailure::NotAuthorized:
      return "not-authorized";
    case updater::InstallFailure::Dependencies:
      return "dependencies";
    case updater::InstallFailure::Other:
      return "failed";
  }
  return "failed";
}

std::string_view phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::Idle:
      return "idle";
    case UpdatePhase::Checking:
      return "checking";
    case UpdatePhase::Available:
      return "available";
    case UpdatePhase::Downloading:
      return "downloading";
    case UpdatePhase::Installing:
      return "installing";
    case UpdatePhase::Ready:
      return "ready";
    case UpdatePhase::Error:
      return "error";
  }
  return "idle";
}

Json update_status_json(const UpdateStatus& status) {
  const auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["phase"] = std::string(phase_text(status.phase));
  out["currentVersion"] = status.current_version;
  out["newVersion"] = optional(status.new_version);
  out["notes"] = optional(status.notes);
  out["selfInstallable"] = status.self_installable;
  out["manualHint"] = optional(status.manual_hint);
  out["error"] = optional(status.error);
  out["installFailure"] = optional(status.install_failure);
  return out;
}

Result<std::string> serialize_update_status(const UpdateStatus& status) {
  try {
    return to_json_text(update_status_json(status));
  } catch (const std::exception& error) {
    return Result<std::string>::failure(error.what());
  }
}

namespace {

// The bar is sent the status as stored when the push runs on the UI thread: two checks (the periodic one
// and the tray's) that store their statuses one after the other cannot leave the bar on the older one by
// pushing in the other order.
void push_stored_update_status(platform::Host& host, const UpdateStatus& fallback) {
  if (!host.on_ui_thread()) {
    // A task hands the push to the UI thread and waits; once the loop has ended nothing is pushed.
    (void)host.call_on_ui([&host, &fallback] {
      push_stored_update_status(host, fallback);
      return true;
    });
    return;
  }
  UpdateStatus status = fallback;
  if (std::shared_ptr<AppState> state = get_app_state(host)) {
    auto stored = state->update.lock();
    if (!stored.poisoned()) status = *stored;
  }
  bar::push_to_bar(host, "update", update_status_json(status));
}

}  // namespace

void set_update_status(platform::Host& host, UpdateStatus status) {
  if (std::shared_ptr<AppState> state = get_app_state(host)) {
    auto stored = state->update.lock();
    if (!stored.poisoned()) {
      if (*stored == status) return;
      *stored = status;
    }
  }
  push_stored_update_status(host, status);
}

UpdateStatus current_update_status(platform::Host& host) {
  if (std::shared_ptr<AppState> state = get_app_state(host)) {
    auto stored = state->update.lock();
    if (!stored.poisoned()) return *stored;
    return new_update_status(state->running_version);
  }
  return new_update_status(running_version(host));
}

bool compare_release_version(platform::Files& files, const std::optional<std::filesystem::path>& folder,
                             const std::string& running, const release::ReleaseDescription& description) {
  const Version& release = description.version;
  if (folder) {
    const std::filesystem::path path = *folder / kHighWaterMarkFile;
    std::optional<Version> mark;
    if (Result<std::string> text = files.read(path, platform::kMaxSettingsFileBytes)) {
      mark = parse_version(trim(*text));
      if (!mark)
        log::warn(log::target::update, "sürüm işareti okunamadı",
                  {log::display("path", path.string()), log::display("error", "not a version")});
    } else if (std::error_code missing; std::filesystem::exists(path, missing)) {
      log::warn(log::target::update, "sürüm işareti okunamadı",
                {log::display("path", path.string()), log::display("error", text.error())});
    }
    const int order = mark ? compare_versions(release, *mark) : 1;
    if (order < 0) {
      log::warn(log::target::update,
                "yayın sunucusu daha önce gördüğümüzden ESKİ bir sürüm "
                "bildiriyor — sürüm geri çekilmiş olabilir "
                "ya da araya giren biri vardır",
                {log::display("advertised", release.to_string()),
                 log::display("previously_seen", mark->to_string())});
    } else if (order > 0) {
      Status written = files.create_dirs(*folder);
      if (written) written = files.replace(path, release.to_string());
      if (!written)
        log::debug_log(log::target::update, "sürüm işareti yazılamadı",
                       {log::display("error", written.error())});
    }
  }
  std::optional<Version> current = parse_version(running);
  return current && compare_versions(release, *current) > 0;
}

Result<updater::Updater> make_updater(platform::Host& host) {
  std::shared_ptr<UpdateSetup> setup = host.try_state<UpdateSetup>();
  if (!setup) return Result<updater::Updater>::failure(updater::kNoEndpointsText);
  std::optional<std::filesystem::path> folder;
  if (std::shared_ptr<AppState> state = get_app_state(host)) folder = state->config.config_dir;

  updater::UpdaterOptions options;
  options.running_version = running_version(host);
  options.args = setup->args;
  options.description_timeout = kDescriptionTimeout;
  options.comparator = [&files = host.files(), folder](const std::string& running,
                                                       const release::ReleaseDescription& description) {
    return compare_release_version(files, folder, running, description);
  };
  options.pre_exit = [&host] { run_exit_cleanup(host); };
  options.package_name = setup->package_name;
  // The pill says the package is being installed while the system may ask for the authorization.
  options.on_installing = [&host](const std::string& version) {
    UpdateStatus installing = status_of(host, UpdatePhase::Installing);
    installing.new_version = version;
    set_update_status(host, std::move(installing));
  };
  // The wait for the desktop's package installer ends with the program.
  options.stop = [&host] {
    std::shared_ptr<AppState> state = get_app_state(host);
    return (state && state->quitting.load()) || !host.post([] {});
  };

  updater::UpdaterServices services;
  services.http = &host.http();
  services.files = &host.files();
  services.process = &host.process();
  services.package_installer = &host.package_installer();
  services.temp_root = temp_root(setup->env);
  if (setup->env) services.system_root = setup->env("SYSTEMROOT");
  services.installer_kind = installer::installer_kind();
  // A quit does not wait for a server that trickles: its download or check ends with the program.
  services.cancelled = [&host] { return host.stopping(); };
  return updater::configure(setup->config, std::move(options), std::move(services));
}

Result<std::optional<updater::FoundUpdate>> check_update_blocking(platform::Host& host) {
  Result<updater::Updater> made = make_updater(host);
  if (!made) return Result<std::optional<updater::FoundUpdate>>::failure(made.error());
  return updater::check(*made);
}

void check_for_update(platform::Host& host) {
  const std::string version = running_version(host);
  set_update_status(host, status_of(host, UpdatePhase::Checking));
  Result<std::optional<updater::FoundUpdate>> checked = check_update_blocking(host);
  if (!checked) {
    log::warn(log::target::update, "güncelleme kontrolü başarısız", {log::display("error", checked.error())});
    UpdateStatus status = status_of(host, UpdatePhase::Error);
    status.error = checked.error();
    set_update_status(host, std::move(status));
    return;
  }
  if (!*checked) {
    log::debug_log(log::target::update, "güncelleme yok", {log::display("current", version)});
    set_update_status(host, status_of(host, UpdatePhase::Idle));
    return;
  }
  const updater::FoundUpdate& found = **checked;
  log::info(log::target::update, "güncelleme bulundu",
            {log::display("new", found.version), log::display("current", version)});
  UpdateStatus status = status_of(host, UpdatePhase::Available);
  status.new_version = found.version;
  status.notes = found.notes;
  set_update_status(host, std::move(status));
}

void periodic_update_loop(platform::Host& host) {
  // Without a real update server the thread only keeps its times; the tray's check still runs when asked.
  bool placeholder = false;
  if (std::shared_ptr<UpdateSetup> setup = host.try_state<UpdateSetup>();
      setup && !setup->config.endpoints.empty() && !real_endpoint(setup->config.endpoints)) {
    placeholder = true;
    log::info(log::target::update, kNoServerLog, {log::display("endpoint", setup->config.endpoints.front())});
  }
  host.clock().sleep_for(kFirstCheckDelay);
  // A host whose event loop has ended takes no posts: nothing could show a
  // status any more.
  while (host.post([] {})) {
    if (!placeholder) {
      // A check from the tray that is running now stands for this one.
      if (std::shared_ptr<UpdateCheckTurn> turn = take_update_check_turn(get_app_state(host)))
        check_for_update(host);
      else
        log::debug_log(log::target::update, "güncelleme kontrolü zaten sürüyor");
    }
    host.clock().sleep_for(kCheckInterval);
  }
}

Status download_and_install_update(const updater::FoundUpdate& update, updater::KeptPackage* kept) {
  return updater::download_and_install(
      update, [] { log::info(log::target::update, "güncelleme indirildi, kuruluyor"); }, kept);
}

Result<Json> update_status_answer(platform::Host& host) {
  const UpdateStatus status = current_update_status(host);
  Result<std::string> text = serialize_update_status(status);
  if (!text) return Result<Json>::failure(text.error());
  return update_status_json(status);
}

Status install_update(platform::Host& host) {
  Result<std::optional<updater::FoundUpdate>> checked = check_update_blocking(host);
  if (!checked) return checked.status();
  if (!*checked) return Status::failure(kNoUpdateText);
  const updater::FoundUpdate& found = **checked;

  UpdateStatus downloading = status_of(host, UpdatePhase::Downloading);
  downloading.new_version = found.version;
  set_update_status(host, std::move(downloading));

  updater::KeptPackage kept;
  bool handed_to_package_installer = false;
  if (Status installed = download_and_install_update(found, &kept); !installed) {
    // The pill offers the same release again; the error is the answer, and the log says it too (the
    // line before it says the package is being installed).
    handed_to_package_installer = kept.not_installed;
    if (handed_to_package_installer)
      log::warn(log::target::update, "güncelleme kurulamadı",
                {log::display("error", installed.error()), log::display("installer", kept.detail)});
    else
      log::warn(log::target::update, "güncelleme kurulamadı", {log::display("error", installed.error())});
    UpdateStatus available = status_of(host, UpdatePhase::Available);
    available.new_version = found.version;
    available.notes = found.notes;
    // The pill says why the package was not installed and where it is, or that it did not verify.
    if (handed_to_package_installer) available.error = installed.error();
    if (kept.failure == updater::InstallFailure::Unverified)
      available.error = updater::kPackageNotVerifiedText;
    if (std::optional<std::string> failure = install_failure_text(kept.failure))
      available.install_failure = std::move(failure);
    set_update_status(host, std::move(available));
    if (handed_to_package_installer)
      notify::show_shell_notification(host, kNotInstalledToastTitle, installed.error(),
                                      kept.path.empty() ? std::nullopt : std::optional(kept.path));
    return installed;
  }
  UpdateStatus ready = status_of(host, UpdatePhase::Ready);
  ready.new_version = found.version;
  set_update_status(host, std::move(ready));
  // As at quit: the exit hooks save the window's state and let the single-instance guard go, then the
  // installed program starts in this one's place.
  log::info(log::target::update, "güncelleme kuruldu, yeniden başlatılıyor",
            {log::display("new", found.version)});
  run_exit_cleanup(host);
  std::shared_ptr<UpdateSetup> setup = host.try_state<UpdateSetup>();
  Status restarted = host.process().restart(setup ? setup->args : std::vector<std::string>{});
  if (!restarted)
    log::error(log::target::update, "yeniden başlatılamadı", {log::display("error", restarted.error())});
  return restarted;
}

}  // namespace kelvo::update
