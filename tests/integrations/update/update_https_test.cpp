// The update component against a loopback HTTPS release server whose certificate only this test trusts:
// the check's outcomes, the high-water mark, the download, the signature check and the hand-off.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <iterator>

#include "foundation/log.h"
#include "integrations/update/update.h"
#include "platform/gtk/http.h"
#include "platform/headless/fakes.h"
#include "platform/posix/system.h"
#include "tests/core_fixture.h"
#include "update_server.h"
#include "update_signing.h"

namespace kelvo::update {
namespace {

using testing::base64;
using testing::TestKey;

// Reads the whole file as raw bytes; a missing file gives an empty string, which the comparisons
// below then treat as a mismatch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the archive in a scratch file and returns its bytes. The entries must outlive zip_close,
// because libzip reads the buffers only when it writes the archive there. The scratch name is
// fixed, so calls must not overlap.
std::string make_zip(const std::filesystem::path& dir,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::filesystem::path file = dir / "made.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries)
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, content.data(), content.size(), 0), 0);
  zip_close(archive);
  std::string bytes = read_file(file);
  std::filesystem::remove(file);
  return bytes;
}

class UpdateHttps : public ::testing::Test {
 protected:
  // The server is built from dir.path, which works only because dir is declared before server and
  // members are initialised in declaration order. The log sink and filter are process-wide, so the
  // destructor resets them before the sink's captured this dangles.
  UpdateHttps() : server(dir.path / "server"), key(TestKey::make()) {
    std::filesystem::create_directories(temp_root());
    log::set_filter_for_tests(*log::parse_filter("debug"));
    // Log lines may come from threads other than the test's, so every append and every read in
    // logged() takes log_mutex.
    log::set_sink_for_tests([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(log_mutex);
      lines.emplace_back(line);
    });
  }
  ~UpdateHttps() override { log::reset_for_tests(); }

  std::filesystem::path settings() const { return dir.path / "settings"; }
  std::filesystem::path temp_root() const { return dir.path / "tmp"; }

  // Each call makes a fresh Updater with the same server, key and trust roots. Only the installer
  // kind varies, and it chooses both the bundle_type in the URL and the platform entry.
  updater::Updater make(std::string installer_kind = "unknown") {
    appconfig::UpdaterConfig config;
    config.endpoints = {
        server.url("/{{target}}/{{arch}}/latest.json?v={{current_version}}&k={{bundle_type}}")};
    config.pubkey = base64(key.public_key_file());
    updater::UpdaterOptions options;
    options.running_version = "0.9.1";
    options.args = {"/opt/kelvo/kelvo-desktop", "--tepside-basla"};
    options.description_timeout = std::chrono::seconds(10);
    // The counter shows whether the check consulted the comparison at all. The comparison reads
    // and rewrites the high-water mark under settings().
    options.comparator = [this](const std::string& running, const release::ReleaseDescription& description) {
      ++comparator_calls;
      return compare_release_version(files, settings(), running, description);
    };
    options.pre_exit = [this] { ++pre_exit_calls; };
    updater::UpdaterServices services;
    services.http = &http;
    services.files = &files;
    services.process = &process;
    services.temp_root = temp_root();
    services.installer_kind = std::move(installer_kind);
    // Only the loopback server's own certificate is trusted; clearing this list makes the TLS
    // handshake fail.
    services.trust.pem_roots = server.pem();
    // A short stall bound keeps the stalling-download case to about a second.
    services.download_stall = std::chrono::seconds(1);
    auto made = updater::configure(config, std::move(options), std::move(services));
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  void describe(const std::string& json) { server.put("linux/x86_64/latest.json", json); }
  // A description of the version whose one platform entry points at /<package> with the signature.
  void describe_package(const std::string& version, const std::string& package, const std::string& signature,
                        const std::string& platform = "linux-x86_64") {
    // The JSON is assembled by plain concatenation, so the version, package name and signature
    // must not contain quotes or backslashes.
    describe(R"({"version":")" + version + R"(","notes":"Yenilikler","platforms":{")" + platform +
             R"(":{"url":")" + server.url("/" + package) + R"(","signature":")" + signature + R"("}}})");
  }
  // Every check starts from an installer kind of "unknown", so only the "linux-x86_64" platform
  // entry can match.
  platform::Result<std::optional<updater::FoundUpdate>> check() { return updater::check(make()); }
  // The mark is compared byte for byte, so tests can tell a kept file from a rewritten one.
  std::string mark() { return read_file(settings() / kHighWaterMarkFile); }
  bool logged(std::string_view text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  testing::TempDir dir;
  testing::UpdateServer server;
  TestKey key;
  platform::gtk::SoupHttp http;
  platform::posix::SystemFiles files;
  platform::headless::RecordingProcess process;
  int comparator_calls = 0;
  int pre_exit_calls = 0;
  std::mutex log_mutex;
  std::vector<std::string> lines;
};

