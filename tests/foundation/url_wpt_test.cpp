// url_wpt_test.cpp: the URL parser against the web-platform-tests URL test data.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/json.h"
#include "foundation/url.h"

namespace {

// JSON text escapes of UTF-16 surrogates that stand alone are read as U+FFFD, the value a browser
// hands the URL parser for them (a JSON reader refuses them otherwise).
std::string replace_lone_surrogates(const std::string& text) {
  // True only when the six characters from i are a backslash, 'u' and four hex digits whose value
  // lies in [lo, hi]; near the end of the text (fewer than six characters left) it answers false,
  // so a trailing partial escape is copied as is.
  auto surrogate_at = [&](size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= lo && value <= hi;
  };
  std::string out;
  out.reserve(text.size());
  // A backslash always consumes at least two characters, so in an escaped backslash followed by
  // "uD800" the 'u' is never taken as the start of an escape.
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 2);
      i += 2;
    }
  }
  return out;
}

// Entries whose expected result depends on details of international domain name processing in
// which the packaged IDNA library differs from the URL rules.
const std::map<std::string, std::string>& idna_skips() {
  // Maps an entry's input to the reason it is skipped; with the map empty, every object entry is
  // checked and the skipped count stays 0.
  static const std::map<std::string, std::string> skips = {};
  return skips;
}

// Gives "" both for a missing part and for an empty one, else the prefix and the part: query "a=1"
// gives "?a=1", and an empty query gives "", not "?".
std::string or_empty_prefixed(char prefix, std::optional<std::string_view> value) {
  if (!value || value->empty()) return "";
  return std::string(1, prefix) + std::string(*value);
}

}  // namespace

// The whole data file is read as bytes, its lone surrogates replaced, and parsed as one JSON
// array; each object in it is an input, an optional base and either the expected fields or
// "failure".
TEST(UrlConformance, EveryEntryOfTheTestData) {
  std::ifstream in(KELVO_URL_TESTDATA, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << KELVO_URL_TESTDATA;
  std::stringstream text;
  text << in.rdbuf();
  kelvo::Json data = kelvo::Json::parse(replace_lone_surrogates(text.str()));

  int passed = 0, failed = 0, skipped = 0;
  for (const kelvo::Json& entry : data) {
    if (!entry.is_object()) continue;  // comments
    const std::string input = entry["input"].get<std::string>();
    if (auto skip = idna_skips().find(input); skip != idna_skips().end()) {
      ++skipped;
      continue;
    }
    std::optional<kelvo::Url> base;
    bool base_failed = false;
    // A missing or null base means the input is parsed on its own.
    if (entry.contains("base") && !entry["base"].is_null()) {
      kelvo::UrlParseResult b = kelvo::parse_url(entry["base"].get<std::string>());
      if (b.url) {
        base = *b.url;
      } else {
        // When the base itself does not parse, the input is not parsed; the entry then passes only
        // if it expects failure, and otherwise reports "base did not parse".
        base_failed = true;
      }
    }
    const bool expect_failure = entry.value("failure", false);
    std::string problem;
    kelvo::UrlParseResult result;
    // With base_failed set, result keeps its default value and is judged below only by whether it
    // holds a url.
    if (!base_failed) result = kelvo::parse_url(input, base ? &*base : nullptr);
    if (expect_failure) {
      if (result.url) problem = "parsed as " + result.url->href() + " but should fail";
    } else if (!result.url) {
      problem = base_failed ? "base did not parse" : "failed: " + result.error;
    } else {
      const kelvo::Url& url = *result.url;
      // A URL without a host gives an empty hostname; the "host" field adds ":port" only when a
      // port is present, e.g. "example.com:8080".
      std::string host(url.host().value_or(""));
      std::string port = url.port() ? std::to_string(*url.port()) : "";
      const std::map<std::string, std::string> actual = {
          {"href", url.href()},
          {"protocol", std::string(url.scheme()) + ":"},
          {"username", std::string(url.username())},
          {"password", std::string(url.password())},
          {"host", port.empty() ? host : host + ":" + port},
          {"hostname", host},
          {"port", port},
          {"pathname", std::string(url.path())},
          {"search", or_empty_prefixed('?', url.query())},
          {"hash", or_empty_prefixed('#', url.fragment())},
          {"origin", url.origin().ascii_serialization()},
      };
      // A serialization reads back to itself.
      kelvo::UrlParseResult again = kelvo::parse_url(url.href());
      // Each successful parse must survive a second parse of its own href, without a base, giving
      // the same href.
      if (!again.url || again.url->href() != url.href()) problem += " href does not read back to itself";
      for (const auto& [field, value] : actual) {
        // Only the fields an entry lists are compared, so entries that name a few fields are
        // checked on just those.
        if (!entry.contains(field)) continue;
        std::string expected = entry[field].get<std::string>();
        if (expected != value)
          problem += " " + field + ": expected \"" + expected + "\", got \"" + value + "\"";
      }
    }
    if (problem.empty()) {
      ++passed;
    } else {
      ++failed;
      // Each bad entry is its own non-fatal failure, naming the input and the base as JSON (null
      // when absent), so one run reports every mismatch.
      ADD_FAILURE() << "input \"" << input << "\" base \"" << entry.value("base", kelvo::Json()).dump()
                    << "\":" << problem;
    }
  }
  std::printf("URL test data: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
  EXPECT_EQ(failed, 0);
  // The floor of 500 passes keeps a data file that loads but holds few or no object entries from
  // passing with nothing checked.
  EXPECT_GT(passed, 500);
}
