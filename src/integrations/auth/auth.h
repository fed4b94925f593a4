// auth.h: the device token: loading it at start, the page's and the bar's commands on it, revocation.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/host.h"
#include "shell/state.h"

namespace kelvo::auth {

inline constexpr std::string_view kRevokePath = "/api/user/security/tokens/";
inline constexpr std::chrono::seconds kAskInterval{30};
inline constexpr std::chrono::milliseconds kRevokeTimeout{10000};

// The roots the revocation request trusts, when something other than the compiled-in list is registered
// with the host (only test programs do).
struct RevocationTrust {
  std::string pem_roots;
};

// The token of the account from the credential store, else from the token file; nothing when neither
// holds one that reads.
std::optional<StoredToken> load_stored_token(platform::Host& host, const std::string& account);

// Whether the page should ask the CRM for a token now: never while one is held, else at most once in
// every 30 s on the host's clock.
bool device_token_status(platform::Host& host, AppState& state);

// Keeps the page's token (trimmed) in the credential store, else in the token file, and holds it for this
// run. The error text when the token is empty; storage failures are only logged.
std::optional<std::string> store_device_token(platform::Host& host, AppState& state, std::string_view token,
                                              std::optional<int64_t> id);

// {"state": "missing" | "ready" | "invalid", "hasToken": bool}
Json auth_status(AppState& state);

// Revokes the held token at the CRM (when it has an id and the CRM speaks https), then forgets it: the
// credential entry, the token file and the state.
void auth_revoke(platform::Host& host);

// One DELETE of the token at the address, with the token as bearer and a 10 s limit, trusting only the
// roots given. Only https addresses are asked.
platform::Result<platform::HttpResponse> send_revoke_request(platform::Http& http, const std::string& url,
                                                             const std::string& token,
                                                             std::string_view pem_roots);

}  // namespace kelvo::auth
