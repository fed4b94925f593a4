// json.cpp: JSON text with the shortest round-trip form of every floating-point number.
#include "foundation/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace kelvo {
namespace {

// Lays out shortest significant digits `digits` with value 0.digits * 10^point as JSON number text:
// plain decimals with ".0" for whole numbers while the point lies within (-4, 15], else d.ddde+XX.
std::string lay_out(bool negative, const std::string& digits, int point) {
  // Plain decimals cover points from -3 to 15, so values from 0.0001 up to below 1e15; digits "15"
  // with point -4 (0.000015) falls to exponent form and reads "1.5e-05".
  constexpr int kMinPoint = -4, kMaxPoint = 15;
  const int k = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // Every digit lies before the point, so zeros pad the rest: digits "128" with point 4 give
  // "1280.0".
  if (k <= point && point <= kMaxPoint) {
    out += digits;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else if (0 < point && point <= kMaxPoint) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (kMinPoint < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int exponent = point - 1;
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    // The exponent always has a sign and at least two digits, so 1e-5 reads "e-05".
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
  return out;
}

// Finite numbers only: the shortest digits from std::to_chars, laid out as above.
template <class F>
std::string finite_text(F value) {
  char buffer[64];
  // Scientific format without a precision gives the shortest digits that read back to the same
  // value, so sign, digits and exponent can be taken apart by position.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // text is [-]d[.ddd]e(+|-)XX
  std::size_t pos = 0;
  const bool negative = text[0] == '-';
  if (negative) pos = 1;
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i)
    if (text[i] != '.') digits += text[i];
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars does not accept a leading '+', so it is dropped before the exponent is read.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (digits == "0") return negative ? "-0.0" : "0.0";
  // Adding one turns d.ddd × 10^X into 0.dddd × 10^point: "1.32e+01" becomes digits "132" with
  // point 2.
  return lay_out(negative, digits, exponent + 1);
}

// The double that has the float's shortest decimal text as its own shortest text.
double widen_f32(float value) {
  // NaN and the infinities are converted directly; only finite values take the text round trip.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[32];
  // The float overload writes the float's shortest text, 13.2f as "13.2"; read back as a double
  // this gives the double nearest 13.2, whose own shortest text is also "13.2".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  double wide = 0;
  std::from_chars(buffer, result.ptr, wide);
  return wide;
}

std::string string_text(const std::string& value) {
  // A compact dump of one string: the replace handler writes invalid UTF-8 bytes as U+FFFD instead
  // of throwing, and non-ASCII characters stay as UTF-8.
  return Json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write(std::string& out, const Json& value, int indent, int depth) {
  // Indent -1 means compact output with no line breaks; otherwise each item starts a new line
  // indented indent × level spaces.
  const auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      // Empty containers are written as {} or [] with no line break inside, even when indenting.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // ordered_json keeps insertion order, so keys are written in the order they were added.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        out += string_text(key);
        out += indent < 0 ? ":" : ": ";
        write(out, item, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write(out, item, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      out += string_text(value.get_ref<const std::string&>());
      return;
    // Only floats take the shortest-digits path; integers go through the default branch, so 3
    // writes "3" while 3.0 writes "3.0".
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      out += std::isfinite(number) ? finite_text(number) : "null";
      return;
    }
    default:  // null, booleans, integers, binary: nlohmann's own text
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string to_json_text(const Json& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string to_json_text_indented(const Json& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

// The stored double has the float's shortest text as its own, so 13.2f is later written "13.2" and
// not a longer expansion.
Json json_f32(float value) {
  return Json(widen_f32(value));
}

std::string format_real(double value) {
  if (std::isnan(value)) return "NaN";
  // Unlike to_json_text, which writes null, non-finite values get words here.
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return finite_text(value);
}

std::string format_real_f32(float value) {
  return format_real(widen_f32(value));
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at text[at] (the backslash), or -1.
long escape_unit(std::string_view text, std::size_t at) {
  // A valid escape needs six characters (backslash, u, four hex digits); anything else gives -1,
  // which the caller treats like an ordinary escape.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

std::variant<std::string, JsonRefusal> prepare_json_text(std::string_view text, const JsonBounds& bounds) {
  // Size is checked before any scanning, so an oversized text is refused without being read.
  if (text.size() > bounds.max_bytes) return JsonRefusal::TooLarge;
  std::string out;
  // out is built only after the first replacement; unchanged text is returned as a plain copy.
  std::size_t copied = 0;  // text before this index is in out (once something was replaced)
  bool replaced = false;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        // With max_depth 2, "[[1]]" passes and "[[[1]]]" is refused at its third '['. Closers at
        // depth 0 are ignored and left for the parser to refuse.
        if (++depth > bounds.max_depth) return JsonRefusal::TooDeep;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
      continue;
    }
    // An escaped quote never reaches this point, because the escape branch skips the character
    // after every backslash.
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const long unit = escape_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character (a malformed escape is the parser's to refuse)
      continue;
    }
    if (unit <= 0xDBFF) {
      const long next = escape_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {  // a whole pair
        // A high surrogate directly followed by a low one is left as is; eleven steps land on the
        // last hex digit of the second escape, and the loop's increment moves past it.
        i += 11;
        continue;
      }
    }
    // A lone surrogate: the text since the last copy goes out, then the replacement, and six
    // characters are skipped (five here plus the loop's increment).
    out.append(text.substr(copied, i - copied));
    out += "\\uFFFD";
    copied = i + 6;
    replaced = true;
    i += 5;
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::variant<Json, JsonRefusal> parse_json_bounded(std::string_view text, const JsonBounds& bounds) {
  std::variant<std::string, JsonRefusal> prepared = prepare_json_text(text, bounds);
  if (const JsonRefusal* refusal = std::get_if<JsonRefusal>(&prepared)) return *refusal;
  // No callback and exceptions disabled, so a parse failure gives a discarded value instead of
  // throwing.
  Json value = Json::parse(std::get<std::string>(prepared), nullptr, false);
  if (value.is_discarded()) return JsonRefusal::Malformed;
  return value;
}

}  // namespace kelvo
