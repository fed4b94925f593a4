// auth.cpp: the device token: loading, the commands on it and its revocation.
#include "integrations/auth/auth.h"

#include <filesystem>

#include "foundation/log.h"
#include "foundation/url.h"
#include "integrations/auth/auth_token.h"
#include "integrations/auth/trust_roots.h"

namespace kelvo::auth {
namespace {

using platform::Host;

TokenState read_token_state(AppState& state) {
  auto token_state = state.token_state.lock();
  return token_state.poisoned() ? TokenState::Missing : *token_state;
}

const char* state_name(TokenState state) {
  switch (state) {
    case TokenState::Ready:
      return "ready";
    case TokenState::Invalid:
      return "invalid";
    case TokenState::Missing:
      break;
  }
  return "missing";
}

}  // namespace

std::optional<StoredToken> load_stored_token(Host& host, const std::string& account) {
  platform::Result<platform::CredentialEntry> entry = make_credential_entry(account);
  std::optional<TokenRecord> from_store;
  if (entry) {
    if (auto secret = host.credentials().read(*entry)) from_store = parse_stored_token(*secret);
  }
  // The file is looked at even beside an entry: a login while the secret service was away left its token
  // there, and that one may be newer than the entry.
  const auto path = token_file_path(host.folders(), account);
  std::optional<TokenRecord> from_file;
  // A token file others could read (written by hand, or copied in) is closed to them before use.
  if (platform::Result<bool> narrowed = host.files().make_private(path); narrowed && *narrowed)
    log::warn(log::target::auth, "token dosyası başkalarınca okunabiliyordu, izinleri 0600 yapıldı",
              {log::display("path", path.string())});
  if (auto text = host.files().read(path, kMaxTokenFileBytes)) {
    from_file = parse_stored_token(*text);
    if (!from_file)
      log::warn(log::target::auth, "token dosyası okunamadı",
                {log::display("path", path.string()), log::display("error", "not a token record")});
  } else if (std::error_code missing; std::filesystem::exists(path, missing)) {
    // A missing file is the usual case; one that is there and cannot be read is worth a line.
    log::warn(log::target::auth, "token dosyası okunamadı",
              {log::display("path", path.string()), log::display("error", text.error())});
  }

  std::optional<StoredToken> found;
  if (from_file && (!from_store || saved_later(*from_file, *from_store))) {
    log::warn(log::target::auth, "token anahtarlıktan değil dosyadan okundu");
    found = from_file->token;
    // The secret service takes the newest token back; the file goes once it holds it.
    platform::Status moved = entry ? platform::Status::success() : entry.status();
    const std::string json = stored_token_to_json(*from_file);
    if (moved && utf16_units(json) > kMaxSecretUnits)
      moved = platform::Status::failure("the entry's secret would be longer than 2560 bytes");
    if (moved) moved = host.credentials().write(*entry, json);
    if (moved) {
      if (platform::Status removed = host.files().remove(path); removed)
        log::info(log::target::auth, "dosyadaki token anahtarlığa taşındı");
      else
        log::warn(log::target::auth, "token anahtarlığa taşındı, dosya silinemedi",
                  {log::display("path", path.string()), log::display("error", removed.error())});
    } else {
      log::warn(log::target::auth, "token anahtarlığa geri yazılamadı, dosyada kalıyor",
                {log::display("error", TokenError{TokenError::Kind::Storage, moved.error()}.text())});
    }
  } else if (from_store) {
    found = from_store->token;
    // A file older than the entry is what a login before the last one left; it is read no more.
    if (from_file && saved_later(*from_store, *from_file)) {
      if (platform::Status removed = host.files().remove(path); removed)
        log::info(log::target::auth, "anahtarlıktakinden eski token dosyası silindi");
      else
        log::warn(log::target::auth, "eski token dosyası silinemedi",
                  {log::display("path", path.string()), log::display("error", removed.error())});
    }
  }
  if (found) {
    log::info(log::target::auth, "kayıtlı token bulundu", {log::display("account", account)});
  } else {
    log::info(log::target::auth, "kayıtlı token yok; giriş bekleniyor", {log::display("account", account)});
  }
  return found;
}

bool device_token_status(Host& host, AppState& state) {
  if (read_token_state(state) == TokenState::Ready) return false;
  auto asked = state.token_asked_at.lock();
  if (asked.poisoned()) return false;
  const auto now = host.clock().now();
  if (*asked && std::chrono::duration_cast<std::chrono::seconds>(now - **asked) < kAskInterval) return false;
  *asked = now;
  return true;
}

std::optional<std::string> store_device_token(Host& host, AppState& state, std::string_view token,
                                              std::optional<int64_t> id) {
  StoredToken stored{trim_white_space(token), id};
  if (stored.token.empty()) return TokenError{TokenError::Kind::NoToken, "boş token"}.text();
  log::info(log::target::auth, "cihaz token'ı alındı",
            {log::debug("token_id", id ? "Some(" + std::to_string(*id) + ")" : std::string("None"))});

  // The time lets the next start tell this token from an older one kept in the other place.
  const std::string json = stored_token_to_json(TokenRecord{stored, unix_millis(host.clock().wall_now())});
  platform::Status written = platform::Status::success();
  if (auto entry = make_credential_entry(state.account); !entry) {
    written = entry.status();
  } else if (utf16_units(json) > kMaxSecretUnits) {
    written = platform::Status::failure("the entry's secret would be longer than 2560 bytes");
  } else {
    written = host.credentials().write(*entry, json);
  }
  if (written) {
    // A token file left by a login while the secret service was away is older than this one.
    const auto path = token_file_path(host.folders(), state.account);
    if (std::error_code missing; std::filesystem::exists(path, missing)) {
      if (platform::Status removed = host.files().remove(path); !removed)
        log::warn(log::target::auth, "eski token dosyası silinemedi",
                  {log::display("path", path.string()), log::display("error", removed.error())});
    }
  } else {
    log::warn(log::target::auth, "anahtarlığa yazılamadı, dosyaya düşülüyor",
              {log::display("error", TokenError{TokenError::Kind::Storage, written.error()}.text())});
    const auto path = token_file_path(host.folders(), state.account);
    platform::Status saved =
        json.size() > kMaxTokenFileBytes
            ? platform::Status::failure("the token is longer than the token file takes (" +
                                        std::to_string(kMaxTokenFileBytes) + " bytes)")
            : host.files().replace_private(path, json);
    if (!saved) {
      log::error(log::target::auth, "token hiçbir yere kaydedilemedi",
                 {log::display("error", TokenError{TokenError::Kind::Storage, saved.error()}.text())});
    }
  }
  hold_stored_token(state, std::move(stored));
  return std::nullopt;
}

Json auth_status(AppState& state) {
  const TokenState token_state = read_token_state(state);
  bool has_token = false;
  {
    auto held = state.token.lock();
    has_token = !held.poisoned() && held->has_value();
  }
  Json answer = Json::object();
  answer["state"] = state_name(token_state);
  answer["hasToken"] = has_token;
  return answer;
}

platform::Result<platform::HttpResponse> send_revoke_request(platform::Http& http, const std::string& url,
                                                             const std::string& token,
                                                             std::string_view pem_roots) {
  auto parsed = parse_url(url);
  if (!parsed.url || parsed.url->scheme() != "https") {
    return platform::Result<platform::HttpResponse>::failure("not an https address");
  }
  platform::HttpRequest request;
  request.method = "DELETE";
  request.url = parsed.url->href();
  request.headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  request.total_timeout = kRevokeTimeout;
  request.trust.pem_roots = std::string(pem_roots);
  return http.send(request);
}

void auth_revoke(Host& host) {
  auto state = get_app_state(host);
  if (!state) return;
  std::optional<StoredToken> held;
  {
    auto token = state->token.lock();
    if (!token.poisoned()) held = *token;
  }
  if (held && held->id) {
    auto url = parse_url(std::string(kRevokePath) + std::to_string(*held->id), &state->config.crm_url);
    if (url.url && url.url->scheme() == "https") {
      auto trust = host.try_state<RevocationTrust>();
      // The answer, whatever it is, changes nothing: the token is forgotten here all the same.
      (void)send_revoke_request(host.http(), url.url->href(), held->token,
                                trust ? std::string_view(trust->pem_roots) : trust::compiled_in_roots());
    } else if (url.url) {
      log::warn(log::target::auth, "token iptal isteği gönderilmedi: CRM adresi https değil");
    }
  }
  if (auto entry = make_credential_entry(state->account)) (void)host.credentials().remove(*entry);
  (void)host.files().remove(token_file_path(host.folders(), state->account));
  hold_stored_token(*state, std::nullopt);
  log::info(log::target::auth, "cihaz token'ı iptal edildi");
}

}  // namespace kelvo::auth
