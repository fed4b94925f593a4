// The compiled-in configuration: identity, policy, update settings, the builder thread, and serving
// local files (with small fixture files packed by the same packer as the real ones).
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "appconfig/appconfig.h"
#include "appconfig/deployment.h"
#include "appconfig_fixture.h"

namespace kelvo::appconfig {
// Only declared here, in the named namespace rather than the anonymous one, so that
// fixture_context links against a definition from another translation unit.
PackedAssets fixture_assets();

namespace {

using testing::sha256_source;

std::string read_fixture(const std::string& name) {
  return testing::read_source_file("tests/fixtures/assets/" + name);
}

const AppContext& fixture_context() {
  // Built once on first use from the fixture files, and shared by the tests below that only read
  // it.
  static const AppContext built = build_app_context(AssetTable(fixture_assets()));
  return built;
}

TEST(AppContext, IdentityPolicyAndBundle) {
  const AppContext& ctx = fixture_context();
  EXPECT_EQ(ctx.identity.product_name, "Kelvo Desktop");
  EXPECT_EQ(ctx.identity.version, "0.9.1");
  EXPECT_EQ(ctx.identity.identifier, "com.marelbrook.kelvo.desktop");
  EXPECT_EQ(ctx.identity.publisher, "Marel Brook");
  EXPECT_EQ(ctx.identity.description, "Kelvo CRM masaüstü kabuğu");
  // size() counts UTF-8 bytes: the text has 25 characters, three of them (ü, ü, ğ) two bytes each,
  // so 28.
  EXPECT_EQ(ctx.identity.description.size(), 28u);
  EXPECT_EQ(ctx.identity.package_name, "kelvo-desktop");
  EXPECT_EQ(ctx.frontend_dist, "../bar");
  EXPECT_EQ(ctx.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.png"}));
  // The stored script-src is just 'self'; script hashes are added only when a page is served, as
  // the policy-header test below shows.
  const ContentSecurityPolicy expected{
      {"default-src", "'self'"}, {"connect-src", "'self' kelvo-ipc: http://kelvo-ipc.localhost"},
      {"font-src", "'self'"},    {"img-src", "'self' data:"},
      {"script-src", "'self'"},  {"style-src", "'self' 'unsafe-inline'"},
  };
  EXPECT_EQ(ctx.policy, expected);
}

TEST(AppContext, UpdaterSettingsFromTheDeployment) {
  const AppContext& ctx = fixture_context();
  ASSERT_EQ(ctx.component_settings.size(), 1u);
  const Json& updater = ctx.component_settings.at("updater");
  EXPECT_EQ(updater, ctx.updater.to_json());
  std::vector<std::string> keys;
  // Collects the keys in the order items() yields them, so the expected list also pins that order.
  for (const auto& item : updater.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater["endpoints"],
            Json::array({std::string("https://") + deployment::kUpdateHost +
                         "/api/packages/kelvo/generic/kelvo-desktop/latest/latest.json"}));
  EXPECT_EQ(updater["windows"], (Json{{"installMode", "passive"}}));

  // The key is the whole minisign public-key file, encoded once more in base64.
  const std::string pubkey = updater["pubkey"].get<std::string>();
  // Decoded base64 is always shorter than its text, so a buffer of the text's length is large
  // enough; sodium_base642bin returns 0 on success and writes the decoded length to size.
  std::string file(pubkey.size(), '\0');
  std::size_t size = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), pubkey.data(),
                              pubkey.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(size);
  const std::string prefix = "untrusted comment: minisign public key: ";
  ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
  const std::size_t first_end = file.find('\n');
  // The first line ends 16 characters after the prefix: the key id as hex digits.
  EXPECT_EQ(first_end, prefix.size() + 16);
  EXPECT_EQ(file.substr(first_end + 1), std::string(deployment::kUpdatePublicKey) + "\n");
  // Worked size for a 56-character key line: the 40-character prefix, 16 id digits, a newline, 56
  // key characters and a newline make 114 bytes, and base64 of 114 bytes takes 38 groups of 4,
  // which is 152 characters.
  if (std::string_view(deployment::kUpdatePublicKey).size() == 56) {
    EXPECT_EQ(file.size(), 114u);
    EXPECT_EQ(pubkey.size(), 152u);
  }
}

TEST(AppContext, KeyIdOfAKnownKeyLine) {
  // Tag "Ed", key id bytes 01..08, 32 key bytes of 0xAA: the id reads as the little-endian number.
  std::string raw = "Ed";
  // 2 tag bytes, 8 id bytes and 32 key bytes make 42 bytes, which encode to 56 base64 characters;
  // line has room for them plus the terminating NUL.
  for (int i = 1; i <= 8; ++i) raw += static_cast<char>(i);
  raw += std::string(32, '\xAA');
  char line[80];
  sodium_bin2base64(line, sizeof line, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  ASSERT_EQ(std::string(line).size(), 56u);
  EXPECT_EQ(minisign_public_key_file(line),
            "untrusted comment: minisign public key: 0807060504030201\n" + std::string(line) + "\n");
  EXPECT_EQ(minisign_public_key_file(line).size(), 114u);
}

TEST(AppContext, DefaultIconIsTheGeneratedFile) {
  const AppContext& ctx = fixture_context();
  ASSERT_TRUE(ctx.default_icon_generated) << "icons/default-icon.rgba was missing when this build ran";
  const std::string file = testing::read_source_file("icons/default-icon.rgba");
  ASSERT_EQ(file.size(), 1024u);
  // 1024 bytes is 16x16 pixels of 4 bytes each; each char is cast to uint8_t before the compare so
  // bytes above 0x7F match where char is signed.
  EXPECT_TRUE(std::equal(file.begin(), file.end(), ctx.default_icon.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

TEST(BuilderThread, RunsOnAnEightMebibyteStackAndHandsTheContextBack) {
  const BuilderOutcome outcome = run_builder_thread(AssetTable(fixture_assets()));
  ASSERT_FALSE(outcome.thread_error);
  ASSERT_FALSE(outcome.build_error);
  ASSERT_TRUE(outcome.context);
  // The reported stack may exceed the requested size, but by less than 1 MiB.
  EXPECT_GE(outcome.stack_bytes, kBuilderStackBytes);
  EXPECT_LT(outcome.stack_bytes, kBuilderStackBytes + 1024 * 1024);
  EXPECT_EQ(outcome.context->assets.assets().size(), 7u);
  // 8388608 is 8 × 1024 × 1024, the 8MiB named in the thread-creation error text.
  EXPECT_EQ(kBuilderStackBytes, 8388608u);

  std::unique_ptr<AppContext> direct;
  std::string error;
  // Runs the same build on the calling thread, reporting through the two out-parameters; success
  // leaves the error empty.
  run_build_app_context(AssetTable(fixture_assets()), &direct, &error);
  ASSERT_TRUE(direct);
  EXPECT_EQ(error, "");
  EXPECT_EQ(direct->identity.identifier, outcome.context->identity.identifier);
}

TEST(BuilderThread, FailureTexts) {
  // A stack the system refuses: the thread is not created.
  const BuilderOutcome refused = run_builder_thread(AssetTable{}, 1);
  ASSERT_TRUE(refused.thread_error);
  EXPECT_EQ(refused.thread_error->rfind("unable to create thread with 8MiB stack: ", 0), 0u)
      << *refused.thread_error;
  EXPECT_GT(refused.thread_error->size(), std::string("unable to create thread with 8MiB stack: ").size());
  EXPECT_FALSE(refused.context);

  // A builder that throws: the thread itself starts, so only build_error, holding the exception's
  // message, is set.
  const auto failing = [](AssetTable) -> AppContext { throw std::runtime_error("tablo bozuk"); };
  const BuilderOutcome failed = run_builder_thread(AssetTable{}, kBuilderStackBytes, failing);
  EXPECT_FALSE(failed.thread_error);
  EXPECT_EQ(failed.build_error, "tablo bozuk");
  EXPECT_FALSE(failed.context);
}

TEST(BuilderThreadDeathTest, BuilderFailureExitsWith101) {
  const auto failing = [](AssetTable) -> AppContext { throw std::runtime_error("tablo bozuk"); };
  // load_app_context ends the process with exit code 101; EXPECT_EXIT runs it in a child process
  // and matches the message, with the exception text after the colon, against its stderr.
  EXPECT_EXIT(load_app_context(AssetTable{}, failing), ::testing::ExitedWithCode(101),
              "derlenmiş yapılandırma oluşturulurken başarısız oldu: tablo bozuk");
}

TEST(ServeAsset, PathRulesAndFallbacks) {
  const AppContext& ctx = fixture_context();
  struct Row {
    const char* request;
    const char* file;  // nullptr: not found
  };
  // Each request is expected to resolve as listed: query and fragment are cut at the first '?' or
  // '#', percent escapes are decoded, the leading slash is optional, an extensionless name or one
  // trailing slash still finds the page, and names are case-sensitive; "/", "", a doubled slash,
  // an incomplete escape and an escaped NUL find nothing.
  const Row rows[] = {
      {"/bar", "bar.html"},
      {"/bar.html", "bar.html"},
      {"/bar.html/", "bar.html"},
      {"/bar/", "bar.html"},
      {"/bar.html?x=1#frag", "bar.html"},
      {"/bar#frag?x", "bar.html"},
      {"/bar%2Ehtml", "bar.html"},
      {"/%62ar.css", "bar.css"},
      {"bar.js", "bar.js"},
      {"/offline", "offline.html"},
      {"/favicon.ico", "favicon.ico"},
      {"/", nullptr},
      {"", nullptr},
      {"/index.html", nullptr},
      {"/bar//", nullptr},
      {"/BAR.html", nullptr},
      {"/missing.png", nullptr},
      {"/bar%2", nullptr},
      {"/bar.html%00", nullptr},
  };
  for (const Row& row : rows) {
    const AssetResponse r = serve_asset(ctx, row.request);
    // Not found always means status 500, a body starting with the fixed text and no policy header.
    if (!row.file) {
      EXPECT_EQ(r.status, 500) << row.request;
      EXPECT_EQ(r.body.rfind("asset not found: ", 0), 0u) << row.request;
      EXPECT_FALSE(r.content_security_policy) << row.request;
      continue;
    }
    EXPECT_EQ(r.status, 200) << row.request;
    EXPECT_EQ(r.body, read_fixture(row.file)) << row.request;
    // A policy header accompanies exactly the .html files.
    EXPECT_EQ(r.content_security_policy.has_value(), std::string_view(row.file).ends_with(".html"))
        << row.request;
  }
  EXPECT_EQ(serve_asset(ctx, "/missing.png").body, "asset not found: /missing.png");
}

TEST(ServeAsset, ContentTypes) {
  const AppContext& ctx = fixture_context();
  EXPECT_EQ(serve_asset(ctx, "/bar.html").content_type, "text/html; charset=utf-8");
  EXPECT_EQ(serve_asset(ctx, "/bar.css").content_type, "text/css; charset=utf-8");
  EXPECT_EQ(serve_asset(ctx, "/offline.js").content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(serve_asset(ctx, "/favicon.ico").content_type, "image/vnd.microsoft.icon");
  // Extension matching ignores case, and a name without an extension falls back to
  // application/octet-stream.
  EXPECT_EQ(content_type_for("/x.PNG"), "image/png");
  EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
}

TEST(ServeAsset, PolicyHeaderCarriesTheScriptHashes) {
  const AppContext& ctx = fixture_context();
  const std::string offline_hash = sha256_source(read_fixture("offline.js"));
  const std::string bar_hash = sha256_source(read_fixture("bar.js"));
  // 53 is the 8 characters of 'sha256- plus 44 base64 characters for the 32-byte digest plus the
  // closing quote.
  EXPECT_EQ(offline_hash.size(), 53u);
  EXPECT_EQ(ctx.assets.global_script_hashes(), (std::vector<std::string>{offline_hash, bar_hash}));
  // Directives appear in alphabetical order joined by "; ", and the hashes follow 'self' in table
  // order, offline.js before bar.js.
  const std::string expected =
      "connect-src 'self' kelvo-ipc: http://kelvo-ipc.localhost; default-src 'self'; "
      "font-src 'self'; img-src 'self' data:; script-src 'self' " +
      offline_hash + " " + bar_hash + "; style-src 'self' 'unsafe-inline'";
  EXPECT_EQ(serve_asset(ctx, "/bar").content_security_policy, expected);
  EXPECT_EQ(serve_asset(ctx, "/offline.html").content_security_policy, expected);
  // The stored policy itself is not changed by serving.
  EXPECT_EQ(ctx.policy.at("script-src"), "'self'");

  // Without "script-src", or without 'self' in it, both are supplied.
  AppContext changed = build_app_context(AssetTable(fixture_assets()));
  // A private copy, so changing its policy leaves the shared fixture context untouched.
  changed.policy.erase("script-src");
  EXPECT_NE(
      page_policy_header(changed, "/bar.html").find("script-src 'self' " + offline_hash + " " + bar_hash),
      std::string::npos);
  changed.policy["script-src"] = "https://cdn.example.invalid";
  // The existing source is kept first, and 'self' and the hashes are appended after it.
  EXPECT_NE(page_policy_header(changed, "/bar.html")
                .find("script-src https://cdn.example.invalid 'self' " + offline_hash + " " + bar_hash),
            std::string::npos);
}

TEST(ServeAsset, EveryAnswerIsAFreshCopy) {
  const AppContext& ctx = fixture_context();
  AssetResponse first = serve_asset(ctx, "/bar.js");
  // Changing the returned body must not reach the stored asset, so the second answer still matches
  // the file.
  first.body.assign("changed");
  EXPECT_EQ(serve_asset(ctx, "/bar.js").body, read_fixture("bar.js"));
}

}  // namespace
}  // namespace kelvo::appconfig
