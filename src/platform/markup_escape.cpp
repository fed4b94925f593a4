// markup_escape.cpp: text written into HTML or XML markup without changing its structure.
#include "platform/markup_escape.h"

namespace kelvo::platform {

// The text is read one byte at a time. Bytes of UTF-8 sequences are never ASCII specials, so they
// pass through unchanged.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Without quotes, both quote marks stay as they are; in element content only & < > need
        // references.
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
}

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, true);
  return out;
}

}  // namespace kelvo::platform
