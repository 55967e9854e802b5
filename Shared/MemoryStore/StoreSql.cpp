// Meta rows, scalar reads and chunked value lists of the memory store.
#include "Shared/MemoryStore/StoreSql.h"

#include <algorithm>

namespace parlix {

std::optional<std::string> StoreSql::readMeta(StoreDb& db, std::string_view key) {
  auto& stmt = db.cached("SELECT value FROM main.meta WHERE key = ?");
  stmt.bindAll({std::string(key)});
  if (!stmt.step()) return std::nullopt;
  const auto value = stmt.text("value");
  std::optional<std::string> result;
  if (value) result = std::string(*value);
  stmt.reset();
  return result;
}

int64_t StoreSql::upsertMeta(StoreDb& db, std::string_view key, std::string_view value) {
  return db.cached("INSERT INTO meta(key, value) VALUES(?, ?)\nON CONFLICT(key) DO UPDATE SET value = excluded.value")
      .bindAll({std::string(key), std::string(value)})
      .execute();
}

int64_t StoreSql::deleteMeta(StoreDb& db, std::string_view key) {
  return db.cached("DELETE FROM meta WHERE key = ?").bindAll({std::string(key)}).execute();
}

std::optional<int64_t> StoreSql::scalarInt(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args) {
  auto& stmt = db.cached(sql);
  stmt.bindAll(args);
  std::optional<int64_t> result;
  if (stmt.step() && stmt.columnType(0) != SqliteStatement::ColumnType::null) result = stmt.int64At(0);
  stmt.reset();
  return result;
}

std::string StoreSql::placeholders(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

void StoreSql::inChunks(StoreDb& db, const std::vector<SqlValue>& values, std::size_t perValue,
                        const std::function<void(const std::vector<SqlValue>&)>& run) {
  const std::size_t limit = std::max<std::size_t>(1, static_cast<std::size_t>(db.variableLimit()) / std::max<std::size_t>(1, perValue));
  for (std::size_t start = 0; start < values.size(); start += limit) {
    const auto end = std::min(values.size(), start + limit);
    run(std::vector<SqlValue>(values.begin() + static_cast<std::ptrdiff_t>(start),
                              values.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

}  // namespace parlix
