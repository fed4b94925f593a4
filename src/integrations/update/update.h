// update.h: the shell's updates: the status the bar's pill shows, the checks
// (periodic and on demand), the install the pill starts, and the version
// high-water mark in the settings folder.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/appconfig.h"
#include "foundation/env.h"
#include "foundation/json.h"
#include "integrations/update/updater.h"
#include "platform/host.h"
#include "shell/state.h"

namespace kelvo::update {

inline constexpr const char* kHighWaterMarkFile = "update-high-water-mark";
inline constexpr const char* kNoUpdateText = "güncelleme bulunamadı";
inline constexpr const char* kInstallRunningText = "güncelleme zaten kuruluyor";
inline constexpr const char* kNoServerLog =
    "bu derlemenin güncelleme sunucusu yok, güncellemeler kendiliğinden denetlenmiyor";
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckInterval{21600};
inline constexpr std::chrono::seconds kDescriptionTimeout{10};

// What start-up hands the module, registered with the host before set-up runs.
struct UpdateSetup {
  appconfig::UpdaterConfig config;
  std::string running_version;
  std::vector<std::string> args;               // the program's command line, its path first
  EnvLookup env;                               // SYSTEMROOT and TMPDIR
  std::string package_name = "kelvo-desktop";  // names a release's Debian package file
};

// The toast of a release's package that the desktop's package installer did not install.
inline constexpr const char* kNotInstalledToastTitle = "Güncelleme kurulamadı";

std::string_view phase_text(UpdatePhase phase);
// The status's word for why an install did not install the release; none for None.
std::optional<std::string> install_failure_text(updater::InstallFailure failure);
// {"phase","currentVersion","newVersion","notes","selfInstallable","manualHint","error",
// "installFailure"}, absent as null.
Json update_status_json(const UpdateStatus& status);
// The compact JSON text, or the serialiser's error.
platform::Result<std::string> serialize_update_status(const UpdateStatus& status);

// Stores the status and pushes it to the bar under "update"; a status equal to
// the stored one is neither stored nor pushed. Without the state, or with its
// lock poisoned, nothing is stored but it is pushed.
void set_update_status(platform::Host& host, UpdateStatus status);
// The stored status; a fresh one of the running version without the state or
// with its lock poisoned.
UpdateStatus current_update_status(platform::Host& host);

// Keeps the high-water mark (the highest release version ever advertised) in
// the folder, warns about a release below it, and answers whether the release
// is newer than the running version.
bool compare_release_version(platform::Files& files, const std::optional<std::filesystem::path>& folder,
                             const std::string& running, const release::ReleaseDescription& description);

// A fresh updater for one check or install.
platform::Result<updater::Updater> make_updater(platform::Host& host);
// make_updater, then one check.
platform::Result<std::optional<updater::FoundUpdate>> check_update_blocking(platform::Host& host);
// One check with its statuses (checking, then available, idle or error). Never
// on the UI thread.
void check_for_update(platform::Host& host);
// The periodic thread's body: the first check after 20 s, then one every six
// hours, on the host's clock. It ends when the host's event loop has ended. A
// build whose update server is a placeholder (a host under "invalid") is never
// checked by it.
void periodic_update_loop(platform::Host& host);
// Download, verification and hand-off; logs once the whole package is read.
platform::Status download_and_install_update(const updater::FoundUpdate& update,
                                             updater::KeptPackage* kept = nullptr);

// The bodies of "update_status" and "update_install" once the caller is known
// to be the bar.
platform::Result<Json> update_status_answer(platform::Host& host);
// The error text, or success (after a ready status, when the platform's restart
// came back). A package that was installed is followed by the exit clean-up (the
// window's state saved, as at quit) and a start of the installed program in place
// of this one. A release's package that was kept instead is named in the pill's
// status and in a toast that shows it in the file manager.
platform::Status install_update(platform::Host& host);

}  // namespace kelvo::update
