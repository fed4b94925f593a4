// url.cpp: the URL parser, serializer and origin, following the rules browsers use.
#include "foundation/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace kelvo {
namespace {

// Marks the position past the end of the input; it lies above U+10FFFF, so no decoded code point
// equals it.
constexpr char32_t kEof = 0xFFFFFFFF;

// Error texts of the parser.
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidIdn = "invalid international domain name";

// ---- UTF-8 ----------------------------------------------------------------

// Decodes UTF-8; every byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    // A lead byte outside the three ranges leaves len at 0, and a sequence cut off by the end of
    // the input also fails. Either way only one byte is consumed and replaced, so a lone
    // three-byte lead followed by one continuation byte at the end yields two U+FFFD.
    bool ok = len > 0 && i + len <= in.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    // The min bound rejects overlong forms, and the other two tests reject values above U+10FFFF
    // and surrogates.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      ++i;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates cannot be encoded, so they are written as U+FFFD; the four-byte branch takes
  // everything from U+10000 upward.
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) append_utf8(out, c);
  return out;
}

// ---- Code point classes ---------------------------------------------------

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Callers pass only hex digits; a letter maps through its lowercase form, so 'C' and 'c' both give
// 12.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(char32_t c) {
  // Beyond the host set, domains also forbid every C0 control, '%' and DEL.
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Percent-encoding -----------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char b, EncodeSet set) {
  // Controls, DEL and every byte of a non-ASCII character are encoded in each set, so 'é' becomes
  // %C3%A9 even under C0Control. The sets below differ only in printable ASCII.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::Path:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' || b == '{' ||
             b == '}';
    case EncodeSet::Userinfo:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' || b == '{' ||
             b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
             b == '|';
  }
  return false;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // Hex digits are uppercase; a space becomes %20.
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

void encode_code_point(std::string& out, char32_t c, EncodeSet set) {
  std::string bytes;
  // Encoding works on the UTF-8 bytes, so a non-ASCII code point expands to one escape per byte.
  append_utf8(bytes, c);
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (in_encode_set(b, set)) {
      percent_encode_byte(out, b);
    } else {
      out.push_back(ch);
    }
  }
}

std::string encode_string(std::u32string_view in, EncodeSet set) {
  std::string out;
  for (char32_t c : in) encode_code_point(out, c, set);
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Only '%' followed by two hex digits is decoded; any other '%' stays literal, so "%zz" and a
    // trailing "%4" pass unchanged.
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---- Hosts ----------------------------------------------------------------

struct HostResult {
  // Set on success, with error null; on failure host is empty and error names the reason.
  std::optional<std::string> host;
  const char* error = nullptr;
};

HostResult host_error(const char* error) {
  return HostResult{std::nullopt, error};
}

// Parses the text between the brackets into eight 16-bit pieces and then serializes them, so the
// host stored for "[0:0::1]" is "[::1]".
HostResult parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  // The piece index where "::" stood, or -1 when there was none.
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : kEof; };
  // A leading colon is accepted only as "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return host_error(kInvalidIpv6);
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    // A ninth piece is never allowed.
    if (piece == 8) return host_error(kInvalidIpv6);
    if (at(p) == ':') {
      // A single colon after a piece was already consumed below, so a colon reaching this point is
      // a second "::", and only one may appear.
      if (compress != -1) return host_error(kInvalidIpv6);
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A piece takes at most four hex digits; a fifth digit falls through to the checks below and
    // fails.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return host_error(kInvalidIpv6);
      // The digits just read start a dotted IPv4 part, so the pointer moves back to reread them as
      // decimal. The last two pieces must still be free, hence the piece > 6 test.
      p -= length;
      if (piece > 6) return host_error(kInvalidIpv6);
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return host_error(kInvalidIpv6);
          }
        }
        if (!is_ascii_digit(at(p))) return host_error(kInvalidIpv6);
        while (is_ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return host_error(kInvalidIpv6);
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return host_error(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return host_error(kInvalidIpv6);
      break;
    } else if (at(p) == ':') {
      // A single colon must be followed by another piece or a second colon; a trailing colon
      // fails.
      ++p;
      if (at(p) == kEof) return host_error(kInvalidIpv6);
    } else if (at(p) != kEof) {
      return host_error(kInvalidIpv6);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end of the address. "1::2" leaves
    // [1,2,0,0,0,0,0,0] with compress 1 and piece 2; the single swap of indexes 7 and 1 gives
    // [1,0,0,0,0,0,0,2].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return host_error(kInvalidIpv6);
  }

  // Serialize, compressing the first longest run of two or more zero pieces.
  int best_start = -1;
  // best_len starts at 1 and only a strictly longer run replaces the best, so a lone zero piece is
  // never compressed, and among equal runs the first wins.
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before a run in the middle already ended with ':', so one more colon is enough;
      // a run at the start needs two.
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece prints as
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return HostResult{out, nullptr};
}

