// json.h: the JSON the shell writes: ordered objects, compact, shortest floats with ".0", non-finite as null.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kelvo {
using Json = nlohmann::ordered_json;

// Compact text: no white space, escaped strings, floats shortest with ".0", NaN and infinities as null.
// Strings that are not valid UTF-8 have their bad bytes replaced by U+FFFD.
std::string to_json_text(const Json& value);
// Indented text (two spaces), for the files that are kept indented.
std::string to_json_text_indented(const Json& value);

// A 32-bit float as a JSON number whose text is the float's shortest form (13.2f writes 13.2).
Json json_f32(float value);

// Shortest text that reads back to the same value, always with a fractional part ("1280.0"):
// the same text as to_json_text writes for a finite number (exponent form below 1e-4 and from 1e15 on,
// such as 1e+21 and 1e-05); NaN, inf and -inf for the non-finite ones.
std::string format_real(double value);
std::string format_real_f32(float value);

// Reading JSON text that comes from outside (a page): bounded before anything is built.
struct JsonBounds {
  std::size_t max_bytes = 0;  // longest text read
  std::size_t max_depth = 0;  // deepest nesting of arrays and objects (the top level counts 1)
};
enum class JsonRefusal { TooLarge, TooDeep, Malformed };

// The text as it will be parsed: refused when longer than the bounds or nested deeper than them;
// otherwise the same text with every \u escape of a lone UTF-16 surrogate (a high one not followed
// by a low one, or a low one alone) written as \uFFFD. One pass, nothing recursive; strings are
// followed, so brackets and escapes inside them count as text.
std::variant<std::string, JsonRefusal> prepare_json_text(std::string_view text, const JsonBounds& bounds);

// prepare_json_text, then the parse; Malformed when the text is not one JSON value.
std::variant<Json, JsonRefusal> parse_json_bounded(std::string_view text, const JsonBounds& bounds);
}  // namespace kelvo
