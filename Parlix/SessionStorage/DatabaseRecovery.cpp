// Row-by-row salvage of a damaged session database.
#include "Parlix/SessionStorage/DatabaseRecovery.h"

#include <limits>
#include <vector>

#include "Parlix/SessionStorage/RecordColumns.h"
#include "Parlix/SessionStorage/StoredRecordCoding.h"

namespace parlix {
namespace {

constexpr int kMaxSkips = 64;  // damaged stretches stepped over before giving up

struct Salvaged {
  RecordColumns columns;
  std::string json;
};

}  // namespace

DatabaseRecovery::Result DatabaseRecovery::recoverRows(const std::filesystem::path& damaged,
                                                       platform::SqliteDatabase& into) {
  Result result;
  std::vector<Salvaged> rows;
  try {
    platform::SqliteDatabase source(damaged, platform::SqliteDatabase::Mode::readOnly);
    int64_t after = std::numeric_limits<int64_t>::min();
    int64_t step = 1;
    int skips = 0;
    while (true) {
      try {
        auto select = source.prepare("SELECT rowid, record_json FROM session_records WHERE rowid > ? ORDER BY rowid");
        select.bindAll({platform::sqlValue(after)});
        while (select.step()) {
          after = select.int64At(0);
          step = 1;
          try {
            const std::string json(select.textAt(1));
            rows.push_back({RecordColumns::of(decodeRecordJSON(json)), json});
          } catch (const std::exception&) {
            ++result.unreadable;
          }
        }
        break;
      } catch (const platform::SqliteError&) {
        // A damaged page ends the scan; seek past it in growing steps, since the rowid
        // b-tree may still lead to intact pages beyond it.
        if (++skips > kMaxSkips || after > std::numeric_limits<int64_t>::max() - step) break;
        after = after == std::numeric_limits<int64_t>::min() ? 0 : after + step;
        step *= 2;
      }
    }
  } catch (const std::exception&) {
    // Nothing readable at all (not a database, no session table).
  }
  if (rows.empty()) return result;
  try {
    into.execute("BEGIN IMMEDIATE");
    auto& insert = into.cached(
        "INSERT OR IGNORE INTO session_records (id, start_time, injection_status, needs_recovery, is_successful, "
        "confidence, characters, duration, audio_file_path, pending_meeting_minutes, edited_observation, record_json)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& row : rows) {
      auto arguments = row.columns.statementArguments();
      arguments.push_back(platform::sqlValue(row.json));
      insert.bindAll(arguments);
      result.recovered += insert.execute();
    }
    into.execute("COMMIT");
  } catch (const std::exception&) {
    if (into.isInTransaction()) {
      try {
        into.execute("ROLLBACK");
      } catch (const std::exception&) {
        // SQLite rolls an open transaction back when the connection closes.
      }
    }
    result.recovered = 0;
  }
  return result;
}

}  // namespace parlix
