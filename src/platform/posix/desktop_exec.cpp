// desktop_exec.cpp: quoting and splitting the Exec value of a desktop entry.
#include "platform/posix/desktop_exec.h"

namespace kelvo::platform::posix {

namespace {

// This undoes quote_exec_argument's doubling: each "%%" becomes "%", and a lone % is kept. For
// example, "a%%b%c" gives "a%b%c", and "%%%" gives "%%".
std::string percent_undoubled(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    // Backslashes go in before % is doubled. For example, `a$b%` becomes "a\$b%%".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::vector<std::string>> split_exec_value(std::string_view value) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ' || value[i] == '\t') {
      ++i;
      continue;
    }
    std::string argument;
    if (value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash at the end of the value has nothing to escape, so the whole value is
          // refused.
          if (i == value.size()) return std::nullopt;
          char next = value[i++];
          if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
          c = next;
        }
        argument += c;
      }
      if (!closed) return std::nullopt;
      // A closing quote must be followed by a blank or the end, so "a"b is refused rather than
      // joined into one argument.
      if (i < value.size() && value[i] != ' ' && value[i] != '\t') return std::nullopt;
    } else {
      while (i < value.size() && value[i] != ' ' && value[i] != '\t') {
        // Plain arguments may not hold quotes or backslashes. An empty or all-blank value gives an
        // empty list, not nothing.
        if (value[i] == '"' || value[i] == '\\') return std::nullopt;
        argument += value[i++];
      }
    }
    arguments.push_back(percent_undoubled(argument));
  }
  return arguments;
}

}  // namespace kelvo::platform::posix
