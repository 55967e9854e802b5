// Small statements every part of the memory store shares inside its transactions: meta
// rows, counts and lists of bound values too long for one statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Platform/SQLite/SqliteDatabase.h"

namespace parlix {

using StoreDb = platform::SqliteDatabase;
using platform::SqlValue;
using platform::SqliteStatement;

// Inside a caller's transaction; nothing here opens one.
class StoreSql {
 public:
  // "SELECT value FROM main.meta WHERE key = ?".
  static std::optional<std::string> readMeta(StoreDb& db, std::string_view key);
  // Insert or replace the row; returns the statement's change count.
  static int64_t upsertMeta(StoreDb& db, std::string_view key, std::string_view value);
  static int64_t deleteMeta(StoreDb& db, std::string_view key);
  // The first column of the first row as an integer; nullopt for no row or NULL.
  static std::optional<int64_t> scalarInt(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args = {});
  // "?,?,…,?" with `count` placeholders.
  static std::string placeholders(std::size_t count);
  // Every row of the statement through `decode`, in order; the first bad row fails the read.
  template <class Decode>
  static auto fetchRows(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args, Decode&& decode) {
    auto stmt = db.prepare(sql);
    stmt.bindAll(args);
    std::vector<std::decay_t<decltype(decode(stmt))>> rows;
    while (stmt.step()) rows.push_back(decode(stmt));
    return rows;
  }
  // Splits `values` into runs short enough to bind `perValue` times each in one
  // statement (SQLite caps the bound values per statement) and calls `run` per run.
  static void inChunks(StoreDb& db, const std::vector<SqlValue>& values, std::size_t perValue,
                       const std::function<void(const std::vector<SqlValue>&)>& run);
};

}  // namespace parlix
