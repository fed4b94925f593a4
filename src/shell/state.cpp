// state.cpp: building and looking up the application state.
#include "shell/state.h"

#include <cstdio>
#include <cstdlib>

namespace kelvo {

UpdateStatus new_update_status(std::string version) {
  UpdateStatus status;
  status.current_version = std::move(version);
  return status;
}

std::string account_for(const Url& crm_url) {
  std::optional<std::string_view> host = crm_url.host();
  // An address with no host, or an empty one, shares the single "crm" account.
  if (!host || host->empty()) return "crm";
  return std::string(*host);
}

std::shared_ptr<AppState> make_app_state(ShellConfig config, std::optional<StoredToken> token,
                                         theme::Theme theme, std::string running_version) {
  std::string account = account_for(config.crm_url);
  auto state = std::make_shared<AppState>(std::move(config), std::move(account), std::move(running_version));
  // The token is stored before the record is handed out, so no handler sees the state in between.
  hold_stored_token(*state, std::move(token));
  *state->theme.lock() = std::move(theme);
  *state->update.lock() = new_update_status(state->running_version);
  return state;
}

void hold_stored_token(AppState& state, std::optional<StoredToken> token) {
  // Read before the move empties `token`.
  const bool ready = token.has_value();
  {
    auto held = state.token.lock();
    // When the token lock is poisoned, the old token stays, but its state below is still set. The
    // scope is closed first, so the two locks are never held together.
    if (!held.poisoned()) *held = std::move(token);
  }
  auto token_state = state.token_state.lock();
  if (!token_state.poisoned()) *token_state = ready ? TokenState::Ready : TokenState::Missing;
}

UpdateCheckTurn::~UpdateCheckTurn() {
  // Lets the turn go when the last shared holder is destroyed, however the check ended.
  if (state) state->checking_update.store(false);
}

std::shared_ptr<UpdateCheckTurn> take_update_check_turn(std::shared_ptr<AppState> state) {
  // exchange returns the earlier value: true means another check holds the turn, so nothing is
  // given. With no state, the turn is always given and its destructor clears nothing.
  if (state && state->checking_update.exchange(true)) return nullptr;
  auto turn = std::make_shared<UpdateCheckTurn>();
  turn->state = std::move(state);
  return turn;
}

std::shared_ptr<AppState> get_app_state(platform::Host& host) {
  return host.try_state<AppState>();
}

AppState& require_app_state(platform::Host& host) {
  // Before registration the abort names the missing type on stderr.
  std::shared_ptr<AppState> state = host.try_state<AppState>();
  if (!state) {
    std::fprintf(stderr, "state not managed for the type kelvo::AppState\n");
    std::abort();
  }
  // The registry keeps the record for the life of the host.
  return *state;
}

}  // namespace kelvo
