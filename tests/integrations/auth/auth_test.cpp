// The device token on the headless host: loading at start, the page's and the bar's commands, the stored
// forms, with a fake credential store and the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "integrations/auth/auth.h"
#include "integrations/auth/auth_token.h"
#include "tests/core_fixture.h"

namespace kelvo {
namespace {

using testing::AppRun;
using testing::kIdentifier;
using namespace std::chrono_literals;

// kAccount is the host of kCrmUrl: the credential entry is keyed by it, and the token file name is
// built from it with its dots turned to underscores.
constexpr const char* kCrmUrl = "https://crm-test.kelvo.invalid/";
constexpr const char* kAccount = "crm-test.kelvo.invalid";
constexpr const char* kBarUrl = "kelvo://localhost/bar.html";

struct Answer {
  bool ok = false;
  Json value;
};

// The origin is picked by label: "bar" uses the bar page, and every other label, "chat" included,
// uses the CRM URL; invoke returns a shared outcome, and wait_until drives the host until the
// command has answered.
Answer call(AppRun& run, const std::string& label, const std::string& command, Json args) {
  std::string url = label == "bar" ? kBarUrl : kCrmUrl;
  auto outcome = run.host->invoke(label, url, command, std::move(args));
  EXPECT_TRUE(run.host->wait_until([&] {
    std::lock_guard<std::mutex> lock(outcome->mutex);
    return outcome->answered;
  }));
  std::lock_guard<std::mutex> lock(outcome->mutex);
  return {outcome->ok, outcome->value};
}

// Spells the file name out by hand, so these tests check the name token_file_path builds instead
// of reusing it.
std::filesystem::path token_file(AppRun& run) {
  return run.roaming() / (std::string("token-") + "crm-test_kelvo_invalid.json");
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps only the permission bits, so a file made 0600 reads as 0600 whatever its type bits.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Matches any part of a line, so a message is found whatever prefix or trailing fields its line
// carries.
bool logged(AppRun& run, std::string_view text) {
  for (const std::string& line : run.log.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The time a token stored by a run on the fake clock is saved with, as the record writes it.
std::string saved_at_start() {
  // A run on the fake clock reads its wall time as kWallStart, so every saved_at written during
  // such a run equals this number of milliseconds.
  return std::to_string(auth::unix_millis(platform::headless::FakeClock::kWallStart));
}

// Every run gets "--test" followed by any extra arguments; the app is not started until start() is
// called.
std::unique_ptr<AppRun> new_run(std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"kelvo-desktop", "--test"};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<AppRun>(args);
}

TEST(DeviceTokenLoading, TheNewestOfTheStoreAndTheFileWinsAndEndsInTheStore) {
  struct Case {
    std::string what;
    std::optional<std::string> entry;  // the credential store's secret; nothing: no entry
    std::optional<std::string> file;
    std::optional<StoredToken> loaded;
    bool from_file;
    std::optional<std::string> entry_after;  // the store's secret once loaded
    bool file_after;                         // the file still there
    std::optional<std::string> read_error = std::nullopt, write_error = std::nullopt;
  };
  const std::string entry = R"({"token":"abc","id":7})";
  const std::string file = R"({"token":"f","id":null})";
  const std::string entry_100 = R"({"token":"abc","id":7,"saved_at":100})";
  const std::string file_200 = R"({"token":"f","id":null,"saved_at":200})";
  const StoredToken abc{"abc", 7}, f{"f", std::nullopt};
  // Tracing two rows: in "file newer than the entry", saved_at 200 beats 100, so the file's token
  // is used, its text is written to the store as is and the file is removed; in "time that does
  // not read counts as none", "soon" gives the file no time, so the timed entry wins and the file
  // is still removed.
  const std::vector<Case> cases{
      // Two records of unknown age: the store's stays, and the file is left as it is.
      {"entry and file, neither timed", entry, file, abc, false, entry, true},
      {"entry that does not parse", "{not json", file, f, true, file, false},
      {"store that cannot be read", std::nullopt, entry, abc, true, entry, false, "locked"},
      {"no entry, no file", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false},
      {"no entry, a file that does not parse", std::nullopt, R"({"id":3})", std::nullopt, false, std::nullopt,
       true},
      {"file newer than the entry", entry_100, file_200, f, true, file_200, false},
      {"entry newer than the file", R"({"token":"abc","id":7,"saved_at":300})", file_200, abc, false,
       R"({"token":"abc","id":7,"saved_at":300})", false},
      {"timed file, untimed entry", entry, file_200, f, true, file_200, false},
      {"timed entry, untimed file", entry_100, file, abc, false, entry_100, false},
      {"time that does not read counts as none", entry_100, R"({"token":"f","saved_at":"soon"})", abc, false,
       entry_100, false},
      // The store still refuses: the newer token is used and stays in its file for the next start.
      {"newer file, store refusing the write", entry_100, file_200, f, true, entry_100, true, std::nullopt,
       "no secret service"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = new_run();
    // Store contents, failures and the file are all set up before start(), because loading happens
    // during start.
    if (c.entry) run->host->fake_credentials()->put(kIdentifier, kAccount, *c.entry);
    if (c.read_error) run->host->fake_credentials()->fail("read", *c.read_error);
    if (c.write_error) run->host->fake_credentials()->fail("write", *c.write_error);
    if (c.file) write_file(token_file(*run), *c.file);
    run->start();
    EXPECT_EQ(logged(*run, "token anahtarlıktan değil dosyadan okundu"), c.from_file);
    EXPECT_EQ(logged(*run, std::string("kayıtlı token bulundu account=") + kAccount), c.loaded.has_value());
    EXPECT_EQ(logged(*run, std::string("kayıtlı token yok; giriş bekleniyor account=") + kAccount),
              !c.loaded.has_value());
    auto state = get_app_state(*run->host);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state->token.lock(), c.loaded);
    Json status = call(*run, "bar", "auth_status", Json::object()).value;
    EXPECT_EQ(status.dump(),
              c.loaded ? R"({"state":"ready","hasToken":true})" : R"({"state":"missing","hasToken":false})");
    EXPECT_EQ(run->host->fake_credentials()->secret(kIdentifier, kAccount), c.entry_after);
    EXPECT_EQ(std::filesystem::exists(token_file(*run)), c.file_after);
    // The write-back warning appears only in rows where the store refuses writes.
    EXPECT_EQ(logged(*run,
                     "WARN token anahtarlığa geri yazılamadı, dosyada kalıyor error=depolama hatası: no "
                     "secret service"),
              c.write_error.has_value());
    // A file that exists but yields no token is reported as not a token record; in the "no entry,
    // a file that does not parse" row the file has no token field.
    EXPECT_EQ(logged(*run, "WARN token dosyası okunamadı path=" + token_file(*run).string() +
                               " error=not a token record"),
              c.file && !c.loaded);
    EXPECT_EQ(run->stop(), 0);
  }
}

TEST(DeviceTokenStoring, ATrimmedTokenWithItsIdGoesToTheStoreAndIsNeverLogged) {
  auto run = new_run();
  run->start();
  // The token is trimmed of spaces, tabs and newlines before it is stored, and the id is kept as
  // given.
  Answer stored = call(*run, "crm", "store_device_token", {{"token", "  \t secret-value-1 \n"}, {"id", 42}});
  ASSERT_TRUE(stored.ok) << stored.value.dump();
  EXPECT_TRUE(stored.value.is_null());
  // The store holds exactly the trimmed token, the id and saved_at set to the fake wall start,
  // written with no spaces.
  EXPECT_EQ(run->host->fake_credentials()->secret(kIdentifier, kAccount),
            R"({"token":"secret-value-1","id":42,"saved_at":)" + saved_at_start() + "}");
  auto label = run->host->fake_credentials()->label(kIdentifier, kAccount);
  ASSERT_TRUE(label);
  EXPECT_NE(label->find(kAccount), std::string::npos);
  // The log shows the id but never the token.
  EXPECT_TRUE(logged(*run, "cihaz token'ı alındı token_id=Some(42)"));
  EXPECT_EQ(*get_app_state(*run->host)->token.lock(), (StoredToken{"secret-value-1", 42}));
  EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
            R"({"state":"ready","hasToken":true})");
  // A store that accepts the write leaves no token file behind.
  EXPECT_FALSE(std::filesystem::exists(token_file(*run)));
  // Revoking answers null, sends one DELETE for the token's id and leaves the state missing.
  EXPECT_EQ(call(*run, "bar", "auth_revoke", Json::object()).value, Json());
  EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
            R"({"state":"missing","hasToken":false})");
  EXPECT_EQ(run->stop(), 0);
  // The whole round trip: the value is in no log line, no answer and no request but the revocation's.
  for (const std::string& line : run->log.lines())
    EXPECT_EQ(line.find("secret-value-1"), std::string::npos) << line;
  auto requests = run->host->fake_http()->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].url, "https://crm-test.kelvo.invalid/api/user/security/tokens/42");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(requests[0].headers,
            (Headers{{"Authorization", "Bearer secret-value-1"}, {"Accept", "application/json"}}));
  // The revocation gives up after 10000 ms in total and carries a non-empty list of trusted roots.
  EXPECT_EQ(requests[0].total_timeout, 10000ms);
  EXPECT_FALSE(requests[0].trust.pem_roots.empty());
}

