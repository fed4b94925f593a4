// url_test.cpp: the URL module's own behaviour: error texts, origins, the setters and redact_url.
#include <gtest/gtest.h>

#include "foundation/url.h"
#include "shell/external.h"

namespace {

kelvo::Url must_parse(std::string_view text) {
  kelvo::UrlParseResult result = kelvo::parse_url(text);
  EXPECT_TRUE(result.url) << text << ": " << result.error;
  return result.url ? *result.url : *kelvo::parse_url("about:blank").url;
}

}  // namespace

TEST(UrlParse, ErrorTextsNameTheFault) {
  struct Row {
    const char* input;
    const char* error;
  };
  const Row rows[] = {
      {"", "relative URL without a base"},
      {"--test", "relative URL without a base"},
      {"/path/only", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://host:99999/", "invalid port number"},
      {"https://host:12a/", "invalid port number"},
      {"https://ho st/", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[1:2::3::4]/", "invalid IPv6 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://xn--/", "invalid international domain name"},
      {"https://\xC3\xBC%00x/", "invalid domain character"},
  };
  for (const Row& row : rows) {
    kelvo::UrlParseResult result = kelvo::parse_url(row.input);
    EXPECT_FALSE(result.url) << row.input;
    EXPECT_EQ(result.error, row.error) << row.input;
  }
}

TEST(UrlParse, ReferencesResolveAgainstABase) {
  kelvo::Url base = must_parse("https://crm.example.invalid/a/b/c?q#f");
  struct Row {
    const char* reference;
    const char* href;
  };
  const Row rows[] = {
      {"d", "https://crm.example.invalid/a/b/d"},    {"../../../x", "https://crm.example.invalid/x"},
      {"?z", "https://crm.example.invalid/a/b/c?z"}, {"#g", "https://crm.example.invalid/a/b/c?q#g"},
      {"//other.invalid", "https://other.invalid/"}, {"mailto:a@b.invalid", "mailto:a@b.invalid"},
  };
  for (const Row& row : rows) {
    kelvo::UrlParseResult result = kelvo::parse_url(row.reference, &base);
    ASSERT_TRUE(result.url) << row.reference;
    EXPECT_EQ(result.url->href(), row.href);
  }
}

TEST(UrlParse, HostsPortsAndDefaults) {
  kelvo::Url url = must_parse("HTTP://User:Pw@EXAMPLE.invalid:80/x");
  EXPECT_EQ(url.href(), "http://User:Pw@example.invalid/x");
  EXPECT_EQ(url.host(), "example.invalid");
  EXPECT_EQ(url.port(), std::nullopt);
  EXPECT_EQ(url.port_or_known_default(), 80);

  kelvo::Url local = must_parse("http://127.0.0.1:8080");
  EXPECT_EQ(local.href(), "http://127.0.0.1:8080/");
  EXPECT_EQ(local.port(), 8080);
  EXPECT_EQ(must_parse("http://0x7f.1/").host(), "127.0.0.1");
  EXPECT_EQ(must_parse("http://[0:0:0:0:0:0:0:1]/").host(), "[::1]");
  EXPECT_EQ(must_parse("sc://Opaque%41/").host(), "Opaque%41");
  EXPECT_EQ(must_parse("mailto:a@b.invalid").host(), std::nullopt);
  EXPECT_EQ(kelvo::default_port("wss"), 443);
  EXPECT_EQ(kelvo::default_port("ftp"), 21);
  EXPECT_EQ(kelvo::default_port("file"), std::nullopt);
}

TEST(UrlParse, InternationalDomainNamesWithoutHyphenAndLengthChecks) {
  struct Row {
    const char* input;
    const char* host;
  };
  const Row rows[] = {
      {"http://B\xC3\xBC"
       "cher.invalid/",
       "xn--bcher-kva.invalid"},
      {"http://a.-b.\xC3\xBC/", "a.-b.xn--tda"},
      {"http://ab--c.\xC3\x9C\xE3\x80\x82x/", "ab--c.xn--tda.x"},
      {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.\xC3\xBC/",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.xn--tda"},
      {"http://\xE2\x98\x83.invalid/", "xn--n3h.invalid"},
      // A non-ASCII label may hold the ASCII symbols that hosts allow (no STD3 rules)...
      {"https://\xC3\xA9}.x/", "xn--}-9fa.x"},
      {"https://\xC3\xA9=.x/", "xn--=-9fa.x"},
      {"https://\xC3\xA9$.x/", "xn--$-9fa.x"},
      {"https://\xC3\xA9*.x/", "xn--*-9fa.x"},
      {"https://\xC3\xA9,.x/", "xn--,-9fa.x"},
      {"https://\xC3\xA9&.x/", "xn--&-9fa.x"},
      {"https://\xC3\xA9;.x/", "xn--;-9fa.x"},
      {"https://\xC3\xA9~.x/", "xn--~-9fa.x"},
      {"https://\xC3\xA9!.x/", "xn--!-9fa.x"},
      // ...and hyphens at its start or end or in the third and fourth places (no hyphen checks).
      {"https://-\xC3\xA9.x/", "xn----bga.x"},
      {"https://\xC3\xA9-.x/", "xn----9fa.x"},
      {"https://ab--\xC3\xA9.x/", "xn--ab---epa.x"},
  };
  for (const Row& row : rows) EXPECT_EQ(must_parse(row.input).host(), row.host) << row.input;
  // What stays refused: forbidden host code points, invalid punycode, and the bidi and joiner rules.
  for (const char* refused : {"https://\xC3\xA9<.x/", "https://xn--a.x/",
                              "https://a\xE2\x80\x8C"
                              "b.x/",
                              "https://\xD7\x90"
                              "a1.x/"})
    EXPECT_FALSE(kelvo::parse_url(refused).url) << refused;
}

TEST(UrlOrigin, TuplesOpaqueAndBlob) {
  struct Row {
    const char* input;
    const char* origin;
  };
  const Row rows[] = {
      {"https://crm.example.invalid/x", "https://crm.example.invalid"},
      {"https://crm.example.invalid:8443/x", "https://crm.example.invalid:8443"},
      {"ws://h.invalid:80/", "ws://h.invalid"},
      {"file:///etc/hosts", "null"},
      {"mailto:a@b.invalid", "null"},
      {"blob:https://h.invalid:444/uuid", "https://h.invalid:444"},
      {"blob:ftp://h.invalid/uuid", "null"},
      {"blob:not a url", "null"},
  };
  for (const Row& row : rows) EXPECT_EQ(must_parse(row.input).origin().ascii_serialization(), row.origin);

  EXPECT_EQ(must_parse("https://a.invalid/x").origin(), must_parse("https://a.invalid:443/y").origin());
  EXPECT_FALSE(must_parse("https://a.invalid/").origin() == must_parse("http://a.invalid/").origin());
  kelvo::Origin opaque = must_parse("data:,x").origin();
  EXPECT_FALSE(opaque == opaque);
}

TEST(UrlSetters, KeepTheSerializationInStep) {
  kelvo::Url url = must_parse("https://u:p@h.invalid/p?q#f");
  url.clear_credentials();
  EXPECT_EQ(url.href(), "https://h.invalid/p?q#f");
  url.clear_query();
  EXPECT_EQ(url.href(), "https://h.invalid/p#f");
  url.clear_fragment();
  EXPECT_EQ(url.href(), "https://h.invalid/p");
  EXPECT_EQ(url.query(), std::nullopt);

  // Nothing to clear on a URL without a host; an opaque path loses the spaces that would end it.
  kelvo::Url mail = must_parse("mailto:a@b.invalid ?subject=x");
  EXPECT_FALSE(mail.can_have_credentials());
  mail.clear_credentials();
  mail.clear_query();
  EXPECT_EQ(mail.href(), "mailto:a@b.invalid");
  EXPECT_EQ(kelvo::parse_url(mail.href()).url->href(), mail.href());
  EXPECT_FALSE(must_parse("file://host/x").can_have_credentials());
}

TEST(RedactUrl, KeepsSchemeHostPortAndPathOnly) {
  struct Row {
    const char* input;
    const char* redacted;
  };
  const Row rows[] = {
      {"https://user:secret@crm.example.invalid:8443/a/b?token=abc#frag",
       "https://crm.example.invalid:8443/a/b"},
      {"https://crm.example.invalid:443?x", "https://crm.example.invalid/"},
      {"http://user@h.invalid", "http://h.invalid/"},
      {"mailto:a@b.invalid?subject=hello", "mailto:a@b.invalid"},
      {"tel:+901234#x", "tel:+901234"},
      {"file:///C:/x?y", "file:///C:/x"},
      {"sc://u:p@host/p?q", "sc://host/p"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(kelvo::external::redact_url(must_parse(row.input)), row.redacted) << row.input;
  }
}
