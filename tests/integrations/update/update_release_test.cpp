// The release description reader, the platform keys and the request URL of the update component.
#include <gtest/gtest.h>

#include "integrations/update/release.h"
#include "integrations/update/updater.h"

namespace kelvo::release {
namespace {

// A complete package entry, used as each platform's entry. With its opening brace cut off, it is
// also spliced onto other objects to close them with the two fields a flat description needs.
constexpr const char* kEntry = R"({"url":"https://dl.example.test/kelvo.exe","signature":"c2ln"})";

// The test expects "vv0.9.2" to read as 0.9.2, the date to be kept as the text given, the unknown
// "extra" key to be ignored and the platforms to stay in the order written. A description with
// "platforms" leaves the flat entry empty.
TEST(ReleaseDescription, ReadsVersionNotesDateAndPlatformsInOrder) {
  auto read = parse_release_description(
      std::string(R"({"version":"vv0.9.2","notes":"Yeni","pub_date":"2026-03-01T12:00:00.25+03:00",
      "platforms":{"linux-x86_64":)") +
      kEntry + R"(,"windows-x86_64":)" + kEntry + R"(},"extra":[1]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version.to_string(), "0.9.2");
  EXPECT_EQ(read->notes, "Yeni");
  EXPECT_EQ(read->pub_date, "2026-03-01T12:00:00.25+03:00");
  ASSERT_TRUE(read->platforms);
  ASSERT_EQ(read->platforms->size(), 2u);
  EXPECT_EQ((*read->platforms)[0].first, "linux-x86_64");
  // The second platform's entry is compared whole, url and signature, against kEntry's values.
  EXPECT_EQ((*read->platforms)[1].second, (PackageEntry{"https://dl.example.test/kelvo.exe", "c2ln"}));
  EXPECT_FALSE(read->flat);

  // "name" stands in for "version"; the flat form without "platforms"; null notes and date.
  auto flat = parse_release_description(
      R"({"name":"1.0.0-rc.1","notes":null,"pub_date":null,"url":"https://dl.example.test/a b.zip","signature":"x"})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "1.0.0-rc.1");
  EXPECT_FALSE(flat->notes);
  EXPECT_FALSE(flat->pub_date);
  ASSERT_TRUE(flat->flat);
  // The url is stored percent-encoded, so the space in "a b.zip" comes back as %20.
  EXPECT_EQ(flat->flat->url, "https://dl.example.test/a%20b.zip");
}

// Each case holds only the start of the expected error, because some errors go on with text from
// the reader itself (the bad date, the bad url, the JSON parser's message).
TEST(ReleaseDescription, RefusesWithTheReadersText) {
  struct Case {
    const char* body;
    const char* error_start;
  };
  const Case cases[] = {
      {R"({"version":"0.9.2"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.9.2","url":"https://a.test/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.9.2","pub_date":"yesterday","url":"https://a.test/p","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"notes":"x"})", "the `version` field was not set on the updater response"},
      {R"({"version":"0.9"})", "invalid value for `version`: \"0.9\" is not a semantic version"},
      {R"({"version":7})", "invalid type for `version`: a number, expected a string"},
      {R"({"version":"1.0.0","notes":5,"url":"https://a.test/p","signature":"s"})",
       "invalid type for `notes`"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type for `platforms`"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "the platform `windows-x86_64` has no `url` field"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://a.test/p"}}})",
       "the platform `windows-x86_64` has no `signature` field"},
      {R"({"version":"1.0.0","url":"not a url","signature":"s"})", "invalid value for `url`: "},
      {R"([1,2])", "invalid type for `release`"},
      {R"({"version":)", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    auto read = parse_release_description(c.body);
    // Each body must be refused; the body and the full error are printed so a failing case can be
    // told apart.
    ASSERT_FALSE(read) << c.body;
    EXPECT_TRUE(read.error().starts_with(c.error_start)) << c.body << "\n" << read.error();
  }
}

// A version is a short text whatever the server sends: a valid one of a megabyte is no release, and the
// error does not carry it whole.
TEST(ReleaseDescription, AVersionLongerThanTheBoundIsRefused) {
  // Builds a description whose version is "v" plus the given text, then appends kEntry without its
  // brace so the object stays valid and only the version is under test.
  const auto described = [](const std::string& version) {
    return parse_release_description(R"({"version":"v)" + version + R"(",)" + std::string(kEntry).substr(1));
  };
  // "9.0.0-" is 6 bytes, so with kMaxVersionBytes - 6 letters the version is exactly
  // kMaxVersionBytes long once the "v" is dropped.
  const std::string at_bound = "9.0.0-" + std::string(kMaxVersionBytes - 6, 'a');
  auto fits = described(at_bound);
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->version.to_string(), at_bound);
  // One byte over the bound and a megabyte over are both refused. The error quotes the start of
  // the version but stays under 200 bytes either way.
  for (std::size_t extra : {std::size_t{1}, std::size_t{1} << 20}) {
    auto read = described(at_bound + std::string(extra, 'b'));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("invalid value for `version`: \"9.0.0-aaa")) << read.error();
    EXPECT_LT(read.error().size(), 200u);
  }
  // A text that is no version is echoed only in part.
  auto garbage = parse_release_description(R"({"version":")" + std::string(1 << 20, 'x') + R"("})");
  ASSERT_FALSE(garbage);
  // Text that is not a version is echoed only in part: a megabyte of "x" yields an error under 400
  // bytes.
  EXPECT_LT(garbage.error().size(), 400u);
}