TEST(DeviceTokenStoring, AnEmptyTokenIsRefusedAndChangesNothing) {
  auto run = new_run();
  run->start();
  // A token of whitespace only is empty once trimmed; it is refused with a message, and the store
  // sees no write call.
  Answer refused = call(*run, "crm", "store_device_token", {{"token", " \t\n "}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("sunucu token vermedi: boş token"));
  for (const std::string& c : run->host->fake_credentials()->calls())
    EXPECT_FALSE(c.starts_with("write")) << c;
  EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
            R"({"state":"missing","hasToken":false})");
  EXPECT_EQ(run->stop(), 0);
}

TEST(DeviceTokenStoring, ARefusedWriteFallsBackToAPrivateFileThatWinsOverTheOlderEntryAtTheNextStart) {
  auto run = new_run();
  // The entry of an earlier login, a day before this one.
  const std::string earlier = R"({"token":"tok-old","id":3,"saved_at":)" +
                              std::to_string(std::stoll(saved_at_start()) - 86400000) + "}";
  run->host->fake_credentials()->put(kIdentifier, kAccount, earlier);
  // A file and folder left wider open before are tightened by the write.
  write_file(token_file(*run), "old");
  // Widened on purpose, so the test can see the fallback write set the file to 0600 and its folder
  // to 0700.
  std::filesystem::permissions(token_file(*run), std::filesystem::perms(0644));
  std::filesystem::permissions(run->roaming(), std::filesystem::perms(0755));
  run->host->fake_credentials()->fail("write", "Cannot create an item in a locked collection");
  run->start();
  Answer stored = call(*run, "crm", "store_device_token", {{"token", "tok-file"}});
  ASSERT_TRUE(stored.ok);
  EXPECT_TRUE(
      logged(*run,
             "anahtarlığa yazılamadı, dosyaya düşülüyor error=depolama hatası: Cannot create an item in a "
             "locked collection"));
  const std::string record = R"({"token":"tok-file","id":null,"saved_at":)" + saved_at_start() + "}";
  // The file holds the same record form the store would: token, a null id and the fake start time.
  EXPECT_EQ(read_file(token_file(*run)), record);
  EXPECT_EQ(mode_of(token_file(*run)), 0600u);
  EXPECT_EQ(mode_of(run->roaming()), 0700u);
  EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
            R"({"state":"ready","hasToken":true})");
  EXPECT_EQ(run->stop(), 0);

  // The secret service is back: the file's newer token is loaded, goes back to the store with its time,
  // and the file is removed.
  auto next = new_run();
  // The second run takes over the first run's folder, and its fake folder roots are pointed into
  // it, so it finds the file the first run wrote.
  next->dir.path.swap(run->dir.path);  // the same folders
  next->host->fake_folders()->roaming_root = next->dir.path / "roaming";
  next->host->fake_folders()->local_root = next->dir.path / "local";
  next->host->fake_credentials()->put(kIdentifier, kAccount, earlier);
  // Opened to others meanwhile (by hand, a copy): the next start closes it before reading it and says so.
  std::filesystem::permissions(token_file(*next), std::filesystem::perms(0644));
  next->start();
  EXPECT_TRUE(logged(*next, "token anahtarlıktan değil dosyadan okundu"));
  EXPECT_TRUE(logged(*next, "token dosyası başkalarınca okunabiliyordu, izinleri 0600 yapıldı"));
  EXPECT_TRUE(logged(*next, "dosyadaki token anahtarlığa taşındı"));
  EXPECT_EQ(*get_app_state(*next->host)->token.lock(), (StoredToken{"tok-file", std::nullopt}));
  // The file's record moves to the store unchanged, saved_at included, and the file is removed.
  EXPECT_EQ(next->host->fake_credentials()->secret(kIdentifier, kAccount), record);
  EXPECT_FALSE(std::filesystem::exists(token_file(*next)));
  // Revoking without an id asks no server and deletes the entry.
  EXPECT_EQ(call(*next, "bar", "auth_revoke", Json::object()).value, Json());
  EXPECT_TRUE(next->host->fake_http()->requests().empty());
  EXPECT_EQ(next->host->fake_credentials()->secret(kIdentifier, kAccount), std::nullopt);
  EXPECT_TRUE(logged(*next, "cihaz token'ı iptal edildi"));
  EXPECT_EQ(next->stop(), 0);
}