// Parses one part of an IPv4 address (decimal, 0x hexadecimal or 0 octal). Values are capped
// just above 2^32 so that overflow cannot wrap.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x" or "0X" means hexadecimal, and any other leading zero means
  // octal. A bare "0x" yields 0 below, and "08" fails because 8 is not an octal digit.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  if (in.empty()) return 0;
  uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > (1ull << 33)) value = (1ull << 33);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view in) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = in.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(in.substr(start));
      break;
    }
    parts.push_back(in.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

bool ends_in_a_number(std::string_view in) {
  std::vector<std::string_view> parts = split_dots(in);
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number; an empty input has no last
  // label and does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // A label of decimal digits counts at once; otherwise the label counts when it parses as an IPv4
  // number, which also admits forms such as "0x1f".
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view in) {
  std::vector<std::string_view> parts = split_dots(in);
  // As in ends_in_a_number, one trailing dot is dropped; an empty part anywhere else fails because
  // parse_ipv4_number rejects it.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return host_error(kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return host_error(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last must fit in one byte.
    if (numbers[i] > 255) return host_error(kInvalidIpv4);
  }
  // The last part fills all the bytes left over. With n parts it must be below 2^(8*(5-n)), so
  // "1.65536" has n = 2 and a limit of 2^24, and it gives 1.1.0.0.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return host_error(kInvalidIpv4);
  uint64_t ipv4 = numbers.back();
  // Part i goes into the byte 3-i counted from the low end, added on top of the last part.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return HostResult{out, nullptr};
}

// Finds labels with an "xn--" prefix in any letter case; these need IDNA checking even when the
// domain is ASCII.
bool has_xn_label(std::string_view domain) {
  for (std::string_view label : split_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
  }
  return false;
}

bool is_ascii_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ascii_lower(c));
  return out;
}

// UTS #46 processing as the URL rules ask for it: non-transitional, bidi and joiner checks, but
// neither the STD3 ASCII rules nor the hyphen checks nor the DNS length checks.
const UIDNA* url_idna() {
  // Opened once on first use and shared by every later call; if opening fails the pointer stays
  // null, and every domain that needs IDNA processing fails.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// The errors that the URL rules leave unchecked (CheckHyphens and VerifyDnsLength are off).
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Domain to ASCII: lowercasing for plain ASCII names, UTS #46 processing otherwise.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // A plain ASCII domain without "xn--" labels only needs lowercasing, so "Example.COM" becomes
  // "example.com".
  if (is_ascii_text(domain) && !has_xn_label(domain)) return ascii_lowercase(domain);
  const UIDNA* idna = url_idna();
  // The size limit keeps the fourfold buffer size within int32_t.
  if (idna == nullptr || domain.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;
  const auto length = static_cast<int32_t>(domain.size());
  // Four bytes per input byte plus slack is a first guess. On overflow the library reports the
  // needed length, and the second attempt uses exactly that plus one.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(written) + 1, '\0');
      continue;
    }
    // Only errors outside the ignored set fail the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return std::nullopt;
}

HostResult parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in) {
    if (is_forbidden_host(c)) return host_error(kInvalidDomainChar);
  }
  // An opaque host keeps its letter case and percent escapes as written; only controls and
  // non-ASCII bytes are encoded.
  return HostResult{encode_string(in, EncodeSet::C0Control), nullptr};
}

