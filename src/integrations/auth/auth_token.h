// auth_token.h: the device token's stored forms: its JSON, its errors, its credential entry and its file.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/services.h"
#include "shell/state.h"

namespace kelvo::auth {

// The longest secret the credential entry takes, counted in UTF-16 code units (2,560 bytes).
inline constexpr std::size_t kMaxSecretUnits = 1280;
// The largest token file read or written: a token's JSON is a few hundred bytes, so a larger file is
// damaged or planted and is not read.
inline constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

// A token as one place keeps it: with the time it was saved there, in milliseconds since 1970 (UTC), when
// the record says; a record without one was written by an earlier build.
struct TokenRecord {
  StoredToken token;
  std::optional<int64_t> saved_at;
  bool operator==(const TokenRecord&) const = default;
};

// {"token": string, "id": integer or null, "saved_at": integer}, compact, keys in this order ("saved_at"
// only when known).
std::string stored_token_to_json(const TokenRecord& record);
// An object with a "token" string, an "id" that is a signed 64-bit integer, null or missing, and a
// "saved_at" that is one too (any other "saved_at" counts as none); other keys are ignored. Anything else
// is no token.
std::optional<TokenRecord> parse_stored_token(std::string_view text);

// Whether the candidate was saved after the held one; a record without a time counts as the oldest, and
// of two equally old records the held one stays.
bool saved_later(const TokenRecord& candidate, const TokenRecord& held);

// Milliseconds since 1970 of a time point of the calendar clock.
int64_t unix_millis(std::chrono::system_clock::time_point at);

// The two ways storing a token fails; the text is the case's prefix and the inner text.
struct TokenError {
  enum class Kind { NoToken, Storage };
  Kind kind;
  std::string inner;
  std::string text() const;
};

// The text without white space (by Unicode) at either end.
std::string trim_white_space(std::string_view text);

// The number of UTF-16 code units of a UTF-8 text (a malformed byte counts as one).
std::size_t utf16_units(std::string_view utf8);

// The credential entry of a user: service the program's identifier, the label naming the program and the
// user (the CRM host). Fails for an empty user or one with control characters.
platform::Result<platform::CredentialEntry> make_credential_entry(std::string_view user);

// The token file of a user: the settings base folder (XDG_CONFIG_HOME, else HOME/.config, else the current
// folder), the program's identifier, then "token-<user>.json" with every character of the user that is
// neither a letter, a numeral nor "-" written "_".
std::filesystem::path token_file_path(platform::Folders& folders, std::string_view user);

}  // namespace kelvo::auth
