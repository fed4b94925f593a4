// cookie_db.cpp: the cookie database's integrity check and a damaged one moved aside.
#include "platform/posix/cookie_db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/log.h"

namespace kelvo::platform::posix {
namespace {

// The files SQLite keeps beside a database while it is written.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

// How long the check waits for a lock another process holds before leaving the file unchecked.
constexpr int kBusyWaitMs = 2000;

// The integrity check's first complaint is kept; the rest adds nothing a warn line needs.
constexpr std::size_t kMaxReasonBytes = 512;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

bool damage_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

DatabaseCheck verdict_of(int code, sqlite3* db) {
  std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return {damage_code(code) ? DatabaseCheck::Verdict::Damaged : DatabaseCheck::Verdict::Unchecked,
          std::move(reason)};
}

bool taken(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

}  // namespace

DatabaseCheck check_database(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {DatabaseCheck::Verdict::Missing, {}};
    return {DatabaseCheck::Verdict::Unchecked, std::strerror(errno)};
  }
  if (!S_ISREG(info.st_mode)) return {DatabaseCheck::Verdict::Unchecked, "not a regular file"};
  // Opened for writing, as the engine opens it, so a journal left by a write cut short is rolled back
  // first and the check sees what the engine will; the file is never created here.
  sqlite3* opened = nullptr;
  const int open_code = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, CloseDatabase> db(opened);
  if (open_code != SQLITE_OK) return verdict_of(open_code, db.get());
  sqlite3_busy_timeout(db.get(), kBusyWaitMs);
  sqlite3_stmt* prepared = nullptr;
  const int prepare_code = sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &prepared, nullptr);
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
  if (prepare_code != SQLITE_OK) return verdict_of(prepare_code, db.get());
  std::string first;
  int rows = 0;
  for (;;) {
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return verdict_of(step, db.get());
    if (rows++ == 0) {
      const unsigned char* text = sqlite3_column_text(statement.get(), 0);
      first = text ? reinterpret_cast<const char*>(text) : "";
    }
  }
  if (rows == 1 && first == "ok") return {DatabaseCheck::Verdict::Sound, {}};
  if (first.size() > kMaxReasonBytes) first.resize(kMaxReasonBytes);
  return {DatabaseCheck::Verdict::Damaged, first.empty() ? "the integrity check gave no answer" : first};
}

Result<std::filesystem::path> set_aside_damaged_database(const std::filesystem::path& path,
                                                         std::chrono::system_clock::time_point now) {
  using R = Result<std::filesystem::path>;
  const std::string base = path.string() + ".damaged-" + utc_stamp(now);
  std::string aside = base;
  for (int n = 2; taken(aside) || taken(aside + "-journal") || taken(aside + "-wal"); ++n) {
    if (n > 100) return R::failure("no free name beside " + base);
    aside = base + "-" + std::to_string(n);
  }
  // The journal files go first: left behind, they would be taken for the new database's own.
  for (const char* companion : kCompanions) {
    const std::string from = path.string() + companion;
    if (::rename(from.c_str(), (aside + companion).c_str()) != 0 && errno != ENOENT)
      return R::failure(from + ": " + std::strerror(errno));
  }
  if (::rename(path.c_str(), aside.c_str()) != 0) return R::failure(std::strerror(errno));
  return std::filesystem::path(aside);
}

void prepare_cookie_database(const std::filesystem::path& path) {
  const DatabaseCheck check = check_database(path);
  if (check.verdict == DatabaseCheck::Verdict::Unchecked) {
    log::warn(log::target::main, "çerez veritabanı denetlenemedi, olduğu gibi kullanılıyor",
              {log::display("path", path.string()), log::display("error", check.reason)});
    return;
  }
  if (check.verdict != DatabaseCheck::Verdict::Damaged) return;
  Result<std::filesystem::path> aside = set_aside_damaged_database(path, std::chrono::system_clock::now());
  if (!aside) {
    log::warn(log::target::main, "çerez veritabanı bozuk ve kenara alınamadı; oturumlar kalıcı olmayabilir",
              {log::display("path", path.string()), log::display("reason", check.reason),
               log::display("error", aside.error())});
    return;
  }
  log::warn(log::target::main, "çerez veritabanı bozuktu, kenara alındı; yenisiyle başlanıyor",
            {log::display("path", path.string()), log::display("moved_to", aside->string()),
             log::display("reason", check.reason)});
}

}  // namespace kelvo::platform::posix
