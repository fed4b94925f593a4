// access.h: the access table that decides which page may call which command, and its check.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/url.h"

namespace kelvo::appconfig {

// A label glob, matched against a whole label, case-sensitively: "*" any run (also empty),
// "?" one character, "[abc]", "[a-z]" and "[!abc]" one character of (or not of) the class.
class LabelGlob {
 public:
  explicit LabelGlob(std::string pattern);
  const std::string& pattern() const { return pattern_; }
  bool matches(std::string_view label) const;

 private:
  struct Token {
    enum class Kind { Literal, AnyRun, AnyOne, Class } kind = Kind::Literal;
    char literal = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  std::string pattern_;
  std::vector<Token> tokens_;
};

// A remote page's URL pattern, compiled once when the table is built. The pattern is a constructor
// string of the form scheme "://" host [":" port] [path]; "*" in the host or path matches any run.
// Completions: no path, "" or "/" match any path; query, fragment, user name and password match any;
// no port matches only the scheme's default port. A pattern outside this form never matches.
class UrlPattern {
 public:
  explicit UrlPattern(std::string pattern);
  const std::string& text() const { return text_; }
  bool valid() const { return valid_; }
  bool matches(const Url& url) const;

 private:
  std::string text_;
  bool valid_ = false;
  std::string scheme_;
  LabelGlob host_{""};
  std::optional<uint16_t> port_;   // nothing: the scheme's default port only
  std::optional<LabelGlob> path_;  // nothing: any path
};

// Where the calling page came from: the shell's own local-page protocol, or a remote URL.
struct GrantContext {
  bool remote = false;
  std::optional<UrlPattern> url_pattern;  // remote grants only
};

struct CommandGrant {
  std::vector<LabelGlob> window_patterns;  // empty in every grant of this table
  std::vector<LabelGlob> webview_patterns;
  GrantContext context;
  std::optional<std::string> scope_id;  // none in this table
};

// The calling page: local, or remote with its URL (nothing when the URL did not parse).
struct CallOrigin {
  bool remote = false;
  std::optional<Url> url;
};

struct AccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool has_app_manifest = true;
};

// True when the URL matches the pattern; false also when the pattern cannot be evaluated.
bool match_url_pattern(const UrlPattern& pattern, const Url& url);

// True when the grant admits a call from this origin, window label and webview label.
bool grant_matches(const CommandGrant& grant, const CallOrigin& origin, std::string_view window_label,
                   std::string_view webview_label);

// The grants that admit the call, or nothing when the command is refused (an empty list is nothing).
std::optional<std::vector<const CommandGrant*>> check_command_access(const AccessTable& table,
                                                                     std::string_view command,
                                                                     std::string_view window_label,
                                                                     std::string_view webview_label,
                                                                     const CallOrigin& origin);

// Counts of a built table.
struct AccessTableCounts {
  std::size_t commands = 0;
  std::size_t grants = 0;
  std::size_t webview_patterns = 0;
  std::size_t window_patterns = 0;
  std::size_t remote_grants = 0;
};
AccessTableCounts count_access_table(const AccessTable& table);

}  // namespace kelvo::appconfig