TEST_F(UpdateHttps, NoContentIsNoUpdateWithoutAskingTheComparator) {
  describe("{}");
  // The companion ".204" entry is how this test gets the server to answer without a body. The
  // check must then report no update before any version comparison and before writing a mark.
  server.put("linux/x86_64/latest.json.204", "");
  auto checked = check();
  ASSERT_TRUE(checked) << "error: [" << checked.error() << "] " << server.requests();
  EXPECT_FALSE(*checked);
  EXPECT_EQ(comparator_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(settings() / kHighWaterMarkFile));
  EXPECT_NE(server.requests().find("GET /linux/x86_64/latest.json?v=0.9.1&k=unknown accept=application/json "
                                   "agent=kelvo-updater/1.0"),
            std::string::npos)
      << server.requests();
}

TEST_F(UpdateHttps, VersionsAgainstTheRunningOneAndTheHighWaterMark) {
  // The running version itself: no update, and the mark is made.
  describe_package("0.9.1", "p.exe", "s");
  auto same = check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);
  // A release equal to the running version is not offered, but it still becomes the high-water
  // mark.
  EXPECT_EQ(mark(), "0.9.1");

  // A "v" prefix: the found version is the standard text.
  describe_package("v0.9.2", "p.exe", "s");
  auto newer = check();
  ASSERT_TRUE(newer && *newer) << newer.error();
  EXPECT_EQ((*newer)->version, "0.9.2");
  EXPECT_EQ((*newer)->notes, "Yenilikler");
  EXPECT_EQ((*newer)->package.url, server.url("/p.exe"));
  EXPECT_EQ(mark(), "0.9.2");

  // Below the mark but above the running version: a warning, the mark kept, the release still offered.
  files.replace(settings() / kHighWaterMarkFile, " 1.0.0\n").ok();
  describe_package("0.9.5", "p.exe", "s");
  auto older = check();
  ASSERT_TRUE(older && *older);
  EXPECT_EQ((*older)->version, "0.9.5");
  EXPECT_EQ(mark(), " 1.0.0\n");
  EXPECT_TRUE(logged("advertised=0.9.5 previously_seen=1.0.0"));

  // A mark that is no version counts as none, is said, and is overwritten.
  const std::string unread =
      "WARN sürüm işareti okunamadı path=" + (settings() / kHighWaterMarkFile).string();
  files.replace(settings() / kHighWaterMarkFile, "garbage").ok();
  auto again = check();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(mark(), "0.9.5");
  EXPECT_TRUE(logged(unread + " error=not a version"));

  // A mark larger than a settings file is not read (whatever it holds), is said, and is overwritten.
  files.replace(settings() / kHighWaterMarkFile, " 1.0.0" + std::string(platform::kMaxSettingsFileBytes, ' '))
      .ok();
  auto past_bound = check();
  ASSERT_TRUE(past_bound && *past_bound);
  EXPECT_EQ(mark(), "0.9.5");
  EXPECT_TRUE(logged(unread + " error=larger than 1048576 bytes"));
}