HostResult parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    // A host in brackets must end with ']', and only the inside is parsed.
    if (in.back() != ']') return host_error(kInvalidIpv6);
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(in);
  // Percent escapes are decoded on the UTF-8 bytes, and the bytes then go back to code points.
  // "%C3%A9" becomes 'é', while decoded bytes that are not UTF-8 become U+FFFD.
  std::u32string domain = decode_utf8(percent_decode(encode_utf8(in)));
  // ASCII code points pass the domain mapping unchanged, so a forbidden one fails the host whatever
  // the rest holds.
  for (char32_t c : domain) {
    if (c < 0x80 && is_forbidden_domain(c)) return host_error(kInvalidDomainChar);
  }
  std::optional<std::string> ascii = domain_to_ascii(encode_utf8(domain));
  // An empty result is reported the same way as a failure of the library.
  if (!ascii || ascii->empty()) return host_error(kInvalidIdn);
  // The check is repeated on the ASCII result because the mapping can turn non-ASCII input into
  // forbidden ASCII.
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return host_error(kInvalidDomainChar);
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return HostResult{*ascii, nullptr};
}

// ---- The parser -----------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The second code point may be ':' or '|'; the normalized form below requires ':'.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::u32string_view s) {
  // A drive letter counts at the start only when it is the whole rest or is followed by a slash, a
  // backslash, '?' or '#', so "c:x" does not count.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// b must already be lowercase, as every caller passes lowercase literals.
