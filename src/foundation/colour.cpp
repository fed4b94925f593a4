// colour.cpp: CSS colour texts, compositing and contrast, in 32-bit floats.
#include "foundation/colour.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kelvo::colour {
namespace {

// One UTF-8 sequence at the start of text: its code point and length, or nothing for a bad sequence.
struct Decoded {
  char32_t cp;
  size_t len;
};
// Takes the sequence length from the lead byte's high bits (110xxxxx is 2, 1110xxxx is 3, 11110xxx
// is 4), then adds six bits per continuation byte; e.g. C2 A0 gives (0x02 << 6) | 0x20 = U+00A0.
// pos must lie inside text.
std::optional<Decoded> decode_at(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return Decoded{b0, 1};
  size_t len;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text counts as bad, so nothing is read past the end.
  if (pos + len > text.size()) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  return Decoded{cp, len};
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the white-space character that starts at pos, or 0.
size_t space_len_at(std::string_view text, size_t pos) {
  auto d = decode_at(text, pos);
  return d && is_white_space(d->cp) ? d->len : 0;
}

// Length of the white-space character that ends at end, or 0.
size_t space_len_before(std::string_view text, size_t end) {
  // Steps back over up to three continuation bytes to reach a lead byte; e.g. for "a" followed by
  // U+3000 (E3 80 80), len 3 lands on E3, which decodes with length 3 and is white space.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    const unsigned char b = static_cast<unsigned char>(text[end - len]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    auto d = decode_at(text, end - len);
    // The sequence found there must end exactly at end; a lead byte whose length differs gives 0,
    // so a broken tail is not trimmed.
    return d && d->len == len && is_white_space(d->cp) ? len : 0;
  }
  // Reached when four continuation bytes sit in a row or fewer bytes than that precede end.
  return 0;
}

bool ends_with(std::string_view text, char c) {
  return !text.empty() && text.back() == c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts 3, 4, 6 or 8 hex digits; short forms repeat each digit (v * 17, so "f" is 255 and "8" is
// 136), long forms read digit pairs, and a fourth component becomes alpha divided by 255.
std::optional<Rgba> parse_hex(std::string_view digits) {
  const size_t n = digits.size();
  if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
  // Only the first n entries are written, each before it is read, and n is at most 8.
  int v[8];
  for (size_t i = 0; i < n; ++i) {
    v[i] = hex_value(digits[i]);
    if (v[i] < 0) return std::nullopt;
  }
  if (n == 3 || n == 4) {
    Rgba c{static_cast<float>(v[0] * 17), static_cast<float>(v[1] * 17), static_cast<float>(v[2] * 17), 1.0f};
    if (n == 4) c.a = static_cast<float>(v[3] * 17) / 255.0f;
    return c;
  }
  const auto pair = [&](int i) { return static_cast<float>(v[2 * i] * 16 + v[2 * i + 1]); };
  Rgba c{pair(0), pair(1), pair(2), 1.0f};
  if (n == 8) c.a = pair(3) / 255.0f;
  return c;
}

// The text between the first "(" and the last ")", or nothing.
std::optional<std::string_view> inner_text(std::string_view text) {
  // Text after the last ")" is ignored, so "rgb(1 2 3) x" still yields "1 2 3".
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  return text.substr(open + 1, close - open - 1);
}

// Splits at the first "/": the part before and, when there is one, the text after it.
std::pair<std::string_view, std::optional<std::string_view>> split_alpha(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, slash), text.substr(slash + 1)};
}

// The components of rgb(): split at commas and spaces, each trimmed, empty ones dropped.
std::vector<std::string_view> color_components(std::string_view part) {
  // Splits only at ASCII commas and spaces; trimming takes other white space off the piece edges,
  // so "10,\t20 , 30" yields "10", "20" and "30".
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= part.size(); ++i) {
    if (i == part.size() || part[i] == ',' || part[i] == ' ') {
      std::string_view piece = trim_white_space(part.substr(start, i - start));
      if (!piece.empty()) out.push_back(piece);
      start = i + 1;
    }
  }
  return out;
}

