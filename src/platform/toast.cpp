// toast.cpp: the toast document.
#include "platform/toast.h"

#include "platform/markup_escape.h"

namespace kelvo::platform {

std::string toast_document(std::string_view title, std::string_view line) {
  std::string out = R"(<toast><visual><binding template="ToastGeneric"><text id="1">)";
  // The title and line are appended escaped, so "&", "<" or ">" in them reach the toast as text
  // and never open an element.
  append_escaped(out, title, false);
  out += R"(</text><text id="2">)";
  append_escaped(out, line, false);
  // Closes text, binding, visual and toast in reverse order of opening, giving a well-formed
  // document even for empty texts.
  out += "</text></binding></visual></toast>";
  return out;
}

}  // namespace kelvo::platform
