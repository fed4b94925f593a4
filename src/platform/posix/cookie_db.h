// cookie_db.h: the engine's cookie database checked before the engine opens it. The engine keeps a
// database it cannot read as it is and writes nothing to it again, so a damaged one would end every login
// at every start from then on; one that fails SQLite's integrity check is moved aside instead, and the
// engine makes a new one in its place.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace kelvo::platform::posix {

// What the check of a database file found.
struct DatabaseCheck {
  enum class Verdict {
    Missing,    // no file: the engine makes one
    Sound,      // the integrity check said "ok"
    Damaged,    // not a database, or the integrity check found faults
    Unchecked,  // the check could not run (locked, unreadable); the file is left as it is
  };
  Verdict verdict = Verdict::Missing;
  std::string reason;  // SQLite's own text, for Damaged and Unchecked
};

DatabaseCheck check_database(const std::filesystem::path& path);

// Moves the database aside, and its journal files ("-journal", "-wal", "-shm") with it under the same new
// name: "<name>.damaged-<UTC time as 20300101T000000Z>", with "-2", "-3", ... after it when that is taken.
// The database's new path.
Result<std::filesystem::path> set_aside_damaged_database(const std::filesystem::path& path,
                                                         std::chrono::system_clock::time_point now);

// Checks the cookie database at the path and moves a damaged one aside, each with a warn line; a sound or
// missing one is left alone without a word.
void prepare_cookie_database(const std::filesystem::path& path);

}  // namespace kelvo::platform::posix