TEST_F(UpdateHttps, DescriptionsThatFailTheCheck) {
  struct Case {
    std::string body;
    std::string error_start;
  };
  // The cases are, in order: a pub_date that names no real calendar day, a description with
  // neither a url nor platforms, and a description whose only entry is the "-deb" one while the
  // kind is "unknown", so the fallback list holds just "linux-x86_64". The last is a body that is
  // not JSON. Each error is matched only by its start.
  const Case cases[] = {
      {R"({"version":"1.0.0","pub_date":"2026-02-30T00:00:00Z","url":"https://a.test/p","signature":"s"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","notes":"n"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.9.0","platforms":{"linux-x86_64-deb":{"url":"https://a.test/p","signature":"s"}}})",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
      {"not json", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    describe(c.body);
    auto checked = check();
    ASSERT_FALSE(checked) << c.body;
    EXPECT_TRUE(checked.error().starts_with(c.error_start)) << checked.error();
  }
  // A status outside 2xx from the only endpoint.
  server.put("linux/x86_64/latest.json.status", "500");
  auto failed = check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateHttps, TheInstallerKindChoosesThePlatformEntry) {
  // The kind "deb" makes the check pick the "linux-x86_64-deb" entry and send k=deb.
  describe_package("1.0.0", "p.deb", "s", "linux-x86_64-deb");
  auto found = updater::check(make("deb"));
  ASSERT_TRUE(found && *found) << found.error();
  EXPECT_NE(server.requests().find("k=deb"), std::string::npos);
}

TEST_F(UpdateHttps, AServerThatIsNotTrustedFailsTheCheck) {
  describe_package("1.0.0", "p.exe", "s");
  updater::Updater updater = make();
  updater.services.trust.pem_roots.clear();  // the system's store does not know the test's certificate
  auto checked = updater::check(updater);
  ASSERT_FALSE(checked);
  EXPECT_FALSE(checked.error().empty());
}

TEST_F(UpdateHttps, AGoodSignatureInEitherFormReachesTheInstaller) {
  const std::string package = "MZ\x90 the installer";
  server.put("p.exe", package);
  // Each pass both checks and installs, so after the loop the exit hook and the recorded hand-off
  // have each happened twice, once per signature form.
  for (bool prehashed : {true, false}) {
    describe_package("1.0.0", "p.exe", base64(key.sign(package, prehashed)));
    auto found = check();
    ASSERT_TRUE(found && *found) << found.error();
    int downloaded = 0;
    platform::Status installed = updater::download_and_install(**found, [&] { ++downloaded; });
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(downloaded, 1);
  }
  EXPECT_EQ(pre_exit_calls, 2);
  const std::vector<std::string> calls = process.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The package goes into a fresh "kelvo-update-" folder under temp_root, under a fixed installer
  // name. Its arguments keep everything after argv[0].
  const std::string prefix = "installer " + temp_root().string() + "/kelvo-update-";
  ASSERT_TRUE(calls[0].starts_with(prefix)) << calls[0];
  EXPECT_TRUE(calls[0].ends_with("/KelvoDesktop-setup.exe /P /R /UPDATE /ARGS --tepside-basla")) << calls[0];
  // "installer " is 10 characters, so this takes the installer path up to the next space; it
  // relies on temp_root containing no spaces.
  const std::string exe = calls[0].substr(10, calls[0].find(' ', 10) - 10);
  EXPECT_EQ(read_file(exe), package);
  EXPECT_NE(server.requests().find("GET /p.exe accept=application/octet-stream agent=kelvo-updater/1.0"),
            std::string::npos);
}

TEST_F(UpdateHttps, DownloadsThatFailBeforeTheInstallerStarts) {
  const std::string text_zip = make_zip(dir.path, {{"readme.txt", "only text"}});
  const std::string climbing = make_zip(dir.path, {{"../../kelvo.exe", "MZ"}});
  server.put("text.zip", text_zip);
  server.put("climb.zip", climbing);
  server.put("slow.exe", "MZ" + std::string(200000, 'x'));
  server.put("slow.exe.stall", "");
  server.put("other.exe", "MZ other");
  struct Case {
    std::string package, signature, error;
  };
  // The 404 fails before any signature check. text.zip carries a valid signature, so its failure
  // comes from the unpacking. other.exe is signed over different bytes. For the stall, only a
  // failure is required, not its wording.
  const Case cases[] = {
      {"missing.exe", base64(key.sign("x", true)), "`Download request failed with status: 404 Not Found`"},
      {"text.zip", base64(key.sign(text_zip, true)),
       "binary for the current target not found in the archive"},
      {"climb.zip", base64(key.sign(climbing, false)),
       "the update archive's entry \"../../kelvo.exe\" would be written outside its folder"},
      {"other.exe", base64(key.sign("MZ something else", true)),
       "the package's signature does not verify with the configured key"},
      {"slow.exe", base64(key.sign("x", true)), ""},
  };
  for (const Case& c : cases) {
    describe_package("1.0.0", c.package, c.signature);
    auto found = check();
    ASSERT_TRUE(found && *found) << found.error();
    // A null progress callback is accepted.
    platform::Status installed = updater::download_and_install(**found, nullptr);
    ASSERT_FALSE(installed.ok()) << c.package;
    if (!c.error.empty()) {
      EXPECT_EQ(installed.error(), c.error);
    }
  }
  // None of the failures reach the hand-off or the exit hook, and every per-download folder is
  // removed again.
  EXPECT_TRUE(process.calls().empty());
  EXPECT_EQ(pre_exit_calls, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "kelvo.exe"));
  // An archive that held no installer was unpacked into a folder of its own, which went with it.
  EXPECT_TRUE(std::filesystem::is_empty(temp_root()));
}

TEST_F(UpdateHttps, ARefusedHandOffLeavesNoFolderBehind) {
  const std::string package = "MZ the installer";
  server.put("p.exe", package);
  describe_package("1.0.0", "p.exe", base64(key.sign(package, true)));
  // The refusal text from the process is passed back unchanged, and the folder made for the
  // download is still removed.
  process.fail_hand_off_with("refused");
  auto found = check();
  ASSERT_TRUE(found && *found) << found.error();
  platform::Status installed = updater::download_and_install(**found, nullptr);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "refused");
  ASSERT_EQ(process.calls().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(temp_root()));
}

