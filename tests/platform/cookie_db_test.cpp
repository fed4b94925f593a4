// cookie_db_test.cpp: the cookie database's check: sound, missing and damaged files, and a damaged one
// moved aside with its journal so that the engine starts a new one.
#include "platform/posix/cookie_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/log.h"

namespace kelvo::platform::posix {
namespace {

using Verdict = DatabaseCheck::Verdict;

struct Folder {
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cookie-db-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  // The error_code overload keeps remove_all from throwing out of a destructor.
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// A cookie table as the engine keeps it, with enough rows to fill some pages.
void make_database(const std::filesystem::path& path, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // All inserts run inside one transaction, so the 200 rows are committed in one go rather than
  // one at a time.
  std::string sql =
      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT);"
      "BEGIN;";
  // Each row carries a 200-byte value. With 200 rows, that is about 40 KB, which is well past the
  // three 4096-byte pages kept by the "cut" case.
  for (int i = 0; i < rows; ++i)
    sql += "INSERT INTO moz_cookies (name, value, host) VALUES ('c" + std::to_string(i) + "', '" +
           std::string(200, 'v') + "', 'crm.example.test');";
  sql += "COMMIT;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(CookieDatabaseCheck, SoundMissingAndDamagedFiles) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    Verdict verdict;
  };
  const std::vector<Case> cases{
      {"no file", [](const std::filesystem::path&) {}, Verdict::Missing},
      {"a database", [](const std::filesystem::path& p) { make_database(p, 200); }, Verdict::Sound},
      // SQLite reads an empty file as an empty database, and so does the engine.
      {"an empty file", [](const std::filesystem::path& p) { write_all(p, ""); }, Verdict::Sound},
      {"cut to its first pages",
       [](const std::filesystem::path& p) {
         make_database(p, 200);
         // Cutting to three pages leaves pages that the schema still points to missing.
         std::filesystem::resize_file(p, 3 * 4096);
       },
       Verdict::Damaged},
      {"cut inside its header",
       [](const std::filesystem::path& p) {
         make_database(p, 10);
         // 50 bytes is shorter than SQLite's 100-byte file header.
         std::filesystem::resize_file(p, 50);
       },
       Verdict::Damaged},
      {"its header scrambled",
       [](const std::filesystem::path& p) {
         make_database(p, 10);
         std::string bytes = read_all(p);
         // Overwrites all 100 header bytes, which also replaces the header's magic string.
         for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
         write_all(p, bytes);
       },
       Verdict::Damaged},
      {"a b-tree page scrambled",
       [](const std::filesystem::path& p) {
         make_database(p, 200);
         std::string bytes = read_all(p);
         // Leaves the first 8 bytes of the second 4096-byte page as they were and overwrites the
         // following 592 bytes.
         for (std::size_t i = 4096 + 8; i < 4096 + 600; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
         write_all(p, bytes);
       },
       Verdict::Damaged},
      {"a folder in its place", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       Verdict::Unchecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    const std::filesystem::path path = folder.path / "cookies.sqlite";
    c.make(path);
    // Takes a snapshot of the bytes before the check, so the comparison below can show that the
    // check changed nothing. An absent file or a directory gives an empty snapshot.
    const std::string before = std::filesystem::is_regular_file(path) ? read_all(path) : std::string();
    DatabaseCheck check = check_database(path);
    EXPECT_EQ(check.verdict, c.verdict) << check.reason;
    // A reason is given exactly when the verdict is neither Sound nor Missing.
    EXPECT_EQ(check.reason.empty(), c.verdict == Verdict::Sound || c.verdict == Verdict::Missing);
    // The check changes nothing and makes no file.
    EXPECT_EQ(std::filesystem::exists(path), c.verdict != Verdict::Missing);
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(read_all(path), before);
    }
  }
}

TEST(CookieDatabaseCheck, ADamagedDatabaseIsMovedAsideWithItsJournalAndAWarnLine) {
  Folder folder;
  const std::filesystem::path path = folder.path / "cookies.sqlite";
  make_database(path, 10);
  // Replaces the valid database with text that is longer than the 100-byte header but is not a
  // database.
  write_all(path, "not a database at all, and longer than a header would be" + std::string(200, '!'));
  write_all(folder.path / "cookies.sqlite-journal", "a journal of the damaged file");
  // A name taken by an earlier one moved aside in the same second.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1893456000));
  write_all(folder.path / "cookies.sqlite.damaged-20300101T000000Z", "earlier");

  std::vector<std::string> lines;
  // Captures each log line into lines, so the warning can be checked word for word.
  log::set_sink_for_tests([&](std::string_view line) { lines.emplace_back(line); });
  Result<std::filesystem::path> aside = set_aside_damaged_database(path, now);
  ASSERT_TRUE(aside) << aside.error();
  // Because the plain name is taken, the file is moved to the same name with "-2" added. The
  // earlier file keeps its contents.
  EXPECT_EQ(*aside, folder.path / "cookies.sqlite.damaged-20300101T000000Z-2");
  EXPECT_EQ(read_all(*aside).substr(0, 14), "not a database");
  // The journal moves with the database, to the new name plus "-journal".
  EXPECT_EQ(read_all(aside->string() + "-journal"), "a journal of the damaged file");
  EXPECT_EQ(read_all(folder.path / "cookies.sqlite.damaged-20300101T000000Z"), "earlier");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(folder.path / "cookies.sqlite-journal"));

  // The whole step at start: checked, moved aside, said; the engine then makes a sound one in its place.
  write_all(path, std::string(300, '\x5a'));
  // This is the one warning line in the test. The setting aside above logged nothing.
  prepare_cookie_database(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(lines.size(), 1u);
  // The check matches only the prefix up to ".damaged-", because this call uses the real clock for
  // the rest of the name.
  const std::string said =
      "WARN çerez veritabanı bozuktu, kenara alındı; yenisiyle başlanıyor path=" + path.string() +
      " moved_to=" + path.string() + ".damaged-";
  EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
  // "file is not a database" is the reason text SQLite gives for such a file.
  EXPECT_NE(lines[0].find(" reason=file is not a database"), std::string::npos) << lines[0];
  // A new database written at the same path then checks Sound.
  make_database(path, 1);
  EXPECT_EQ(check_database(path).verdict, Verdict::Sound);
  // A sound or missing database is left alone without a word.
  prepare_cookie_database(path);
  // A missing file is left alone too, so the line count stays at one.
  prepare_cookie_database(folder.path / "none.sqlite");
  EXPECT_EQ(lines.size(), 1u);
  // Clears the sink before lines goes out of scope, because the lambda holds a reference to it.
  log::set_sink_for_tests({});
}

}  // namespace
}  // namespace kelvo::platform::posix
