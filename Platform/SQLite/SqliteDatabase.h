// A thin layer over an SQLite connection: opening, prepared and cached statements with
// bound values, rows read by column name, and errors carrying SQLite's codes and texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace parlix::platform {

// A failed SQLite call: its result code and SQLite's own message (for a trigger's
// RAISE(ABORT, …) the trigger's text).
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, int extendedCode, const std::string& message)
      : std::runtime_error(message), code_(code), extendedCode_(extendedCode) {}
  int code() const { return code_; }  // primary code: SQLITE_CONSTRAINT, SQLITE_BUSY, …
  int extendedCode() const { return extendedCode_; }

 private:
  int code_;
  int extendedCode_;
};

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
// A value to bind. Text is UTF-8.
using SqlValue = std::variant<SqlNull, int64_t, double, std::string>;

// Convenience conversions for building argument lists.
inline SqlValue sqlValue(std::nullopt_t) { return SqlNull{}; }
inline SqlValue sqlValue(int64_t v) { return v; }
inline SqlValue sqlValue(int v) { return static_cast<int64_t>(v); }
inline SqlValue sqlValue(bool v) { return static_cast<int64_t>(v ? 1 : 0); }
inline SqlValue sqlValue(double v) { return v; }
inline SqlValue sqlValue(std::string v) { return v; }
inline SqlValue sqlValue(std::string_view v) { return std::string(v); }
inline SqlValue sqlValue(const char* v) { return std::string(v); }
template <class T>
SqlValue sqlValue(const std::optional<T>& v) {
  return v ? sqlValue(*v) : SqlValue(SqlNull{});
}

// A prepared statement; move-only, used by one thread at a time. Values are bound by
// 1-based position or by name (":name").
class SqliteStatement {
 public:
  enum class ColumnType { integer, real, text, blob, null };

  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Resets the statement and binds the values from position 1 on.
  SqliteStatement& bindAll(const std::vector<SqlValue>& values);
  void bind(int position, const SqlValue& value);
  void bind(std::string_view name, const SqlValue& value);
  void reset();

  // One step: true while a row is ready, false when done. Throws SqliteError.
  bool step();
  // Steps to the end; the rows the statement changed.
  int64_t execute();

  int columnCount() const;
  std::string_view columnName(int index) const;
  // -1 when the result has no column of that name.
  int columnIndex(std::string_view name) const;
  ColumnType columnType(int index) const;
  int64_t int64At(int index) const;
  double doubleAt(int index) const;
  std::string_view textAt(int index) const;

  // By name; a missing column and NULL both give nullopt. Values convert as SQLite
  // converts them (an integer asked for as text gives its digits).
  std::optional<std::string_view> text(std::string_view column) const;
  std::optional<int64_t> int64(std::string_view column) const;
  std::optional<double> real(std::string_view column) const;
  std::optional<ColumnType> type(std::string_view column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  [[noreturn]] void fail(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  mutable std::unordered_map<std::string, int, NameHash, std::equal_to<>> columns_;  // filled on first lookup
};

// One connection; not thread-safe by itself (a DatabaseQueue serialises its use).
class SqliteDatabase {
 public:
  enum class Mode { readWriteCreate, readOnly };

  // Throws SqliteError when the file cannot be opened.
  SqliteDatabase(const std::filesystem::path& path, Mode mode);
  // A private in-memory database.
  SqliteDatabase();
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one or more statements without results.
  void execute(std::string_view sql);
  // A statement prepared once per connection and reused; reset and ready to bind. Step
  // it to the end before the same text is asked for again (nested use resets it).
  SqliteStatement& cached(std::string_view sql);
  SqliteStatement prepare(std::string_view sql);

  // Rows changed by the last statement, and by the connection since it opened.
  int64_t changes() const;
  int64_t totalChanges() const;
  void setBusyTimeout(std::chrono::milliseconds timeout);
  // SQLite's limit on the number of values one statement may bind.
  int variableLimit() const;
  bool isInTransaction() const;
  // Copies this database's committed pages into `destination` in one step (SQLite's
  // online backup). Throws SqliteError.
  void backupTo(SqliteDatabase& destination);

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, SqliteStatement, std::less<>> cache_;
};

}  // namespace parlix::platform
