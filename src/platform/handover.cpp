// handover.cpp: writing and reading the hand-over message.
#include "platform/handover.h"

#include "foundation/text.h"

namespace kelvo::platform {

namespace {
constexpr std::string_view kTokenArgument = "--activation-token=";
constexpr std::string_view kStartupIdArgument = "--startup-id=";

// A missing value, or one that is not valid UTF-8, becomes empty text so read_handover never meets
// it.
std::string as_text(const std::optional<std::string>& value) {
  return value && is_valid_utf8(*value) ? *value : std::string();
}
}  // namespace

// E.g. cwd "/home" and args {"prog", "-v"} give "/home|prog|-v" plus NUL; with no args the text is
// "/home|" plus NUL, which reads back with one empty argument.
std::string handover_text(const std::optional<std::string>& cwd, const std::vector<std::string>& args) {
  std::string text = as_text(cwd);
  text += '|';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += '|';
    text += as_text(args[i]);
  }
  text += '\0';
  return text;
}

Handover read_handover(std::string_view message) {
  // Everything after the first NUL is dropped; a message without one is taken whole.
  message = message.substr(0, message.find('\0'));
  std::string text;
  text.reserve(message.size());
  for (std::size_t pos = 0; pos < message.size();) {
    Utf8Step step = decode_utf8(message, pos);
    append_utf8(text, step.valid ? step.code_point : U'\uFFFD');
    pos += step.length;
  }
  Handover handover;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  handover.cwd = text.substr(0, bar);
  // Each further bar starts a new argument; the last one runs to the end of the text.
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    handover.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return handover;
}

std::vector<std::string> with_activation_arguments(std::vector<std::string> args,
                                                   const ActivationToken& token) {
  if (is_activation_token(token.wayland)) args.push_back(std::string(kTokenArgument) + token.wayland);
  if (is_activation_token(token.x11)) args.push_back(std::string(kStartupIdArgument) + token.x11);
  return args;
}

ActivationToken take_activation_arguments(std::vector<std::string>& args) {
  ActivationToken token;
  // The program path comes first and is never one of them.
  auto take = [&args](std::string_view prefix, std::string& into) {
    // Only the last argument is examined, so the startup id, appended last, is taken first; size
    // below 2 keeps the program path from being taken.
    if (args.size() < 2 || !args.back().starts_with(prefix)) return;
    std::string value = args.back().substr(prefix.size());
    args.pop_back();
    // A value that is_activation_token refuses is still removed from args.
    if (is_activation_token(value)) into = std::move(value);
  };
  take(kStartupIdArgument, token.x11);
  take(kTokenArgument, token.wayland);
  return token;
}

}  // namespace kelvo::platform