TEST_F(UpdateHttps, RedirectsAreFollowedWithinTheirBoundAndOnlyToHttps) {
  const std::string package = "MZ behind a content network";
  // The description and the package are each behind redirects; the signature is checked on the bytes
  // at the end of the chain.
  server.put("linux/x86_64/latest.json.redirect", server.url("/cdn/latest.json"));
  // Together with the four cdn hops below, the package sits five redirects behind p.exe: p.exe to
  // cdn/1, then cdn/1 through cdn/4 to cdn/5.
  server.put("p.exe.redirect", server.url("/cdn/1"));
  for (int hop = 1; hop < 5; ++hop)
    server.put("cdn/" + std::to_string(hop) + ".redirect", server.url("/cdn/" + std::to_string(hop + 1)));
  server.put("cdn/5", package);
  server.put("cdn/latest.json", R"({"version":"1.0.0","url":")" + server.url("/p.exe") +
                                    R"(","signature":")" + base64(key.sign(package, true)) + R"("})");
  auto found = check();
  ASSERT_TRUE(found && *found) << found.error() << server.requests();
  ASSERT_TRUE(updater::download_and_install(**found, nullptr).ok());
  ASSERT_EQ(process.calls().size(), 1u);
  const std::string call = process.calls()[0];
  EXPECT_EQ(read_file(call.substr(10, call.find(' ', 10) - 10)), package);

  // One hop more than the bound, a loop, and a hop to plain http: the request fails, nothing is handed on.
  server.put("long.redirect", server.url("/p.exe"));
  server.put("loop.redirect", server.url("/loop"));
  server.put("plain.redirect", "http://127.0.0.1:1/p.exe");
  for (const char* start : {"long", "loop", "plain"}) {
    (*found)->package.url = server.url(std::string("/") + start);
    platform::Status installed = updater::download_and_install(**found, nullptr);
    EXPECT_FALSE(installed.ok()) << start;
  }
  EXPECT_EQ(process.calls().size(), 1u);
  const std::string requests = server.requests();
  // This searches only the requests made after GET /long; a GET /cdn/5 there would mean the sixth
  // redirect was followed.
  EXPECT_EQ(requests.find("GET /cdn/5", requests.find("GET /long")), std::string::npos)
      << "the hop past the bound was followed: " << requests;
  server.put("linux/x86_64/latest.json.redirect", "http://127.0.0.1:1/latest.json");
  // A description redirected to plain http also fails the check, not just a package download.
  EXPECT_FALSE(check());
}

}  // namespace
}  // namespace kelvo::update
