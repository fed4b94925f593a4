// url_fuzz.cpp: the URL parser on arbitrary input. A parsed URL's serialization must parse again
// to the same serialization, with and without a base.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/url.h"
#include "shell/external.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const kelvo::Url base = *kelvo::parse_url("https://user:pw@base.invalid:8080/a/b/c?q#f").url;
  for (const kelvo::Url* b : {static_cast<const kelvo::Url*>(nullptr), &base}) {
    kelvo::UrlParseResult first = kelvo::parse_url(input, b);
    if (!first.url) continue;
    kelvo::UrlParseResult second = kelvo::parse_url(first.url->href());
    if (!second.url || second.url->href() != first.url->href()) std::abort();
    (void)first.url->origin().ascii_serialization();
    std::string redacted = kelvo::external::redact_url(*first.url);
    kelvo::UrlParseResult third = kelvo::parse_url(redacted);
    if (!third.url || third.url->href() != redacted) std::abort();
  }
  return 0;
}
