// json.h: the JSON the shell writes: ordered objects, compact, shortest floats with ".0", non-finite as null.
#pragma once
#include <string>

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
}  // namespace kelvo
