// toast.cpp: the toast document.
#include "platform/toast.h"

namespace kelvo::platform {

namespace {

void append_text_content(std::string& out, std::string_view text) {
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
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

std::string toast_document(std::string_view title, std::string_view line) {
  std::string out = R"(<toast><visual><binding template="ToastGeneric"><text id="1">)";
  append_text_content(out, title);
  out += R"(</text><text id="2">)";
  append_text_content(out, line);
  out += "</text></binding></visual></toast>";
  return out;
}

}  // namespace kelvo::platform
