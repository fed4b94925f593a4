// bridge_message.cpp: a bridge message's text read into a call: bounded, then parsed, then its members.
#include "platform/bridge_message.h"

#include <sodium.h>

namespace kelvo::platform {

// The closing quote must fall within the 257 characters after the prefix. A key of 256 characters
// is read; a longer one gives empty. A backslash first also gives empty, since escapes are not
// decoded here.
std::string bridge_message_key(std::string_view text) {
  constexpr std::string_view kStart = "{\"key\":\"";
  constexpr std::size_t kLongest = 256;
  if (text.substr(0, kStart.size()) != kStart) return {};
  std::string_view rest = text.substr(kStart.size(), kLongest + 1);
  const std::size_t end = rest.find_first_of("\"\\");
  if (end == std::string_view::npos || rest[end] != '"') return {};
  return std::string(rest.substr(0, end));
}

bool bridge_message_has_key(std::string_view start, std::string_view run_key) {
  const std::string found = bridge_message_key(start);
  // Lengths are compared first. Only equal-length bytes go to sodium_memcmp, whose time does not
  // depend on where they differ. An empty run key matches nothing.
  if (run_key.empty() || found.size() != run_key.size()) return false;
  return sodium_memcmp(found.data(), run_key.data(), found.size()) == 0;
}

namespace {

bool take_literal(std::string_view text, std::size_t& at, std::string_view literal) {
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// The JSON string token at `at` (its opening quote), decoded, with `at` moved past it; nothing when there
// is none or it does not read as JSON (a lone surrogate escape, say: the whole read deals with those).
std::optional<std::string> take_string(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  if (end >= text.size()) return std::nullopt;
  Json token = Json::parse(text.substr(at, end + 1 - at), nullptr, false);
  if (!token.is_string()) return std::nullopt;
  at = end + 1;
  return token.get<std::string>();
}

}  // namespace

InvokeRequest read_bridge_message_head(std::string_view text) {
  std::size_t at = 0;
  std::optional<std::string> key, command, href;
  // Any departure from the exact layout, or a text over the size bound, falls back to the full
  // read.
  if (text.size() > kMaxBridgeMessageBytes || !take_literal(text, at, "{\"key\":") ||
      !(key = take_string(text, at)) || !take_literal(text, at, ",\"command\":") ||
      !(command = take_string(text, at)) || !take_literal(text, at, ",\"href\":") ||
      !(href = take_string(text, at)))
    return read_bridge_message(text);
  InvokeRequest request;
  request.args = Json::object();
  if (at + 1 == text.size() && text[at] == '}') {
    // no arguments
  } else if (take_literal(text, at, ",\"args\":") && at < text.size() && text.back() == '}') {
    request.args_text = std::string(text.substr(at, text.size() - 1 - at));
    request.args_unread = true;
  } else {
    return read_bridge_message(text);
  }
  request.invoke_key = std::move(*key);
  request.command = std::move(*command);
  request.document_url = std::move(*href);
  return request;
}

void read_unread_args(InvokeRequest& request) {
  // Runs once: the flag is cleared first, so a second call leaves the request as it is.
  if (!request.args_unread) return;
  request.args_unread = false;
  request.args = Json::object();
  const std::string text = request.args_text ? std::move(*request.args_text) : std::string();
  request.args_text.reset();
  // The arguments sit one level inside the message.
  const JsonBounds bounds{kMaxBridgeMessageBytes, kMaxBridgeMessageDepth - 1};
  std::variant<std::string, JsonRefusal> prepared = prepare_json_text(text, bounds);
  if (const JsonRefusal* refusal = std::get_if<JsonRefusal>(&prepared)) {
    // The command is cleared, as for a message that cannot be read, and the error text is set.
    request.command.clear();
    request.message_error =
        std::string(*refusal == JsonRefusal::TooLarge ? kBridgeMessageTooLarge : kBridgeMessageTooDeep);
    return;
  }
  Json args = Json::parse(std::get<std::string>(prepared), nullptr, false);
  if (args.is_discarded()) {
    request.command.clear();
    request.message_error = std::string(kMalformedBridgeMessage);
    return;
  }
  request.args = std::move(args);
  // args_text becomes the prepared text, with lone surrogates replaced as the header describes,
  // not the page's raw text.
  request.args_text = std::move(std::get<std::string>(prepared));
}

InvokeRequest read_bridge_message(std::string_view text) {
  InvokeRequest request;
  request.args = Json::object();
  const JsonBounds bounds{kMaxBridgeMessageBytes, kMaxBridgeMessageDepth};
  std::variant<std::string, JsonRefusal> prepared = prepare_json_text(text, bounds);
  if (const JsonRefusal* refusal = std::get_if<JsonRefusal>(&prepared)) {
    // Even a refused message gets its key from the start of the text, so the caller can still
    // match the run key before answering with the error.
    request.invoke_key = bridge_message_key(text);
    request.message_error =
        std::string(*refusal == JsonRefusal::TooLarge ? kBridgeMessageTooLarge : kBridgeMessageTooDeep);
    return request;
  }
  const std::string& ready = std::get<std::string>(prepared);
  Json message = Json::parse(ready, nullptr, false);
  // Finds a string member of a top-level object. Any other shape, or a member of another type,
  // gives null.
  const auto string_member = [&message](const char* name) -> const std::string* {
    if (!message.is_object()) return nullptr;
    auto found = message.find(name);
    return found != message.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  const std::string* key = string_member("key");
  const std::string* command = string_member("command");
  // A parsed key wins; otherwise the key comes from the start of the text, as for a refused
  // message.
  request.invoke_key = key ? *key : bridge_message_key(text);
  if (!key || !command) {
    request.message_error = std::string(kMalformedBridgeMessage);
    return request;
  }
  request.command = *command;
  if (const std::string* href = string_member("href")) request.document_url = *href;
  if (auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  // Scans the prepared text, not the original, so args_text matches what was parsed.
  request.args_text = bridge_args_text(ready);
  return request;
}

std::optional<std::string> bridge_args_text(std::string_view message) {
  std::size_t i = 0;
  const std::size_t n = message.size();
  const auto skip_space = [&] {
    while (i < n && (message[i] == ' ' || message[i] == '\t' || message[i] == '\n' || message[i] == '\r'))
      ++i;
  };
  // Stops one past the closing quote. On an unterminated string it ends past n, which the loop
  // below checks.
  const auto skip_string = [&] {  // at the opening quote
    for (++i; i < n && message[i] != '"'; ++i)
      if (message[i] == '\\') ++i;
    ++i;
  };
  const auto skip_value = [&] {
    if (i < n && message[i] == '"') return skip_string();
    if (i < n && (message[i] == '{' || message[i] == '[')) {
      int depth = 0;
      while (i < n) {
        const char c = message[i];
        if (c == '"') {
          skip_string();
          continue;
        }
        ++i;
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    // A number, true, false or null ends at a comma, a closing brace or white space.
    while (i < n && message[i] != ',' && message[i] != '}' && message[i] != ' ' && message[i] != '\t' &&
           message[i] != '\n' && message[i] != '\r')
      ++i;
  };
  if (message.substr(0, 3) == "\xEF\xBB\xBF") i = 3;  // a byte-order mark, which the parser skips too
  skip_space();
  if (i >= n || message[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string> found;
  for (;;) {
    skip_space();
    if (i >= n || message[i] != '"') break;
    const std::size_t key_start = i;
    skip_string();
    // The key is decoded by the JSON parser, so an "args" written with escapes still counts.
    const Json key = Json::parse(message.substr(key_start, i - key_start), nullptr, false);
    skip_space();
    if (i >= n || message[i] != ':') break;
    ++i;
    skip_space();
    const std::size_t value_start = i;
    skip_value();
    // Only an unterminated string, at any depth, leaves i past the end. The scan then stops with
    // what it has found so far.
    if (i > n) break;
    // Each args member overwrites the one before it, so the last one given wins, as it does in
    // parsing.
    if (key.is_string() && key.get<std::string>() == "args")
      found = std::string(message.substr(value_start, i - value_start));
    skip_space();
    if (i >= n || message[i] != ',') break;
    ++i;
  }
  return found;
}

}  // namespace kelvo::platform