bool equals_ignore_case(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != static_cast<char32_t>(b[i])) return false;
  }
  return true;
}
bool is_single_dot(std::u32string_view s) {
  // "%2e" counts as a dot in either letter case, because the path buffer holds text as written.
  return s == U"." || equals_ignore_case(s, "%2e");
}
bool is_double_dot(std::u32string_view s) {
  return s == U".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Turns a non-opaque path such as "/a/b" into ["a", "b"]; "/" gives one empty segment and an empty
// path gives none.
std::vector<std::string> split_path(const Url::Parts& parts) {
  std::vector<std::string> segments;
  if (parts.opaque_path || parts.path.empty()) return segments;
  std::string_view rest(parts.path);
  rest.remove_prefix(1);  // the leading "/"
  for (;;) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      segments.emplace_back(rest);
      break;
    }
    segments.emplace_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

class Parser {
 public:
  Parser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

  // p points one past the end when at() reads kEof. A state that must see the same code point
  // again steps p back by one before the loop's ++p, so the code point is reread in the new state.
  UrlParseResult run() {
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const Url::Parts* base = base_ ? &base_->parts() : nullptr;
    // The base path is split once up front, since the relative and file states copy it as
    // segments.
    std::vector<std::string> base_path;
    if (base) base_path = split_path(*base);

    for (ptrdiff_t p = 0;; ++p) {
      char32_t c = at(p);
      switch (state) {
        case State::SchemeStart:
          if (is_ascii_alpha(c)) {
            // Scheme letters are stored lowercase, so "HTTP:" gives "http".
            buffer.push_back(ascii_lower(c));
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            // Without a leading letter there is no scheme, and the same code point is read again
            // in NoScheme.
            --p;
          }
          break;

        case State::Scheme:
          if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(ascii_lower(c));
          } else if (c == ':') {
            url_.scheme = encode_utf8(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::File;
            } else if (special() && base && base->scheme == url_.scheme) {
              state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p + 1) == '/') {
              state = State::PathOrAuthority;
              ++p;
            } else {
              url_.opaque_path = true;
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // A code point that cannot be in a scheme means the input had none, so parsing
            // restarts at index 0 in NoScheme, as for "a b:c" or "abc".
            p = -1;
          }
          break;

        case State::NoScheme:
          // A relative reference needs a base, and against a base with an opaque path only a
          // fragment-only reference like "#x" can be resolved.
          if (!base || (base->opaque_path && c != '#')) return fail(kNoBase);
          if (base->opaque_path && c == '#') {
            url_.scheme = base->scheme;
            url_.opaque_path = true;
            opaque_ = base->path;
            url_.query = base->query;
            url_.fragment = "";
            state = State::Fragment;
          } else if (base->scheme != "file") {
            state = State::Relative;
            --p;
          } else {
            state = State::File;
            --p;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(p + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            state = State::Relative;
            --p;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::Relative:
          url_.scheme = base->scheme;
          if (c == '/' || (special() && c == '\\')) {
            state = State::RelativeSlash;
          } else {
            copy_authority(*base);
            path_ = base_path;
            url_.query = base->query;
            if (c == '?') {
              url_.query = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query.reset();
              shorten_path();
              state = State::Path;
              --p;
            }
          }
          break;

        case State::RelativeSlash:
          // For special schemes "//" and "\\" both start an authority, for others only "//" does;
          // any other path starts at the root of the base's authority.
          if (special() && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            copy_authority(*base);
            state = State::Path;
            --p;
          }
          break;

        case State::SpecialAuthoritySlashes:
          if (c == '/' && at(p + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p;
          } else {
            // The slashes are optional for special schemes, so "http:h/p" still takes "h" as the
            // host.
            state = State::SpecialAuthorityIgnoreSlashes;
            --p;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p;
          }
          break;

        case State::Authority:
          if (c == '@') {
            // A second '@' means the first belonged to the user info, so it is kept as "%40":
            // "a@b@h" gives the user name "a%40b" and the host "h".
            if (at_sign_seen) buffer.insert(0, U"%40");
            at_sign_seen = true;
            for (char32_t cp : buffer) {
              // Only the first ':' across all the user info starts the password; later ones are
              // encoded into it.
              if (cp == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              encode_code_point(password_token_seen ? url_.password : url_.username, cp, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (ends_part(c)) {
            if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
            // The buffer holds the host and port text since the last '@'. Stepping back over it,
            // plus one for the loop's increment, makes Host reread it, so for "u@h:1/" Host starts
            // at 'h'.
            p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer.push_back(c);
          }
          break;

        case State::Host:
          // A ':' inside the brackets of an IPv6 literal does not start the port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail(kEmptyHost);
            if (const char* error = take_host(buffer)) return fail(error);
            state = State::Port;
          } else if (ends_part(c)) {
            --p;
            // Special schemes need a host; for other schemes an empty buffer gives an empty host.
            if (special() && buffer.empty()) return fail(kEmptyHost);
            if (const char* error = take_host(buffer)) return fail(error);
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(c);
          }
          break;

        case State::Port:
          if (is_ascii_digit(c)) {
            buffer.push_back(c);
          } else if (ends_part(c)) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              // Checking after each digit keeps the value from overflowing, so "99999" and any
              // longer run of digits fail rather than wrap.
              for (char32_t d : buffer) {
                port = port * 10 + (d - '0');
                if (port > 65535) return fail(kInvalidPort);
              }
              std::optional<uint16_t> def = default_port(url_.scheme);
              if (def && *def == port) {
                url_.port.reset();
              } else {
                url_.port = static_cast<uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --p;
          } else {
            return fail(kInvalidPort);
          }
          break;

        case State::File:
          url_.scheme = "file";
          // File URLs always get a host, which stays empty unless one is given or inherited.
          url_.host = "";
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base && base->scheme == "file") {
            url_.host = base->host;
            path_ = base_path;
            url_.query = base->query;
            if (c == '?') {
              url_.query = "";
              state = State::Query;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            } else if (c != kEof) {
              url_.query.reset();
              // A path that starts with a drive letter replaces the base path instead of resolving
              // against it.
              if (!starts_with_windows_drive_letter(rest(p))) {
                shorten_path();
              } else {
                path_.clear();
              }
              state = State::Path;
              --p;
            }
          } else {
            state = State::Path;
            --p;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base && base->scheme == "file") {
              url_.host = base->host;
              if (!starts_with_windows_drive_letter(rest(p)) && !base_path.empty() &&
                  is_normalized_windows_drive_letter(base_path[0])) {
                path_.push_back(base_path[0]);
              }
            }
            state = State::Path;
            --p;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            // A drive letter such as "C|" is not a host. p was stepped back, so Path sees the
            // separator and stores the kept buffer as "C:".
            if (is_windows_drive_letter(buffer)) {
              // The buffer is kept and becomes the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host = "";
              state = State::PathStart;
            } else {
              HostResult host = parse_host(buffer, false);
              if (!host.host) return fail(host.error);
              // "localhost" is stored as the empty host.
              url_.host = *host.host == "localhost" ? std::string() : std::move(*host.host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::PathStart:
          if (special()) {
            state = State::Path;
            // A special URL's path always starts with one slash; that slash is consumed here, and
            // any other code point is reread in Path.
            if (c != '/' && c != '\\') --p;
          } else if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p;
          }
          break;

        case State::Path:
          if (ends_part(c)) {
            bool slash = c == '/' || (special() && c == '\\');
            // ".." removes the last segment and, when nothing follows, leaves an empty one so the
            // path ends in '/': "/a/b/.." gives "/a/". A final "." adds the empty segment without
            // removing one, and a "." before a slash is dropped.
            if (is_double_dot(buffer)) {
              shorten_path();
              if (!slash) path_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // Only the first segment of a file path becomes a normalized drive letter, with '|'
              // turned into ':'.
              if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              path_.push_back(encode_utf8(buffer));
            }
            buffer.clear();
            if (c == '?') {
              url_.query = "";
              state = State::Query;
            }
            if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            std::string encoded;
            // Segments are percent-encoded as they are read, so the buffer checked for dot forms
            // holds encoded text.
            encode_code_point(encoded, c, EncodeSet::Path);
            buffer.append(encoded.begin(), encoded.end());
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query = "";
            state = State::Query;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            encode_code_point(opaque_, c, EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            *url_.query += encode_string(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = State::Fragment;
            }
          } else {
            buffer.push_back(c);
          }
          break;

        case State::Fragment:
          // Every transition into Fragment sets url_.fragment before any code point arrives.
          if (c != kEof) encode_code_point(*url_.fragment, c, EncodeSet::Fragment);
          break;
      }
      // Ends after the pass that handled the end-of-input position; a state that stepped back
      // sends the loop round again.
      if (p >= static_cast<ptrdiff_t>(in_.size())) break;
    }

    if (url_.opaque_path) {
      // Each segment is joined with a leading '/', so no segments give an empty path and [""]
      // gives "/".
      url_.path = std::move(opaque_);
    } else {
      url_.path.clear();
      for (const std::string& segment : path_) {
        url_.path.push_back('/');
        url_.path += segment;
      }
    }
    return UrlParseResult{Url(std::move(url_)), {}};
  }

 private:
  char32_t at(ptrdiff_t p) const {
    // Any position outside the input reads as kEof.
    return p >= 0 && static_cast<size_t>(p) < in_.size() ? in_[static_cast<size_t>(p)] : kEof;
  }
  std::u32string_view rest(ptrdiff_t p) const {
    std::u32string_view v(in_);
    // Returns the rest of the input from p, or an empty view when p is out of range; p equal to
    // the size also gives an empty view.
    return p >= 0 && static_cast<size_t>(p) <= v.size() ? v.substr(static_cast<size_t>(p))
                                                        : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  // The code points that end the authority, the host, the port or a path segment.
  bool ends_part(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  // The base URL's user name, password, host and port.
  void copy_authority(const Url::Parts& base) {
    url_.username = base.username;
    url_.password = base.password;
    url_.host = base.host;
    url_.port = base.port;
  }
  // Parses the buffered host into the URL and empties the buffer; the error text when it is not a host.
  const char* take_host(std::u32string& buffer) {
    // Non-special schemes get opaque hosts, which skip the domain and IPv4 rules.
    HostResult host = parse_host(buffer, !special());
    if (!host.host) return host.error;
    url_.host = std::move(host.host);
    buffer.clear();
    return nullptr;
  }
  void shorten_path() {
    if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }
  static UrlParseResult fail(const char* error) { return UrlParseResult{std::nullopt, error}; }

  std::u32string in_;
  const Url* base_;
  Url::Parts url_;
  // Path segments, percent-encoded and without slashes; they are joined into url_.path at the end
  // of run().
  std::vector<std::string> path_;
  // The opaque path text, used only when url_.opaque_path is set.
  std::string opaque_;
};

bool is_c0_or_space(char32_t c) {
  // Code points up to and including U+0020, that is, the C0 controls and space.
  return c <= 0x20;
}

}  // namespace

// ---- Public interface -----------------------------------------------------

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

UrlParseResult parse_url(std::string_view input, const Url* base) {
  std::u32string in = decode_utf8(input);
  size_t begin = 0;
  size_t end = in.size();
  while (begin < end && is_c0_or_space(in[begin])) ++begin;
  while (end > begin && is_c0_or_space(in[end - 1])) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    char32_t c = in[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) cleaned.push_back(c);
  }
  return Parser(std::move(cleaned), base).run();
}

std::string Origin::ascii_serialization() const {
  // Opaque origins serialize as "null"; others as the scheme, "://" and the host, plus a port only
  // when one is stored.
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool Origin::operator==(const Origin& other) const {
  // An opaque origin equals nothing, not even itself.
  if (opaque || other.opaque) return false;
  return scheme == other.scheme && host == other.host && port == other.port;
}

Url::Url(Parts parts) : parts_(std::move(parts)) {
  std::optional<uint16_t> def = default_port(parts_.scheme);
  // A default port is dropped here as well, so parts built elsewhere match parsed ones; the href
  // is then rebuilt from the parts.
  if (parts_.port && def && *parts_.port == *def) parts_.port.reset();
  reserialize();
}

std::string_view Url::scheme() const {
  return parts_.scheme;
}
std::string_view Url::username() const {
  return parts_.username;
}
std::string_view Url::password() const {
  return parts_.password;
}
std::optional<std::string_view> Url::host() const {
  if (!parts_.host) return std::nullopt;
  return std::string_view(*parts_.host);
}
std::optional<uint16_t> Url::port() const {
  return parts_.port;
}
std::optional<uint16_t> Url::port_or_known_default() const {
  // A stored port wins; otherwise the scheme's default is used, and there is none for schemes such
  // as file.
  if (parts_.port) return parts_.port;
  return default_port(parts_.scheme);
}
std::string_view Url::path() const {
  return parts_.path;
}
std::optional<std::string_view> Url::query() const {
  if (!parts_.query) return std::nullopt;
  return std::string_view(*parts_.query);
}
std::optional<std::string_view> Url::fragment() const {
  if (!parts_.fragment) return std::nullopt;
  return std::string_view(*parts_.fragment);
}
bool Url::is_special() const {
  return is_special_scheme(parts_.scheme);
}
bool Url::can_have_credentials() const {
  // Credentials need a non-empty host and a scheme other than file.
  return parts_.host && !parts_.host->empty() && parts_.scheme != "file";
}

Origin Url::origin() const {
  Origin origin;
  const std::string& s = parts_.scheme;
  if (s == "blob") {
    // A blob URL takes the origin of the URL in its path when that URL is http or https; in every
    // other case the Origin is returned as default-constructed.
    UrlParseResult inner = parse_url(parts_.path);
    if (inner.url && (inner.url->scheme() == "http" || inner.url->scheme() == "https"))
      return inner.url->origin();
    return origin;
  }
  if (s == "ftp" || s == "http" || s == "https" || s == "ws" || s == "wss") {
    origin.opaque = false;
    origin.scheme = s;
    // A missing host becomes an empty host.
    origin.host = parts_.host.value_or("");
    origin.port = parts_.port;
  }
  return origin;
}

void Url::clear_credentials() {
  // Does nothing when the URL cannot carry credentials; otherwise the href is rebuilt.
  if (!can_have_credentials()) return;
  parts_.username.clear();
  parts_.password.clear();
  reserialize();
}

// An opaque path keeps no trailing spaces once nothing follows it, so the serialization reads back the same.
static void strip_trailing_spaces_from_opaque_path(Url::Parts& parts) {
  // For example, "sms:x ?q" has the path "x ", which clear_query trims to "x".
  if (!parts.opaque_path || parts.query || parts.fragment) return;
  while (!parts.path.empty() && parts.path.back() == ' ') parts.path.pop_back();
}

void Url::clear_query() {
  parts_.query.reset();
  strip_trailing_spaces_from_opaque_path(parts_);
  reserialize();
}

void Url::clear_fragment() {
  parts_.fragment.reset();
  strip_trailing_spaces_from_opaque_path(parts_);
  reserialize();
}

void Url::reserialize() {
  std::string out = parts_.scheme;
  out.push_back(':');
  if (parts_.host) {
    out += "//";
    // User info is written only when one of its parts is set, and the ':' only with a password.
    if (!parts_.username.empty() || !parts_.password.empty()) {
      out += parts_.username;
      if (!parts_.password.empty()) {
        out.push_back(':');
        out += parts_.password;
      }
      out.push_back('@');
    }
    out += *parts_.host;
    if (parts_.port) {
      out.push_back(':');
      out += std::to_string(*parts_.port);
    }
  } else if (!parts_.opaque_path && parts_.path.size() > 1 && parts_.path[0] == '/' &&
             parts_.path[1] == '/') {
    // Without a host, a path starting with "//" would read back as an authority, so "/." goes in
    // front: scheme "x" with path "//p" gives "x:/.//p".
    out += "/.";
  }
  out += parts_.path;
  if (parts_.query) {
    out.push_back('?');
    out += *parts_.query;
  }
  if (parts_.fragment) {
    out.push_back('#');
    out += *parts_.fragment;
  }
  // The constructor and the clear_ methods rebuild href_ here after changing the parts.
  href_ = std::move(out);
}

}  // namespace kelvo
