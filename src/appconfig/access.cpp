// access.cpp: label globs, remote URL patterns and the access check.
#include "appconfig/access.h"

#include <algorithm>
#include <cctype>

namespace kelvo::appconfig {

namespace {

// Only the bytes A–Z are folded. Every other byte, UTF-8 sequences included, passes through
// unchanged, so the result never depends on the locale.
std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Needs a letter first, then only letters, digits, "+", "-" or ".": "http" and "svn+ssh" pass,
// while "" and "1http" fail.
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

// Compiles the pattern once into one token per plain character or per whole class, so matching
// never reparses it. For example, "tab-[0-9]*" gives the literals t, a, b and -, a class holding
// the range 0–9, and an AnyRun.
LabelGlob::LabelGlob(std::string pattern) : pattern_(std::move(pattern)) {
  for (std::size_t i = 0; i < pattern_.size(); ++i) {
    const char c = pattern_[i];
    Token token;
    token.kind = Token::Kind::Literal;
    if (c == '*') {
      token.kind = Token::Kind::AnyRun;
    } else if (c == '?') {
      token.kind = Token::Kind::AnyOne;
    } else if (c == '[') {
      // A class runs to the next "]" that is not its first member; without one "[" is a literal.
      std::size_t j = i + 1;
      bool negated = false;
      // Either "!" or "^" right after "[" negates the class.
      if (j < pattern_.size() && (pattern_[j] == '!' || pattern_[j] == '^')) negated = true, ++j;
      const std::size_t first = j;
      std::size_t end = std::string::npos;
      for (std::size_t k = first; k < pattern_.size(); ++k)
        if (pattern_[k] == ']' && k > first) {
          end = k;
          break;
        }
      // With no closing "]", the "[" becomes a literal and the following characters are read as
      // ordinary pattern.
      if (end == std::string::npos) {
        token.literal = c;
      } else {
        token.kind = Token::Kind::Class;
        token.negated = negated;
        for (std::size_t k = first; k < end; ++k) {
          // A "-" forms a range only with a member on each side inside the class, so "[a-]" holds
          // "a" and "-" as single characters.
          if (k + 2 < end && pattern_[k + 1] == '-') {
            token.ranges.emplace_back(pattern_[k], pattern_[k + 2]);
            k += 2;
          } else {
            token.ranges.emplace_back(pattern_[k], pattern_[k]);
          }
        }
        // Moves i onto the class's "]" so the loop's ++i continues past it.
        i = end;
      }
    } else {
      token.literal = c;
    }
    tokens_.push_back(std::move(token));
  }
}

bool LabelGlob::matches(std::string_view label) const {
  // Tests one token against one character. AnyRun is handled by the loop below, never here.
  auto one = [&](const Token& t, char c) {
    switch (t.kind) {
      case Token::Kind::Literal:
        return t.literal == c;
      case Token::Kind::AnyOne:
        return true;
      case Token::Kind::Class: {
        // Compares as unsigned bytes, so ranges over bytes above 127 follow byte order rather than
        // signed char order.
        const auto u = static_cast<unsigned char>(c);
        const bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](const auto& r) {
          return u >= static_cast<unsigned char>(r.first) && u <= static_cast<unsigned char>(r.second);
        });
        // Comparing with negated flips the answer for a "[!…]" class.
        return in != t.negated;
      }
      case Token::Kind::AnyRun:
        return false;
    }
    return false;
  };
  // Greedy match with one resumable star: linear in practice, never exponential.
  std::size_t t = 0, s = 0;
  std::size_t star = std::string::npos, star_s = 0;
  while (s < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) {
      // Records the star and the label position where it began; the star first matches nothing.
      star = t++;
      star_s = s;
    } else if (t < tokens_.size() && one(tokens_[t], label[s])) {
      ++t;
      ++s;
    } else if (star != std::string::npos) {
      // On a mismatch after a star, the star takes one more label character and matching resumes
      // just after it. Trace "a*c" against "abc": "a" matches, the star is recorded at s=1, "c"
      // fails on "b", the star takes "b", then "c" matches at s=2.
      t = star + 1;
      s = ++star_s;
    } else {
      // No star to fall back on, so the label cannot match.
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::AnyRun) ++t;
  return t == tokens_.size();
}