// Accepted cases include lowercase "t" and "z", a leap second of 60, 2024's leap day and a
// negative offset. Refused cases include 2026-02-29 (not a leap year), month 13, hour 24, a
// missing zone, an empty fraction, a one-digit offset hour, trailing text and a two-digit year.
TEST(ReleaseDescription, Rfc3339DateTimes) {
  for (const char* good :
       {"2026-03-01T12:00:00Z", "2024-02-29t23:59:60.123456z", "1999-12-31T00:00:00-05:30"})
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  for (const char* bad :
       {"", "2026-03-01", "2026-03-01 12:00:00Z", "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
        "2026-03-01T24:00:00Z", "2026-03-01T12:00:00", "2026-03-01T12:00:00.Z", "2026-03-01T12:00:00+3:00",
        "2026-03-01T12:00:00Zjunk", "26-03-01T12:00:00Z"})
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
}

// This build's keys are those of Linux on its processor, so one server's description serves every build.
TEST(ReleaseDescription, PlatformKeysFollowThePlatformAndTheInstallerKind) {
  // The key with the installer kind comes first, then the bare platform key; an "unknown" kind
  // gives only the bare key.
  EXPECT_EQ(platform_keys("deb"), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys("nsis"), (std::vector<std::string>{"linux-x86_64-nsis", "linux-x86_64"}));
  EXPECT_EQ(platform_keys("unknown"), (std::vector<std::string>{"linux-x86_64"}));

  auto both = parse_release_description(std::string(R"({"version":"1.0.0","platforms":{"windows-x86_64":)") +
                                        kEntry + R"(,"linux-x86_64-deb":{"url":"https://dl.test/k.deb",)" +
                                        R"("signature":"ZA=="}}})");
  ASSERT_TRUE(both);
  // The description has only windows-x86_64 and linux-x86_64-deb, so the bare Linux key matches
  // nothing, and the error lists the keys that were tried.
  auto picked = pick_package(*both, platform_keys("unknown"));
  ASSERT_FALSE(picked);
  EXPECT_EQ(
      picked.error(),
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  auto deb = pick_package(*both, platform_keys("deb"));
  ASSERT_TRUE(deb);
  EXPECT_EQ(deb->url, "https://dl.test/k.deb");
  // An "msi" kind tries linux-x86_64-msi and then linux-x86_64; both are missing, and both appear
  // in the error in that order.
  auto missing = pick_package(*both, platform_keys("msi"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "None of the fallback platforms `[\"linux-x86_64-msi\", \"linux-x86_64\"]` were found in the "
            "response `platforms` object");
}

TEST(UpdaterRequestUrl, ReplacesPlaceholdersEncodedFormsFirst) {
  auto url = updater::request_url(
      "https://u.test/{{target}}/{{arch}}/"
      "%7B%7Bcurrent_version%7D%7D?kind={{bundle_type}}&v={{current_version}}",
      "1.0.0+build", "unknown");
  ASSERT_TRUE(url) << url.error();
  // {{target}} gives linux and {{arch}} gives x86_64. The version "1.0.0+build" goes in as
  // 1.0.0%2Bbuild both where its placeholder is percent-encoded and where it is plain.
  EXPECT_EQ(*url, "https://u.test/linux/x86_64/1.0.0%2Bbuild?kind=unknown&v=1.0.0%2Bbuild");
  // A space in the host makes the resulting URL invalid, so the call is refused.
  auto broken = updater::request_url("https://{{target}} bad/", "1.0.0", "nsis");
  EXPECT_FALSE(broken);
}

// Only the config matters here; the other two arguments stay empty. An empty endpoint list is
// refused, an http endpoint is refused, and an https one is accepted.
TEST(UpdaterConfigure, NeedsAnHttpsEndpoint) {
  appconfig::UpdaterConfig config;
  auto none = updater::configure(config, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");
  config.endpoints = {"http://updates.test/latest.json"};
  auto plain = updater::configure(config, {}, {});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  config.endpoints = {"https://updates.test/latest.json"};
  EXPECT_TRUE(updater::configure(config, {}, {}));
}

}  // namespace
}  // namespace kelvo::release