// The numbers of color(): split at white space, pieces that do not read skipped.
std::vector<float> whitespace_floats(std::string_view part) {
  std::vector<float> out;
  size_t pos = 0;
  // Skips runs of any Unicode white space and reads each word in between; a word that is not a
  // number is dropped, so the result can be shorter than the word count.
  while (pos < part.size()) {
    if (size_t n = space_len_at(part, pos)) {
      pos += n;
      continue;
    }
    size_t end = pos;
    while (end < part.size() && space_len_at(part, end) == 0) ++end;
    if (auto v = parse_f32(part.substr(pos, end - pos))) out.push_back(*v);
    pos = end;
  }
  return out;
}

// Needs three channel pieces, each a number or a percentage of 255 ("50%" gives 127.5); channels
// are not clamped here.
std::optional<Rgba> parse_rgb_function(std::string_view lowered) {
  auto inner = inner_text(lowered);
  if (!inner) return std::nullopt;
  auto [components, alpha_text] = split_alpha(*inner);
  std::vector<std::string_view> pieces = color_components(components);
  // Fewer than three pieces fail; pieces past the fourth are never read.
  if (pieces.size() < 3) return std::nullopt;
  float channels[3];
  for (int i = 0; i < 3; ++i) {
    std::string_view piece = pieces[i];
    if (ends_with(piece, '%')) {
      auto v = parse_f32(piece.substr(0, piece.size() - 1));
      if (!v) return std::nullopt;
      channels[i] = *v * 255.0f / 100.0f;
    } else {
      auto v = parse_f32(piece);
      if (!v) return std::nullopt;
      channels[i] = *v;
    }
  }
  std::optional<std::string_view> alpha_source = alpha_text;
  // An alpha after "/" wins over a fourth piece; an alpha that is missing or does not read becomes
  // 1.
  if (!alpha_source && pieces.size() >= 4) alpha_source = pieces[3];
  const float a = parse_number_or_percent(alpha_source).value_or(1.0f);
  return Rgba{channels[0], channels[1], channels[2], a};
}

// Takes color(srgb ...) only: three unit numbers are scaled by 255, e.g. "color(srgb 1 0.5 0)"
// gives 255, 127.5 and 0; any other colour space fails.
std::optional<Rgba> parse_color_function(std::string_view lowered) {
  auto inner = inner_text(lowered);
  if (!inner) return std::nullopt;
  std::string_view body = trim_white_space(*inner);
  if (body.substr(0, 4) != "srgb") return std::nullopt;
  auto [components, alpha_text] = split_alpha(trim_white_space(body.substr(4)));
  std::vector<float> numbers = whitespace_floats(components);
  if (numbers.size() < 3) return std::nullopt;
  const float a = parse_number_or_percent(alpha_text).value_or(1.0f);
  return Rgba{numbers[0] * 255.0f, numbers[1] * 255.0f, numbers[2] * 255.0f, a};
}

// A float to an 8-bit channel: NaN gives 0, out-of-range values are limited first.
uint8_t to_channel(float v) {
  // Values between the limits truncate toward zero, so 127.5 becomes 127; infinities fall into the
  // limits.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// The lighter luminance goes on top, so the ratio is at least 1; white against black gives 1.05 /
// 0.05 = 21.
float contrast_of(float l1, float l2) {
  const float lighter = std::max(l1, l2);
  const float darker = std::min(l1, l2);
  return (lighter + 0.05f) / (darker + 0.05f);
}

constexpr Rgb kDarkText{0x11, 0x11, 0x11};
constexpr float kWhiteLuminance = 1.0f;
// The relative_luminance of kDarkText (0x11 per channel), about 0.0056, kept as a constant so
// readable_text_color need not compute it.
constexpr float kDarkTextLuminance = 0.005605392f;

}  // namespace

// Each byte becomes two lower-case digits, high nibble first, so the text is always "#" plus six
// digits; e.g. {255, 0, 16} gives "#ff0010".
std::string to_hex(Rgb colour) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "#";
  for (uint8_t c : {colour.r, colour.g, colour.b}) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

// Strips whole Unicode white-space characters from both ends, one at a time; a bad UTF-8 sequence
// at either end stops the trimming there.
std::string_view trim_white_space(std::string_view text) {
  while (size_t n = text.empty() ? 0 : space_len_at(text, 0)) text.remove_prefix(n);
  while (size_t n = space_len_before(text, text.size())) text.remove_suffix(n);
  return text;
}

