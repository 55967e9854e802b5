// Salvage of a session database that SQLite reports as damaged: every row that can still
// be read and decoded is copied into the new database.
#pragma once

#include <cstdint>
#include <filesystem>

#include "Platform/SQLite/SqliteDatabase.h"

namespace parlix {

struct DatabaseRecovery {
  struct Result {
    int64_t recovered = 0;   // rows copied (ids already present are kept as they are)
    int64_t unreadable = 0;  // rows read whose record did not decode
  };

  // Reads the session table of `damaged` (read-only) row by row, stepping over pages
  // that fail to read, and inserts each decodable record into `into` in one
  // transaction. Never throws; a file with nothing readable gives zero counts.
  static Result recoverRows(const std::filesystem::path& damaged, platform::SqliteDatabase& into);
};

}  // namespace parlix
