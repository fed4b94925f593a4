// Serving the bundled local pages of this build (the files in bar/).
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "appconfig/appconfig.h"
#include "appconfig/deployment.h"
#include "appconfig_fixture.h"

namespace kelvo::appconfig {
namespace {

using testing::sha256_source;

// The file as packed: bar.html carries the build's test CRM address (as an attribute value).
std::string read_bar_file(const std::string& name) {
  // Files other than bar.html come back exactly as read from bar/ under the source tree.
  std::string text = testing::read_source_file("bar/" + name);
  if (name != "bar.html") return text;
  std::string address;
  // The address is escaped the way an HTML attribute value needs, one character at a time, so the
  // expected text matches the packed page; for example a&b becomes a&amp;b and a double quote
  // becomes &quot;.
  for (char c : std::string(deployment::kTestCrmUrl)) {
    switch (c) {
      case '&':
        address += "&amp;";
        break;
      case '"':
        address += "&quot;";
        break;
      case '\'':
        address += "&#39;";
        break;
      case '<':
        address += "&lt;";
        break;
      case '>':
        address += "&gt;";
        break;
      default:
        address += c;
    }
  }
  const std::string placeholder = "@KELVO_TEST_CRM_URL@";
  // The page must contain the placeholder: if find returns npos, std::string::replace throws
  // std::out_of_range. Only the first occurrence is replaced.
  text.replace(text.find(placeholder), placeholder.size(), address);
  return text;
}

// Built once, on the first call, and shared read-only by every test in this file.
const AppContext& bundled_context() {
  static const AppContext built = build_app_context(AssetTable(bundled_assets()));
  return built;
}

// Directive name -> its sources, from a policy header.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t start = 0;
  // Splits on "; " and takes the first word of each part as the directive name and the rest as its
  // sources; start then jumps past the two-character separator. An empty header yields one entry
  // with an empty name and no sources.
  while (start <= header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string::npos) end = header.size();
    std::istringstream words(header.substr(start, end - start));
    std::string name, source;
    words >> name;
    auto& sources = out[name];
    while (words >> source) sources.push_back(source);
    start = end + 2;
  }
  return out;
}

TEST(BundledAssets, TheSevenFilesInTableOrder) {
  const AppContext& ctx = bundled_context();
  std::vector<std::string> paths;
  for (const StoredAsset& a : ctx.assets.assets()) paths.emplace_back(a.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/offline.html", "/favicon.ico", "/offline.js", "/bar.js",
                                             "/bar.html", "/bar.css", "/offline.css"}));
  for (const StoredAsset& a : ctx.assets.assets()) {
    // substr(1) drops the leading slash, so /bar.js is compared with bar/bar.js.
    const std::string file = read_bar_file(std::string(a.path.substr(1)));
    // plain_size must equal the file's size as read, after the address substitution for bar.html.
    EXPECT_EQ(a.plain_size, file.size()) << a.path;
    EXPECT_EQ(serve_asset(ctx, a.path).body, file) << a.path;
  }
}

// The test badge names the test CRM address this build was configured with.
TEST(BundledAssets, TheTestBadgeNamesTheBuildsTestAddress) {
  const std::string html = serve_asset(bundled_context(), "/bar.html").body;
  EXPECT_NE(html.find(std::string("id=\"env-badge\" title=\"Test sürümü: ") + deployment::kTestCrmUrl + "\""),
            std::string::npos);
  // No build placeholder may be left unreplaced in the served page.
  EXPECT_EQ(html.find("@KELVO_"), std::string::npos);
}

TEST(BundledAssets, PagesCarryThePolicyOtherFilesDoNot) {
  const AppContext& ctx = bundled_context();
  // Extensionless and trailing-slash forms of a page are still pages and get the policy header.
  for (const char* page : {"/bar", "/bar.html/", "/bar.html", "/offline", "/offline.html"}) {
    const AssetResponse r = serve_asset(ctx, page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_TRUE(r.content_security_policy) << page;
  }
  for (const char* file : {"/favicon.ico", "/bar.js", "/bar.css", "/offline.css", "/offline.js"}) {
    const AssetResponse r = serve_asset(ctx, file);
    EXPECT_EQ(r.status, 200) << file;
    EXPECT_FALSE(r.content_security_policy) << file;
  }
  const AssetResponse missing = serve_asset(ctx, "/missing.png");
  EXPECT_EQ(missing.status, 500);
  // rfind(text, 0) == 0 tests that the body starts with the text.
  EXPECT_EQ(missing.body.rfind("asset not found: ", 0), 0u);
}

TEST(BundledAssets, PolicyOfBothPagesHoldsTheHashesOfThisBuildsScripts) {
  const AppContext& ctx = bundled_context();
  const std::string offline_hash = sha256_source(read_bar_file("offline.js"));
  const std::string bar_hash = sha256_source(read_bar_file("bar.js"));
  EXPECT_EQ(ctx.assets.global_script_hashes(), (std::vector<std::string>{offline_hash, bar_hash}));
  // There are no style hashes, so style-src below stays as configured.
  EXPECT_TRUE(ctx.assets.global_style_hashes().empty());

  // Parsing makes the comparison ignore directive order, while sources keep their order within
  // each directive.
  const auto bar = parse_policy(*serve_asset(ctx, "/bar").content_security_policy);
  const auto offline = parse_policy(*serve_asset(ctx, "/offline.html").content_security_policy);
  EXPECT_EQ(bar, offline);
  const std::map<std::string, std::vector<std::string>> expected{
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", "kelvo-ipc:", "http://kelvo-ipc.localhost"}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"script-src", {"'self'", offline_hash, bar_hash}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
  EXPECT_EQ(bar, expected);
}

}  // namespace
}  // namespace kelvo::appconfig