TEST(DeviceTokenStoring, ALoginWithTheStoreBackRemovesTheFileOfAnEarlierOne) {
  auto run = new_run();
  // The first login falls back to the file; once writes work again, the second login goes to the
  // store and the first login's file is removed.
  run->host->fake_credentials()->fail("write", "no secret service");
  run->start();
  ASSERT_TRUE(call(*run, "crm", "store_device_token", {{"token", "first"}}).ok);
  ASSERT_TRUE(std::filesystem::exists(token_file(*run)));
  run->host->fake_credentials()->fail("write", std::nullopt);
  ASSERT_TRUE(call(*run, "crm", "store_device_token", {{"token", "second"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(token_file(*run)));
  EXPECT_EQ(run->host->fake_credentials()->secret(kIdentifier, kAccount),
            R"({"token":"second","id":null,"saved_at":)" + saved_at_start() + "}");
  EXPECT_EQ(run->stop(), 0);
}

TEST(DeviceTokenStoring, FileThatCannotBeWrittenIsLoggedAndTheTokenIsStillHeld) {
  auto run = new_run();
  run->host->fake_credentials()->fail("write", "no secret service");
  write_file(run->roaming() / "x", "");
  // A folder in the file's place makes the fallback write fail too; the token, id -3 included, is
  // still held in memory for this run.
  std::filesystem::create_directories(token_file(*run));  // a folder where the file should be
  run->start();
  EXPECT_TRUE(call(*run, "crm", "store_device_token", {{"token", "t"}, {"id", -3}}).ok);
  EXPECT_TRUE(logged(*run, "token hiçbir yere kaydedilemedi error=depolama hatası: "));
  EXPECT_EQ(*get_app_state(*run->host)->token.lock(), (StoredToken{"t", -3}));
  EXPECT_EQ(run->stop(), 0);
}

TEST(DeviceTokenFile, AFileLargerThanATokenFileIsNeitherReadNorWritten) {
  // A planted file that still parses, padded past the bound: the start does not read it.
  auto run = new_run();
  // The padding pushes the file past kMaxTokenFileBytes although its JSON still parses, so the
  // size bound alone makes the start refuse it.
  write_file(token_file(*run), R"({"token":"abc","id":7})" + std::string(auth::kMaxTokenFileBytes, ' '));
  run->start();
  EXPECT_EQ(*get_app_state(*run->host)->token.lock(), std::nullopt);
  EXPECT_TRUE(logged(
      *run, "token dosyası okunamadı path=" + token_file(*run).string() + " error=larger than 65536 bytes"));
  EXPECT_FALSE(logged(*run, "token anahtarlıktan değil dosyadan okundu"));
  EXPECT_TRUE(logged(*run, std::string("kayıtlı token yok; giriş bekleniyor account=") + kAccount));

  // A token too long for the file as well is held for this run only; no file is left that the next
  // start would refuse.
  std::filesystem::remove(token_file(*run));
  // A token of kMaxTokenFileBytes characters is too long for the store entry and cannot fit in a
  // file under the bound, so it is held in memory only and the status still reads ready.
  EXPECT_TRUE(
      call(*run, "crm", "store_device_token", {{"token", std::string(auth::kMaxTokenFileBytes, 't')}}).ok);
  EXPECT_TRUE(
      logged(*run, "token hiçbir yere kaydedilemedi error=depolama hatası: the token is longer than"));
  EXPECT_FALSE(std::filesystem::exists(token_file(*run)));
  EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
            R"({"state":"ready","hasToken":true})");
  EXPECT_EQ(run->stop(), 0);
}

TEST(DeviceTokenStoring, TheEntryTakesAtMost1280Utf16Units) {
  // The record with an empty token is all ASCII, so its byte count is its UTF-16 unit count, and
  // room is what is left of 1280: with an overhead of 60, room is 1220.
  const std::string overhead = R"({"token":"","id":null,"saved_at":)" + saved_at_start() + "}";
  struct Case {
    std::string what;
    std::string token;
    bool in_store;
  };
  const std::size_t room = 1280 - overhead.size();
  std::string astral;  // each character is two UTF-16 units and four UTF-8 bytes
  // (room + 1) / 2 four-byte characters give room + 1 units when room is odd; when room is even
  // they give room units and the "a" adds one: room 1220 gives 610 characters plus "a", 1221
  // units, though only 611 characters.
  for (std::size_t i = 0; i < (room + 1) / 2; ++i) astral += "\xF0\x9F\x98\x80";
  if (room % 2 == 0) astral += "a";  // one unit over the room
  for (const Case& c : std::vector<Case>{{"1,280 units", std::string(room, 'a'), true},
                                         {"1,281 units", std::string(room + 1, 'a'), false},
                                         {"1,281 units of astral characters", astral, false}}) {
    SCOPED_TRACE(c.what);
    auto run = new_run();
    run->start();
    EXPECT_TRUE(call(*run, "crm", "store_device_token", {{"token", c.token}}).ok);
    EXPECT_EQ(run->host->fake_credentials()->secret(kIdentifier, kAccount).has_value(), c.in_store);
    // A token the store refuses for length goes to the file instead, so exactly one of the two
    // holds it.
    EXPECT_EQ(std::filesystem::exists(token_file(*run)), !c.in_store);
    EXPECT_EQ(run->stop(), 0);
  }
}

// The first ask answers true; asks within 30 s answer false; at 10 s + 19.999 s + 1 ms, exactly 30
// s, true again.
TEST(DeviceTokenStatus, ThePageIsToldToAskAtMostOnceIn30Seconds) {
  auto run = new_run();
  run->start();
  auto ask = [&] { return call(*run, "crm", "device_token_status", Json::object()).value; };
  auto* clock = run->host->fake_clock();
  EXPECT_EQ(ask(), Json(true));
  clock->advance(10s);
  EXPECT_EQ(ask(), Json(false));
  clock->advance(19s + 999ms);
  EXPECT_EQ(ask(), Json(false));
  clock->advance(1ms);
  EXPECT_EQ(ask(), Json(true));
  // While a token is held the answer is false and the last ask stays as it was.
  auto before = *get_app_state(*run->host)->token_asked_at.lock();
  ASSERT_TRUE(call(*run, "crm", "store_device_token", {{"token", "t"}}).ok);
  clock->advance(60s);
  EXPECT_EQ(ask(), Json(false));
  EXPECT_EQ(*get_app_state(*run->host)->token_asked_at.lock(), before);
  // The "chat" page is refused this command although call sends it from the CRM URL.
  Answer from_chat = call(*run, "chat", "device_token_status", Json::object());
  EXPECT_FALSE(from_chat.ok);
  EXPECT_EQ(run->stop(), 0);
}

TEST(DeviceTokenRevoking, TheTokenIsForgottenWhateverTheServerDoes) {
  struct Case {
    std::string what;
    std::vector<std::string> extra_args;
    bool fails;
    std::size_t requests;
  };
  // The unreachable server gets its one request and fails; the plain http CRM gets none. Either
  // way the revoke succeeds and the token is gone.
  for (const Case& c : std::vector<Case>{{"unreachable server", {}, true, 1},
                                         {"plain http CRM", {"--url=http://crm.example.test/"}, false, 0}}) {
    SCOPED_TRACE(c.what);
    auto run = new_run(c.extra_args);
    run->host->fake_http()->set_responder([&](const platform::HttpRequest&) {
      return c.fails
                 ? platform::Result<platform::HttpResponse>::failure("Connection timed out after 10000 ms")
                 : platform::Result<platform::HttpResponse>(platform::HttpResponse{500, "{}"});
    });
    run->start();
    ASSERT_TRUE(call(*run, "crm", "store_device_token", {{"token", "t"}, {"id", 5}}).ok);
    Answer revoked = call(*run, "bar", "auth_revoke", Json::object());
    EXPECT_TRUE(revoked.ok);
    EXPECT_EQ(revoked.value, Json());
    EXPECT_EQ(run->host->fake_http()->requests().size(), c.requests);
    EXPECT_EQ(call(*run, "bar", "auth_status", Json::object()).value.dump(),
              R"({"state":"missing","hasToken":false})");
    EXPECT_EQ(run->stop(), 0);
  }
}

TEST(DeviceTokenForms, JsonIsReadAsTheStoredTokenOrNothing) {
  struct Case {
    std::string text;
    std::optional<StoredToken> token;
    std::optional<int64_t> saved_at = std::nullopt;
  };
  // saved_at must be a whole number, yet 1.5 or null only drop it and keep the token; id must be a
  // whole number in int64 range, so INT64_MIN is read while 2^63, 4.5 or "42" reject the whole
  // record, as do a non-string token, a non-object, trailing text and an empty text.
  for (const Case& c : std::vector<Case>{
           {R"({"token":"a","id":42})", StoredToken{"a", 42}},
           {R"({"token":"a","id":42,"saved_at":1893456000000})", StoredToken{"a", 42}, 1893456000000},
           {R"({"saved_at":-5,"token":"a"})", StoredToken{"a", std::nullopt}, -5},
           {R"({"token":"a","saved_at":1.5})", StoredToken{"a", std::nullopt}},
           {R"({"token":"a","saved_at":null})", StoredToken{"a", std::nullopt}},
           {R"({"id":null,"token":"a","extra":[1]})", StoredToken{"a", std::nullopt}},
           {R"({"token":"a"})", StoredToken{"a", std::nullopt}},
           {R"({"token":"a","id":-9223372036854775808})", StoredToken{"a", INT64_MIN}},
           {R"({"token":"a","id":9223372036854775808})", std::nullopt},
           {R"({"token":"a","id":4.5})", std::nullopt},
           {R"({"token":"a","id":"42"})", std::nullopt},
           {R"({"token":7})", std::nullopt},
           {R"(["token"])", std::nullopt},
           {R"({"token":"a"} trailing)", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    std::optional<auth::TokenRecord> record = auth::parse_stored_token(c.text);
    EXPECT_EQ(record ? std::optional<StoredToken>(record->token) : std::nullopt, c.token);
    if (record) {
      EXPECT_EQ(record->saved_at, c.saved_at);
    }
  }
  // The quote in the token is escaped, its non-ASCII bytes pass through unchanged, and saved_at is
  // left out when it is absent.
  EXPECT_EQ(auth::stored_token_to_json({{"a\"b\xC3\xBC", std::nullopt}, std::nullopt}),
            "{\"token\":\"a\\\"b\xC3\xBC\",\"id\":null}");
  EXPECT_EQ(auth::stored_token_to_json({{"a", -1}, 1893456000123}),
            R"({"token":"a","id":-1,"saved_at":1893456000123})");
}

TEST(DeviceTokenForms, TheFileNameKeepsLettersNumeralsAndHyphensOnly) {
  platform::headless::FakeFolders folders;
  folders.roaming_root = "/base";
  struct Case {
    std::string user, name;
  };
  // Dots, the colon, slashes and the space become '_', hyphens stay, and the non-ASCII characters
  // in these cases are kept byte for byte.
  for (const Case& c :
       std::vector<Case>{{"crm", "token-crm.json"},
                         {"crm.example.com", "token-crm_example_com.json"},
                         {"xn--bro-hoa.de", "token-xn--bro-hoa_de.json"},
                         {"b\xC3\xBCro:8443/a b", "token-b\xC3\xBCro_8443_a_b.json"},
                         {"\xD9\xA1\xD9\xA2\xE2\x85\xA0", "token-\xD9\xA1\xD9\xA2\xE2\x85\xA0.json"}}) {
    SCOPED_TRACE(c.user);
    // The file sits under the roaming root in a folder named by kIdentifier.
    EXPECT_EQ(auth::token_file_path(folders, c.user), std::filesystem::path("/base") / kIdentifier / c.name);
  }
  auto entry = auth::make_credential_entry("crm");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service, kIdentifier);
  EXPECT_EQ(entry->user, "crm");
  // An empty user gives no credential entry.
  EXPECT_FALSE(auth::make_credential_entry(""));
}

}  // namespace
}  // namespace kelvo
