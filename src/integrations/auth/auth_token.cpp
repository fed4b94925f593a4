// auth_token.cpp: the device token's stored forms.
#include "integrations/auth/auth_token.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "appconfig/appconfig_data.h"
#include "foundation/json.h"

namespace kelvo::auth {
namespace {

// The identifier from the program's configuration tables; it serves as the credential entry's
// service and as the token file's folder name.
std::string_view identifier() {
  return appconfig::data::tables().identity.identifier;
}

// The code point at byte i (advancing i), or a negative value for a malformed sequence.
UChar32 next_code_point(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  // U8_NEXT moves i past the whole sequence, and on a malformed one sets c negative while still
  // advancing, so the callers' loops always make progress.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

// A signed 64-bit integer, or nothing for any other value.
std::optional<int64_t> read_int64(const Json& value) {
  // Unsigned values are checked first: one above the int64 maximum, such as 9223372036854775808,
  // would wrap negative when cast, so it is refused. Floats such as 1.0 pass neither check and
  // give nothing.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return static_cast<int64_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string stored_token_to_json(const TokenRecord& record) {
  // A text that is not valid UTF-8 cannot come from a page's JSON; should one arrive, its bad bytes are
  // replaced instead of failing the write.
  std::string out = "{\"token\":";
  out += Json(record.token.token).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"id\":";
  // A missing id is written as null, which parse_stored_token reads back as no id.
  out += record.token.id ? std::to_string(*record.token.id) : "null";
  if (record.saved_at) out += ",\"saved_at\":" + std::to_string(*record.saved_at);
  out += "}";
  return out;
}

std::optional<TokenRecord> parse_stored_token(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto token = value.find("token");
  if (token == value.end() || !token->is_string()) return std::nullopt;
  TokenRecord record{{token->get<std::string>(), std::nullopt}, std::nullopt};
  if (auto id = value.find("id"); id != value.end() && !id->is_null()) {
    // An id that is present but not a signed 64-bit integer (a string, a float, a too large
    // number) rejects the whole record, unlike a bad saved_at.
    record.token.id = read_int64(*id);
    if (!record.token.id) return std::nullopt;
  }
  // A time that does not read leaves the token as one of unknown age, the oldest.
  if (auto saved = value.find("saved_at"); saved != value.end()) record.saved_at = read_int64(*saved);
  return record;
}

bool saved_later(const TokenRecord& candidate, const TokenRecord& held) {
  // Worked cases: candidate 5 and held 3 give true; 5 and 5 give false; a candidate without a time
  // gives false; candidate 1 and a held record without a time give true.
  if (!candidate.saved_at) return false;
  return !held.saved_at || *candidate.saved_at > *held.saved_at;
}

int64_t unix_millis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string TokenError::text() const {
  return (kind == Kind::NoToken ? "sunucu token vermedi: " : "depolama hatası: ") + inner;
}

std::string trim_white_space(std::string_view text) {
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  // Each leading white-space code point moves begin past it. A malformed sequence stops the scan
  // and is kept. All white space leaves begin at end, giving "".
  for (int32_t i = 0; i < end;) {
    int32_t at = i;
    UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      begin = at;
      break;
    }
    begin = i;
  }
  while (end > begin) {
    int32_t at = end;
    UChar32 c = 0;
    // U8_PREV takes begin as its lower bound, so the backward scan never steps into the part
    // already trimmed. For example, "  ab" followed by U+00A0 (6 bytes) gives begin 2 and end 4,
    // which is "ab".
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(utf8.size());) {
    UChar32 c = next_code_point(utf8, i);
    // Code points above U+FFFF take a surrogate pair, so "a" plus an emoji counts 3. A malformed
    // sequence gives a negative value and counts 1.
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

platform::Result<platform::CredentialEntry> make_credential_entry(std::string_view user) {
  using R = platform::Result<platform::CredentialEntry>;
  if (user.empty()) return R::failure("empty user name");
  // The check runs byte by byte and only on ASCII controls and DEL, so bytes of 0x80 and above,
  // and with them non-ASCII names, pass.
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7f) return R::failure("control character in the user name");
  }
  std::string product(appconfig::data::tables().identity.product_name);
  return platform::CredentialEntry{std::string(identifier()), std::string(user),
                                   product + " cihaz token'ı (" + std::string(user) + ")"};
}

std::filesystem::path token_file_path(platform::Folders& folders, std::string_view user) {
  // Without a roaming folder from the platform, the relative folder "./<identifier>" is used.
  std::filesystem::path dir =
      folders.roaming_data_dir(identifier()).value_or(std::filesystem::path(".") / std::string(identifier()));
  std::string name = "token-";
  for (int32_t i = 0; i < static_cast<int32_t>(user.size());) {
    int32_t at = i;
    UChar32 c = next_code_point(user, i);
    // A malformed sequence has no type and is never kept. Kept characters are copied as their
    // original bytes.
    int8_t type = c < 0 ? 0 : u_charType(c);
    bool keep =
        c == '-' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                                type == U_LETTER_NUMBER || type == U_OTHER_NUMBER));
    // No dot or separator survives, so the file always lies directly in dir. For example,
    // "crm.example.com:8443" gives "token-crm_example_com_8443.json".
    name += keep ? std::string(user.substr(at, i - at)) : "_";
  }
  return dir / (name + ".json");
}

}  // namespace kelvo::auth
