// text.h: UTF-8 validity, the test that decides whether outside bytes count as text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// One step of decoding: a code point, or an invalid maximal subpart of `length` bytes (at least one).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
// Decodes the character that starts at `pos` (pos < bytes.size()).
Utf8Step decode_utf8(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The first max_bytes bytes of the text, less the start of a character that the cut would split
// (at most three bytes fewer).
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);
// The text when it fits in max_bytes, else its head followed by "…": for echoing outside input.
std::string shortened(std::string_view text, std::size_t max_bytes);
}  // namespace kelvo