// Any early return leaves valid_ false, and an invalid pattern never matches any URL.
UrlPattern::UrlPattern(std::string pattern) : text_(std::move(pattern)) {
  const std::string_view text = text_;
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return;
  const std::string_view scheme = text.substr(0, sep);
  if (!is_scheme(scheme)) return;
  std::string_view rest = text.substr(sep + 3);
  // Groups, modifiers, regular expressions, escapes, classes, search and hash parts are outside this form.
  if (rest.find_first_of("(){}?+#\\[]@") != std::string_view::npos) return;
  // The host runs to the first ":" or "/". An empty host rejects the pattern.
  const std::size_t host_end = rest.find_first_of(":/");
  const std::string_view host = rest.substr(0, host_end);
  if (host.empty()) return;
  std::string_view path;
  if (host_end != std::string_view::npos) {
    rest = rest.substr(host_end);
    if (rest.front() == ':') {
      const std::size_t port_end = rest.find('/');
      const std::string_view port =
          rest.substr(1, port_end == std::string_view::npos ? rest.npos : port_end - 1);
      if (!port.empty()) {
        // Allowing at most five digits before stoul means it can neither throw nor overflow;
        // values 65536–99999 are then rejected.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
          return;
        const unsigned long value = std::stoul(std::string(port));
        if (value > 65535) return;
        port_ = static_cast<uint16_t>(value);
        // A port equal to the scheme's default is dropped, so writing it out behaves the same as
        // leaving it out.
        if (port_ == default_port(lowercase_ascii(scheme))) port_.reset();
      }
      rest = port_end == std::string_view::npos ? std::string_view() : rest.substr(port_end);
    }
    path = rest;
  }
  // Any ":" left in the path rejects the pattern.
  if (path.find(':') != std::string_view::npos) return;  // named groups
  // Scheme and host are lowercased, but the path glob stays case-sensitive.
  scheme_ = lowercase_ascii(scheme);
  host_ = LabelGlob(lowercase_ascii(host));
  // A path of "" or "/" leaves path_ empty, which matches any path.
  if (!path.empty() && path != "/") path_ = LabelGlob(std::string(path));
  valid_ = true;
}

bool UrlPattern::matches(const Url& url) const {
  if (!valid_) return false;
  if (url.scheme() != scheme_) return false;
  const auto host = url.host();
  // A URL without a host never matches. The URL's host is lowercased to meet the lowercased glob.
  if (!host || !host_.matches(lowercase_ascii(*host))) return false;
  if (port_) {
    if (url.port_or_known_default() != port_) return false;
  } else if (url.port()) {
    return false;  // only the scheme's default port
  }
  if (path_ && !path_->matches(url.path())) return false;
  return true;
}

bool match_url_pattern(const UrlPattern& pattern, const Url& url) {
  return pattern.matches(url);
}

// Local grants admit only local calls, and remote grants admit only remote ones. A remote grant
// also needs both the caller's URL and its own pattern, and the pattern must match that URL.
bool grant_matches(const CommandGrant& grant, const CallOrigin& origin, std::string_view window_label,
                   std::string_view webview_label) {
  if (grant.context.remote != origin.remote) return false;
  if (grant.context.remote) {
    if (!origin.url || !grant.context.url_pattern ||
        !match_url_pattern(*grant.context.url_pattern, *origin.url))
      return false;
  }
  const auto webview = std::any_of(grant.webview_patterns.begin(), grant.webview_patterns.end(),
                                   [&](const LabelGlob& g) { return g.matches(webview_label); });
  const auto window = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                                  [&](const LabelGlob& g) { return g.matches(window_label); });
  // A match in either list is enough. Grants built by build_app_context carry only webview
  // patterns, so for those the webview label decides.
  return webview || window;
}

// A command listed in denied is refused whatever grants it has, and a command absent from allowed
// is refused too. The pointers returned point into the table and stay valid while it is unchanged.
std::optional<std::vector<const CommandGrant*>> check_command_access(const AccessTable& table,
                                                                     std::string_view command,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const CallOrigin& origin) {
  const std::string name(command);
  if (table.denied.count(name)) return std::nullopt;
  const auto it = table.allowed.find(name);
  if (it == table.allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> admitted;
  for (const CommandGrant& grant : it->second)
    if (grant_matches(grant, origin, window_label, webview_label)) admitted.push_back(&grant);
  // An empty list is turned into nothing, so callers test a single refusal case.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

// Only the allowed map is counted; denied entries add nothing.
AccessTableCounts count_access_table(const AccessTable& table) {
  AccessTableCounts counts;
  counts.commands = table.allowed.size();
  for (const auto& [name, grants] : table.allowed) {
    counts.grants += grants.size();
    for (const CommandGrant& grant : grants) {
      counts.webview_patterns += grant.webview_patterns.size();
      counts.window_patterns += grant.window_patterns.size();
      if (grant.context.remote) ++counts.remote_grants;
    }
  }
  return counts;
}

}  // namespace kelvo::appconfig
