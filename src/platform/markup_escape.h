// markup_escape.h: text written into HTML or XML markup without changing its structure.
#pragma once
#include <string>
#include <string_view>

namespace kelvo::platform {

// Appends the text with & < > written as references, which is enough for an element's content; with
// `quotes` also " and ', for a quoted attribute's value.
void append_escaped(std::string& out, std::string_view text, bool quotes);

// The text with the characters HTML gives a meaning (& < > " ') written as references.
std::string html_escaped(std::string_view text);

}  // namespace kelvo::platform
