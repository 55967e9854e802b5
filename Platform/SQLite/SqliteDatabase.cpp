// Connections, statements and rows over the SQLite C interface.
#include "Platform/SQLite/SqliteDatabase.h"

#include <sqlite3.h>

namespace parlix::platform {
namespace {

[[noreturn]] void throwFor(sqlite3* db, int rc) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int extended = db ? sqlite3_extended_errcode(db) : rc;
  throw SqliteError(rc & 0xFF, extended, message ? message : "SQLite error");
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throwFor(db, rc);
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept
    : db_(o.db_), stmt_(o.stmt_), columns_(std::move(o.columns_)) {
  o.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    columns_ = std::move(o.columns_);
    o.stmt_ = nullptr;
  }
  return *this;
}

void SqliteStatement::fail(int rc) const { throwFor(db_, rc); }

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteStatement& SqliteStatement::bindAll(const std::vector<SqlValue>& values) {
  reset();
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

void SqliteStatement::bind(int position, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<SqlNull>(value)) {
    rc = sqlite3_bind_null(stmt_, position);
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, position, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt_, position, *d);
  } else {
    const auto& s = std::get<std::string>(value);
    rc = sqlite3_bind_text64(stmt_, position, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) fail(rc);
}

void SqliteStatement::bind(std::string_view name, const SqlValue& value) {
  const std::string key(name);
  const int position = sqlite3_bind_parameter_index(stmt_, key.c_str());
  if (position == 0) throw SqliteError(SQLITE_RANGE, SQLITE_RANGE, "no parameter named " + key);
  bind(position, value);
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

int64_t SqliteStatement::execute() {
  while (step()) {
  }
  return sqlite3_changes64(db_);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string_view SqliteStatement::columnName(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

int SqliteStatement::columnIndex(std::string_view name) const {
  if (columns_.empty()) {
    for (int i = 0; i < columnCount(); ++i) columns_.emplace(std::string(columnName(i)), i);
  }
  const auto it = columns_.find(name);
  return it == columns_.end() ? -1 : it->second;
}

SqliteStatement::ColumnType SqliteStatement::columnType(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
  }
}

int64_t SqliteStatement::int64At(int index) const { return sqlite3_column_int64(stmt_, index); }
double SqliteStatement::doubleAt(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view SqliteStatement::textAt(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (!text) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string_view> SqliteStatement::text(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0 || columnType(i) == ColumnType::null) return std::nullopt;
  return textAt(i);
}

std::optional<int64_t> SqliteStatement::int64(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0 || columnType(i) == ColumnType::null) return std::nullopt;
  return int64At(i);
}

std::optional<double> SqliteStatement::real(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0 || columnType(i) == ColumnType::null) return std::nullopt;
  return doubleAt(i);
}

std::optional<SqliteStatement::ColumnType> SqliteStatement::type(std::string_view column) const {
  const int i = columnIndex(column);
  if (i < 0) return std::nullopt;
  return columnType(i);
}

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, Mode mode) {
  const int flags = (mode == Mode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(rc & 0xFF, rc, message);
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::SqliteDatabase() {
  const int rc = sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(rc & 0xFF, rc, sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
  cache_.clear();
  sqlite3_close_v2(db_);
}

void SqliteDatabase::execute(std::string_view sql) {
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(rc & 0xFF, sqlite3_extended_errcode(db_), message);
  }
}

SqliteStatement& SqliteDatabase::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) it = cache_.emplace(std::string(sql), SqliteStatement(db_, sql)).first;
  it->second.reset();
  return it->second;
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) { return SqliteStatement(db_, sql); }

int64_t SqliteDatabase::changes() const { return sqlite3_changes64(db_); }
int64_t SqliteDatabase::totalChanges() const { return sqlite3_total_changes64(db_); }

void SqliteDatabase::setBusyTimeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

int SqliteDatabase::variableLimit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }

bool SqliteDatabase::isInTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteDatabase::backupTo(SqliteDatabase& destination) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.db_, "main", db_, "main");
  if (!backup) throwFor(destination.db_, sqlite3_errcode(destination.db_));
  const int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throwFor(destination.db_, rc);
}

}  // namespace parlix::platform
