// url.h: URLs as browsers parse them: parsing (absolute or against a base), serialization, origin, host and
// port.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo {

// An origin: a (scheme, host, port) tuple, or opaque.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;              // serialized host
  std::optional<uint16_t> port;  // absent when it is the scheme's default
  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string ascii_serialization() const;
  bool operator==(const Origin& other) const;  // opaque origins never equal each other
};

class Url {
 public:
  // The serialization ("href").
  const std::string& href() const { return href_; }
  std::string_view scheme() const;  // without ":"
  std::string_view username() const;
  std::string_view password() const;
  std::optional<std::string_view> host() const;  // serialized host; nothing when the URL has none
  std::optional<uint16_t> port() const;          // nothing when absent or the scheme's default
  std::optional<uint16_t> port_or_known_default() const;
  std::string_view path() const;                     // serialized path ("pathname")
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  bool is_special() const;
  // A URL with a host that is not "file" can carry a user name and password.
  bool can_have_credentials() const;
  Origin origin() const;

  // Setters for what the shell changes; each keeps the serialization in step.
  void clear_credentials();  // user name empty, password removed (when the URL can carry them)
  void clear_query();
  void clear_fragment();

  bool operator==(const Url& other) const { return href_ == other.href_; }

  // Internal representation, filled by the parser.
  struct Parts {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;
    std::optional<uint16_t> port;
    std::string path;  // serialized path ("pathname"): opaque, or empty, or "/" before each segment
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  explicit Url(Parts parts);
  const Parts& parts() const { return parts_; }

 private:
  void reserialize();
  Parts parts_;
  std::string href_;
};

struct UrlParseResult {
  std::optional<Url> url;
  std::string error;  // the parser's error text when url is absent
};

// Parses input as an absolute URL or, with a base, as a reference against it.
UrlParseResult parse_url(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace kelvo