// The text is checked against the grammar below before strtof_l, so leading spaces, hex floats and
// trailing junk are refused; "inf", "infinity" and "nan" in any case, after an optional sign, are
// handled first.
std::optional<float> parse_f32(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  const std::string word = ascii_lower(rest);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (word == "nan") return std::numeric_limits<float>::quiet_NaN();

  // digits [. digits] [e [sign] digits], at least one digit before the exponent
  size_t i = 0;
  size_t mantissa_digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  }
  // A lone "." fails, and so does an exponent with no digits before it, while ".5" and "5." pass.
  if (mantissa_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;

  // The C library's correctly rounded conversion, fixed to the "C" locale whatever the process uses.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtof_l needs a NUL-terminated string, so the view is copied; text still carries its sign,
  // which strtof_l reads.
  const std::string copy(text);
  return strtof_l(copy.c_str(), nullptr, c_locale);
}

// No text gives nothing; "50%" gives 0.5, and a plain number comes back unscaled, so alpha "0.5"
// and "50%" agree.
std::optional<float> parse_number_or_percent(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_white_space(*text);
  if (ends_with(t, '%')) {
    auto v = parse_f32(t.substr(0, t.size() - 1));
    if (!v) return std::nullopt;
    return *v / 100.0f;
  }
  return parse_f32(t);
}

// Trims first; a "#" form keeps its case because hex_value reads both cases, while the function
// forms are matched on lower-cased text, so "RGBA(" works too. Named colours other than
// "transparent" fail.
std::optional<Rgba> parse_css_color(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed[0] == '#') return parse_hex(trim_white_space(trimmed.substr(1)));
  const std::string lowered = ascii_lower(trimmed);
  if (lowered.starts_with("rgb")) return parse_rgb_function(lowered);
  if (lowered.starts_with("color(")) return parse_color_function(lowered);
  if (lowered == "transparent") return Rgba{0.0f, 0.0f, 0.0f, 0.0f};
  return std::nullopt;
}

// Alpha is clamped to [0, 1] and each channel is mixed as backdrop * (1 - a) + c * a, then
// rounded; e.g. red at alpha 0.5 over white gives 255, 127.5 rounded to 128, and 128. A NaN alpha
// gets past both clamps and gives channels of 0.
Rgb blend_over(Rgba colour, Rgb backdrop) {
  float a = colour.a;
  if (a < 0.0f) a = 0.0f;
  if (a > 1.0f) a = 1.0f;
  const auto mix = [a](float c, uint8_t bd) {
    const float v = static_cast<float>(bd) * (1.0f - a) + c * a;
    return to_channel(std::round(v));  // half away from zero
  };
  return Rgb{mix(colour.r, backdrop.r), mix(colour.g, backdrop.g), mix(colour.b, backdrop.b)};
}

std::optional<Rgb> parse_color_over(std::string_view text, Rgb backdrop) {
  auto parsed = parse_css_color(text);
  if (!parsed) return std::nullopt;
  return blend_over(*parsed, backdrop);
}

// Each channel is linearised with the 0.03928 threshold, then weighted; black gives 0 and white 1,
// since the weights add up to 1.
float relative_luminance(Rgb colour) {
  const auto linear = [](uint8_t v) {
    const float c = static_cast<float>(v) / 255.0f;
    return c <= 0.03928f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  return 0.2126f * linear(colour.r) + 0.7152f * linear(colour.g) + 0.0722f * linear(colour.b);
}

float contrast_ratio(Rgb first, Rgb second) {
  return contrast_of(relative_luminance(first), relative_luminance(second));
}

// Picks whichever of white and #111111 gives more contrast, with ties going to white; a white
// background gives 1 against white but about 18.9 against the dark text, so "#111111".
std::string_view readable_text_color(Rgb background) {
  const float l = relative_luminance(background);
  return contrast_of(kWhiteLuminance, l) >= contrast_of(kDarkTextLuminance, l) ? "#ffffff" : "#111111";
}

// A colour that already meets min_ratio is kept; otherwise it is replaced outright, not adjusted,
// and the replacement is not checked against min_ratio again.
Rgb ensure_contrast(Rgb colour, Rgb background, float min_ratio) {
  if (contrast_ratio(colour, background) >= min_ratio) return colour;
  return readable_text_color(background) == "#ffffff" ? kWhite : kDarkText;
}

}  // namespace kelvo::colour
