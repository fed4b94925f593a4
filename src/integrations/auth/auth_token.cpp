// auth_token.cpp: the device token's stored forms.
#include "integrations/auth/auth_token.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

#include "appconfig/appconfig_data.h"
#include "foundation/json.h"

namespace kelvo::auth {
namespace {

std::string_view identifier() {
  return appconfig::data::tables().identity.identifier;
}

// The code point at byte i (advancing i), or a negative value for a malformed sequence.
UChar32 next_code_point(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

}  // namespace

std::string stored_token_to_json(const StoredToken& token) {
  // A text that is not valid UTF-8 cannot come from a page's JSON; should one arrive, its bad bytes are
  // replaced instead of failing the write.
  std::string out = "{\"token\":";
  out += Json(token.token).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"id\":";
  out += token.id ? std::to_string(*token.id) : "null";
  out += "}";
  return out;
}

std::optional<StoredToken> parse_stored_token(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto token = value.find("token");
  if (token == value.end() || !token->is_string()) return std::nullopt;
  StoredToken stored{token->get<std::string>(), std::nullopt};
  auto id = value.find("id");
  if (id == value.end() || id->is_null()) return stored;
  if (id->is_number_unsigned()) {
    if (id->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    stored.id = static_cast<int64_t>(id->get<uint64_t>());
  } else if (id->is_number_integer()) {
    stored.id = id->get<int64_t>();
  } else {
    return std::nullopt;
  }
  return stored;
}

std::string TokenError::text() const {
  return (kind == Kind::NoToken ? "sunucu token vermedi: " : "depolama hatası: ") + inner;
}

std::string trim_white_space(std::string_view text) {
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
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
    units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

platform::Result<platform::CredentialEntry> make_credential_entry(std::string_view user) {
  using R = platform::Result<platform::CredentialEntry>;
  if (user.empty()) return R::failure("empty user name");
  for (unsigned char c : user) {
    if (c < 0x20 || c == 0x7f) return R::failure("control character in the user name");
  }
  std::string product(appconfig::data::tables().identity.product_name);
  return platform::CredentialEntry{std::string(identifier()), std::string(user),
                                   product + " cihaz token'ı (" + std::string(user) + ")"};
}

std::filesystem::path token_file_path(platform::Folders& folders, std::string_view user) {
  std::filesystem::path dir =
      folders.roaming_data_dir(identifier()).value_or(std::filesystem::path(".") / std::string(identifier()));
  std::string name = "token-";
  for (int32_t i = 0; i < static_cast<int32_t>(user.size());) {
    int32_t at = i;
    UChar32 c = next_code_point(user, i);
    int8_t type = c < 0 ? 0 : u_charType(c);
    bool keep =
        c == '-' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                                type == U_LETTER_NUMBER || type == U_OTHER_NUMBER));
    name += keep ? std::string(user.substr(at, i - at)) : "_";
  }
  return dir / (name + ".json");
}

}  // namespace kelvo::auth
