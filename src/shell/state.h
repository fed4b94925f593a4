// state.h: the one application-state record (AppState) and the start-up settings it carries (ShellConfig).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/locks.h"
#include "foundation/url.h"
#include "platform/host.h"
#include "shell/tabs.h"
#include "shell/theme.h"

namespace kelvo {

// Built by start-up, completed by set-up (the two folders), fixed once registered.
struct ShellConfig {
  Url crm_url;
  std::optional<std::filesystem::path> config_dir;        // the settings folder
  std::optional<std::filesystem::path> webview_data_dir;  // test mode only
  bool start_in_tray = false;
  bool test = false;
  std::string app_id;  // the bundle identifier, to which toasts are attributed
};

// The device token as it is kept (credential store or token file).
struct StoredToken {
  std::string token;
  std::optional<int64_t> id;
  bool operator==(const StoredToken&) const = default;
};
enum class TokenState { Missing, Ready, Invalid };

// Installing: the downloaded and verified package is with the desktop's package installer.
enum class UpdatePhase { Idle, Checking, Available, Downloading, Installing, Ready, Error };
struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::Idle;
  std::string current_version;
  std::optional<std::string> new_version;
  std::optional<std::string> notes;
  bool self_installable = true;
  std::optional<std::string> manual_hint;
  std::optional<std::string> error;
  // Why the last install of the offered release did not install it: "unverified", "no-installer",
  // "not-authorized", "dependencies" or "failed".
  std::optional<std::string> install_failure;
  bool operator==(const UpdateStatus&) const = default;
};
// Phase idle, the running version, selfInstallable true, nothing else.
UpdateStatus new_update_status(std::string version);

// A dropped file's path, when it was recorded, the webview it was dropped onto and the drop it came with
// (only that view's page is given the file, and only when it asks for that drop).
struct PendingDrop {
  std::filesystem::path path;
  std::chrono::steady_clock::time_point recorded_at;
  std::string view;
  uint32_t drop = 0;
};
// The files of the drops no page has asked for yet, and the number the last drop was given.
struct PendingDrops {
  std::vector<PendingDrop> files;
  uint32_t last_drop = 0;
};

// Page-notification mute: off, forever, or until a point on the monotonic clock.
struct MuteState {
  enum class Kind { Off, Forever, Until };
  Kind kind = Kind::Off;
  std::chrono::steady_clock::time_point until{};
};

// Everything more than one handler shares. Each mutable part has its own lock; never hold two at once,
// and never hold one across a call into a window, a webview or the bar.
struct AppState {
  AppState(ShellConfig config, std::string account, std::string running_version)
      : config(std::move(config)), account(std::move(account)), running_version(std::move(running_version)) {}

  const ShellConfig config;
  const std::string account;          // the CRM host, or "crm" when the address has none
  const std::string running_version;  // the identity's version this program runs as
  Guarded<std::optional<StoredToken>> token;
  Guarded<std::optional<std::chrono::steady_clock::time_point>> token_asked_at;
  Guarded<TokenState> token_state;
  Guarded<theme::Theme> theme;
  Guarded<tabs::TabsState> tabs;
  Guarded<UpdateStatus> update;
  Guarded<PendingDrops> pending_drops;
  std::atomic<int> clipboard_reads{0};         // clipboard images being read or encoded for pages
  std::atomic<bool> installing_update{false};  // an "update_install" is downloading or handing off
  std::atomic<bool> checking_update{false};    // an update check (periodic or the tray's) is running
  Guarded<uint32_t> last_unread;
  Guarded<MuteState> mute;
  std::atomic<bool> quitting{false};
};

// The credential-store account of a CRM address: its host, or "crm" without one.
std::string account_for(const Url& crm_url);

// Builds the record with its values at registration.
std::shared_ptr<AppState> make_app_state(ShellConfig config, std::optional<StoredToken> token,
                                         theme::Theme theme, std::string running_version);
// Holds the token (or none) and sets the token's state to match: ready with one, missing without.
void hold_stored_token(AppState& state, std::optional<StoredToken> token);

// One update check at a time, the periodic one and the tray's alike: the turn is taken when a check is
// started and let go when the last holder drops it. Nothing when another check holds it; without the
// state there is nothing to share and the turn is always given.
struct UpdateCheckTurn {
  std::shared_ptr<AppState> state;
  UpdateCheckTurn() = default;
  UpdateCheckTurn(const UpdateCheckTurn&) = delete;
  UpdateCheckTurn& operator=(const UpdateCheckTurn&) = delete;
  ~UpdateCheckTurn();
};
std::shared_ptr<UpdateCheckTurn> take_update_check_turn(std::shared_ptr<AppState> state);

// Optional lookup: nothing before registration.
std::shared_ptr<AppState> get_app_state(platform::Host& host);
// Required lookup: a programming error before registration; stops the program naming the state type.
AppState& require_app_state(platform::Host& host);

}  // namespace kelvo
