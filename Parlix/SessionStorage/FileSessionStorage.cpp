// Session storage: creation, opening with recovery and legacy import, and the record
// operations with their caches and staleness rules.
#include "Parlix/SessionStorage/FileSessionStorage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Parlix/SessionStorage/AudioPath.h"
#include "Parlix/SessionStorage/DatabaseRecovery.h"
#include "Parlix/SessionStorage/LegacyRecordsFile.h"
#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/Foundation/CodableHelpers.h"

namespace parlix {
namespace fs = std::filesystem;
using platform::DatabaseQueue;
using platform::SqliteDatabase;
using platform::SqliteError;
using platform::sqlValue;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS session_records (\n"
    "  id TEXT PRIMARY KEY NOT NULL,\n"
    "  start_time REAL NOT NULL,\n"
    "  injection_status TEXT NOT NULL,\n"
    "  needs_recovery INTEGER NOT NULL,\n"
    "  is_successful INTEGER NOT NULL,\n"
    "  confidence REAL,\n"
    "  characters INTEGER NOT NULL,\n"
    "  duration REAL,\n"
    "  audio_file_path TEXT,\n"
    "  pending_meeting_minutes INTEGER NOT NULL,\n"
    "  edited_observation INTEGER NOT NULL,\n"
    "  record_json TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS session_records_start_time ON session_records(start_time);\n"
    "CREATE TABLE IF NOT EXISTS storage_meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);\n";

constexpr const char* kInsertColumns =
    " INTO session_records (id, start_time, injection_status, needs_recovery, is_successful, confidence, "
    "characters, duration, audio_file_path, pending_meeting_minutes, edited_observation, record_json)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const std::string kReplaceStatement = std::string("INSERT OR REPLACE") + kInsertColumns;
const std::string kIgnoreStatement = std::string("INSERT OR IGNORE") + kInsertColumns;

constexpr const char* kImportMarkerKey = "legacy_records_json_import";
constexpr const char* kImportFingerprintKey = "legacy_records_json_fingerprint";

bool isDamagedDatabase(const SqliteError& e) { return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT; }

fs::path resolvedPath(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

std::vector<platform::SqlValue> insertArguments(const RecordColumns& columns, const std::string& json) {
  auto arguments = columns.statementArguments();
  arguments.push_back(sqlValue(json));
  return arguments;
}

// The whole file through a read-only mapping: a large legacy file costs no copy.
class MappedFile {
 public:
  explicit MappedFile(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw std::system_error(EINVAL, std::generic_category(), "not a regular file: " + path.string());
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (data_ == MAP_FAILED) {
        ::close(fd_);
        throw std::system_error(errno, std::generic_category(), "cannot map " + path.string());
      }
    }
  }
  ~MappedFile() {
    if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
    ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return data_ ? std::string_view(static_cast<const char*>(data_), size_) : ""; }

 private:
  int fd_ = -1;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// ---- creation ----

FileSessionStorage::FileSessionStorage(asio::any_io_executor executor, std::optional<fs::path> storageDirectory,
                                       int64_t defaultExpirationDays)
    : queue_(std::move(executor), "com.tovan.parlix.session-storage"),
      dir_(storageDirectory ? std::move(*storageDirectory) : defaultStorageDirectory()),
      defaultExpirationDays_(defaultExpirationDays) {
  if (!isAllowedStorageDirectory(dir_)) {
    AppLogger::storage().fault("FileSessionStorage refused the real session folder under a test host: " + dir_.string());
    std::abort();
  }
  try {
    platform::Paths::ensurePrivateDirectory(dir_);
  } catch (const std::exception&) {
    // Reported by the first operation, which cannot open the database then.
  }
  AppLogger::storage().info("FileSessionStorage initialized: " + dir_.string());
}

fs::path FileSessionStorage::defaultStorageDirectory() { return platform::Paths::dataHome() / "sessions"; }

fs::path FileSessionStorage::sharedStorageDirectory() {
  if (AppRuntimeContext::current().isHostedByXCTest()) return AppRuntimeContext::testScratchDirectory() / "shared-sessions";
  return defaultStorageDirectory();
}

bool FileSessionStorage::isAllowedStorageDirectory(const fs::path& directory) {
  const auto context = AppRuntimeContext::current();
  if (!context.isHostedByXCTest()) return true;
  const fs::path folder = resolvedPath(directory);
  const fs::path real = resolvedPath(defaultStorageDirectory());
  if (folder != real) return true;
  const auto it = context.environment.find("PARLIX_P2_REAL_DREAM_RECORDS");
  if (it == context.environment.end()) return false;
  const fs::path allowed = resolvedPath(it->second);
  return allowed == resolvedPath(real / kDatabaseFileName) || allowed == resolvedPath(real / kLegacyFileName);
}

void FileSessionStorage::setNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(noticeMutex_);
  noticeHandler_ = std::move(handler);
}

// ---- opening ----

std::unique_ptr<DatabaseQueue> FileSessionStorage::openDatabase() {
  platform::Paths::ensurePrivateDirectory(dir_);
  const fs::path file = dir_ / kDatabaseFileName;
  // SQLite creates its file 0644 and its -wal and -shm companions with the database's
  // own mode: an empty file made here first (a valid new database) makes all three 0600.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  auto db = std::make_unique<SqliteDatabase>(file, SqliteDatabase::Mode::readWriteCreate);
  db->setBusyTimeout(std::chrono::milliseconds(2000));
  db->execute("PRAGMA journal_mode=WAL");
  auto queue = std::make_unique<DatabaseQueue>(std::move(db));
  queue->write([](SqliteDatabase& d) { d.execute(kSchema); });
  return queue;
}

std::string FileSessionStorage::moveUnreadableDatabaseAside(const SqliteError& cause) {
  const std::string name = std::string(kDatabaseFileName) + ".corrupt-" + storageStamp(std::chrono::system_clock::now());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = dir_ / (std::string(kDatabaseFileName) + suffix);
    if (!fs::exists(fs::symlink_status(from))) continue;
    fs::rename(from, dir_ / (name + suffix));
  }
  AppLogger::storage().error(fmt::format("Session database unreadable, moved aside as {}: {}", name, cause.what()));
  return name;
}

void FileSessionStorage::recoverInto(DatabaseQueue& db, const std::string& backupName) {
  const auto result = db.withConnection(
      [&](SqliteDatabase& d) { return DatabaseRecovery::recoverRows(dir_ / backupName, d); });
  AppLogger::storage().notice(fmt::format("Recovered {} session record(s) from {} ({} unreadable); the file is kept",
                                          result.recovered, backupName, result.unreadable));
  NoticeHandler handler;
  {
    std::lock_guard lock(noticeMutex_);
    handler = noticeHandler_;
  }
  if (handler) handler(Notice{backupName, result.recovered, result.unreadable});
}

DatabaseQueue& FileSessionStorage::openDatabaseIfNeeded() {
  if (database_) return *database_;
  removeStaleTemporaryFiles();
  std::unique_ptr<DatabaseQueue> db;
  try {
    db = openDatabase();
  } catch (const SqliteError& e) {
    if (!isDamagedDatabase(e)) throw;
    const std::string backup = moveUnreadableDatabaseAside(e);
    db = openDatabase();
    recoverInto(*db, backup);
  }
  importLegacyRecordsIfNeeded(*db);
  database_ = std::move(db);
  recoverInflightSnapshots();
  markUnfinishedSessionsInterrupted(*database_);
  return *database_;
}

template <class F>
auto FileSessionStorage::withDatabase(F&& body) -> decltype(body(std::declval<DatabaseQueue&>())) {
  try {
    return body(openDatabaseIfNeeded());
  } catch (const SqliteError& e) {
    if (!isDamagedDatabase(e) || !database_) throw;
    // Damage found after a clean open (a page that went bad): close, move aside, keep
    // what is readable, and do the operation once more on the fresh database.
    database_.reset();
    const std::string backup = moveUnreadableDatabaseAside(e);
    auto db = openDatabase();
    recoverInto(*db, backup);
    database_ = std::move(db);
    hotRecords_.clear();
    preciseDates_.clear();
    return body(*database_);
  }
}

// ---- legacy import ----

void FileSessionStorage::importLegacyRecordsIfNeeded(DatabaseQueue& db) {
  const fs::path file = dir_ / kLegacyFileName;
  if (!fs::exists(fs::symlink_status(file))) return;
  try {
    const std::string before = LegacyRecordsFile::fingerprint(file);
    const bool imported =
        db.write([&](SqliteDatabase& d) { return importLegacyRecords(file, before, d); });
    if (imported) {
      db.withConnection([](SqliteDatabase& d) {
        sqlite3_wal_checkpoint_v2(d.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      });
    }
    if (LegacyRecordsFile::fingerprint(file) != before) {
      AppLogger::storage().warning("Legacy records.json changed during import, keeping it for next open");
      return;
    }
    const std::string backup =
        std::string(kLegacyFileName) + ".migrated-" + storageStamp(std::chrono::system_clock::now());
    fs::rename(file, dir_ / backup);
    AppLogger::storage().info("Legacy records.json kept as " + backup);
  } catch (const std::exception& e) {
    AppLogger::storage().error(std::string("Legacy records.json import not finished, keeping it for retry: ") + e.what());
  }
}

bool FileSessionStorage::importLegacyRecords(const fs::path& file, const std::string& fingerprint, SqliteDatabase& db) {
  auto& selectMeta = db.cached("SELECT value FROM storage_meta WHERE key = ?");
  selectMeta.bindAll({sqlValue(kImportMarkerKey)});
  const bool hasMarker = selectMeta.step();
  selectMeta.reset();
  if (hasMarker) {
    selectMeta.bindAll({sqlValue(kImportFingerprintKey)});
    const bool same = selectMeta.step() && selectMeta.textAt(0) == fingerprint;
    selectMeta.reset();
    if (same) return false;
  }

  const MappedFile mapped(file);
  const std::string text = LegacyRecordsFile::normalizedToUTF8(mapped.bytes());
  int64_t imported = 0;
  int64_t skipped = 0;
  auto& insert = db.cached(kIgnoreStatement);
  for (const auto& [begin, end] : LegacyRecordsFile::splitSessionRecordsArray(text)) {
    std::optional<SessionRecord> record;
    try {
      record = nlohmann::json::parse(std::string_view(text).substr(begin, end - begin)).get<SessionRecord>();
    } catch (const std::exception&) {
      ++skipped;
      continue;
    }
    insert.bindAll(insertArguments(RecordColumns::of(*record), encodeRecordJSON(*record).json));
    if (insert.execute() > 0) {
      ++imported;
    } else {
      ++skipped;
    }
  }
  if (hasMarker) {
    AppLogger::storage().warning(fmt::format(
        "Legacy records.json rewritten after import (older app version ran): supplemented={}, skipped={} (already in "
        "database or undecodable)",
        imported, skipped));
  } else {
    db.cached("INSERT INTO storage_meta (key, value) VALUES (?, ?)")
        .bindAll({sqlValue(kImportMarkerKey),
                  sqlValue(fmt::format("imported={} skipped={} at={}", imported, skipped,
                                       CodableHelpers::iso8601(std::chrono::system_clock::now())))})
        .execute();
    AppLogger::storage().info(fmt::format("Imported legacy session records: imported={}, skipped={}", imported, skipped));
  }
  db.cached("INSERT OR REPLACE INTO storage_meta (key, value) VALUES (?, ?)")
      .bindAll({sqlValue(kImportFingerprintKey), sqlValue(fingerprint)})
      .execute();
  return true;
}

// ---- records ----
// Reads are single statements, each its own implicit read transaction, so they take
// the connection without an explicit BEGIN and COMMIT.

std::optional<SessionRecord> FileSessionStorage::loadRecord(const Uuid& id, bool full) {
  if (const auto live = liveRecords_.find(id); live != liveRecords_.end()) {
    return full ? live->second : live->second.listProjection();
  }
  if (!full) {
    if (const auto hot = hotRecords_.find(id); hot != hotRecords_.end()) return hot->second;
  }
  const auto json = withDatabase([&](DatabaseQueue& db) {
    return db.withConnection([&](SqliteDatabase& d) -> std::optional<std::string> {
      auto& select = d.cached("SELECT record_json FROM session_records WHERE id = ?");
      select.bindAll({sqlValue(id.uuidString())});
      if (!select.step()) return std::nullopt;
      std::string text(select.textAt(0));
      select.reset();
      return text;
    });
  });
  if (!json) return std::nullopt;
  const auto precise = preciseDates_.find(id);
  SessionRecord record = decodeRecordJSON(*json, precise == preciseDates_.end() ? nullptr : &precise->second);
  if (full) return record;
  SessionRecord projection = record.listProjection();
  cacheHotRecord(projection);
  return projection;
}

void FileSessionStorage::cacheHotRecord(const SessionRecord& projection) {
  hotRecords_.insert_or_assign(projection.id(), projection);
  if (hotRecords_.size() <= kHotRecordLimit) return;
  auto oldest = hotRecords_.begin();
  for (auto it = hotRecords_.begin(); it != hotRecords_.end(); ++it) {
    if (it->second.startTime() < oldest->second.startTime()) oldest = it;
  }
  hotRecords_.erase(oldest);
}

FileSessionStorage::StoredForWrite FileSessionStorage::loadStoredForWrite(const Uuid& id) {
  try {
    auto record = loadRecord(id, false);
    return {record.has_value(), std::move(record)};
  } catch (const SqliteError&) {
    throw;
  } catch (const std::exception& e) {
    // A stored record that no longer decodes is replaced by the next readable write.
    AppLogger::storage().warning(
        fmt::format("Stored session record unreadable, a new write replaces it: id={}, error={}", id.uuidString(), e.what()));
    return {true, std::nullopt};
  }
}

void FileSessionStorage::persistCanonical(const SessionRecord& record) {
  EncodedRecord encoded = encodeRecordJSON(record);
  const auto arguments = insertArguments(RecordColumns::of(record), encoded.json);
  withDatabase([&](DatabaseQueue& db) {
    db.write([&](SqliteDatabase& d) { d.cached(kReplaceStatement).bindAll(arguments).execute(); });
  });
  preciseDates_[record.id()] = std::move(encoded.dates);
  liveRecords_.erase(record.id());
  cacheHotRecord(record.listProjection());
}

void FileSessionStorage::deleteRows(const std::vector<Uuid>& ids) {
  withDatabase([&](DatabaseQueue& db) {
    db.write([&](SqliteDatabase& d) {
      auto& remove = d.cached("DELETE FROM session_records WHERE id = ?");
      for (const auto& id : ids) remove.bindAll({sqlValue(id.uuidString())}).execute();
    });
  });
}

void FileSessionStorage::evictCaches(const std::vector<Uuid>& ids) {
  for (const auto& id : ids) {
    liveRecords_.erase(id);
    hotRecords_.erase(id);
    preciseDates_.erase(id);
  }
}

std::vector<RecordColumns> FileSessionStorage::allRecordColumns() {
  auto columns = withDatabase([&](DatabaseQueue& db) {
    return db.withConnection([&](SqliteDatabase& d) {
      std::vector<RecordColumns> out;
      auto select = d.prepare(std::string("SELECT ") + RecordColumns::kColumnList + " FROM session_records");
      while (select.step()) {
        auto row = RecordColumns::fromRow(select);
        if (row && !liveRecords_.count(row->id)) out.push_back(std::move(*row));
      }
      return out;
    });
  });
  for (const auto& [id, live] : liveRecords_) columns.push_back(RecordColumns::of(live));
  return columns;
}

std::vector<Uuid> FileSessionStorage::orderedRecordIDs(const SessionRecordQuery& query) {
  std::vector<std::string> conditions;
  std::vector<platform::SqlValue> arguments;
  const auto epoch = [](Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); };
  if (query.injectionStatus()) {
    conditions.push_back("injection_status = ?");
    arguments.push_back(sqlValue(kInjectionStatusTable.raw(*query.injectionStatus())));
  }
  if (query.startDate()) {
    conditions.push_back("start_time >= ?");
    arguments.push_back(sqlValue(epoch(*query.startDate())));
  }
  if (query.endDate()) {
    conditions.push_back("start_time <= ?");
    arguments.push_back(sqlValue(epoch(*query.endDate())));
  }
  if (query.needsRecoveryOnly()) conditions.push_back("needs_recovery = 1");
  if (query.pendingMeetingMinutesOnly()) conditions.push_back("pending_meeting_minutes = 1");
  if (query.editedObservationOnly()) conditions.push_back("edited_observation = 1");
  std::string sql = "SELECT id, start_time FROM session_records";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY start_time DESC";
  const bool limited = query.limit() && *query.limit() >= 1;
  if (limited && liveRecords_.empty()) sql += " LIMIT " + std::to_string(*query.limit());

  auto pairs = withDatabase([&](DatabaseQueue& db) {
    return db.withConnection([&](SqliteDatabase& d) {
      std::vector<std::pair<Uuid, double>> out;
      auto& select = d.cached(sql);
      select.bindAll(arguments);
      while (select.step()) {
        const auto id = Uuid::parse(select.textAt(0));
        if (id && !liveRecords_.count(*id)) out.emplace_back(*id, select.doubleAt(1));
      }
      return out;
    });
  });
  if (liveRecords_.empty()) {
    // The database already ordered and limited them.
    std::vector<Uuid> ids;
    ids.reserve(pairs.size());
    for (const auto& [id, start] : pairs) ids.push_back(id);
    return ids;
  }
  for (const auto& [id, live] : liveRecords_) {
    const auto c = RecordColumns::of(live);
    if (query.injectionStatus() && c.injectionStatus != kInjectionStatusTable.raw(*query.injectionStatus())) continue;
    if (query.startDate() && c.startTime < epoch(*query.startDate())) continue;
    if (query.endDate() && c.startTime > epoch(*query.endDate())) continue;
    if (query.needsRecoveryOnly() && !c.needsRecovery) continue;
    if (query.pendingMeetingMinutesOnly() && !c.pendingMeetingMinutes) continue;
    if (query.editedObservationOnly() && !c.editedObservation) continue;
    pairs.emplace_back(id, c.startTime);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (limited && pairs.size() > static_cast<std::size_t>(*query.limit())) pairs.resize(static_cast<std::size_t>(*query.limit()));
  std::vector<Uuid> ids;
  ids.reserve(pairs.size());
  for (const auto& [id, start] : pairs) ids.push_back(id);
  return ids;
}

awaitable<void> FileSessionStorage::save(SessionRecord record) { return onQueue(queue_, doSave(std::move(record))); }

awaitable<void> FileSessionStorage::doSave(SessionRecord record) {
  const auto existing = loadStoredForWrite(record.id()).record;
  if (existing && !shouldReplaceStoredRecord(*existing, record)) {
    AppLogger::storage().debug("Stale session save ignored: " + record.id().uuidString());
    co_return;
  }
  const auto kept = readInflightSnapshot(record.id());
  try {
    removeInflightSnapshot(record.id());
    persistCanonical(record);
  } catch (...) {
    restoreInflightSnapshot(kept, record.id());
    throw;
  }
  AppLogger::storage().debug("Session record saved: " + record.id().uuidString());
}

awaitable<std::optional<SessionRecord>> FileSessionStorage::get(Uuid id) { return onQueue(queue_, doGet(id)); }

awaitable<std::optional<SessionRecord>> FileSessionStorage::doGet(Uuid id) { co_return loadRecord(id, true); }

awaitable<std::vector<SessionRecord>> FileSessionStorage::query(SessionRecordQuery query) {
  return onQueue(queue_, doQuery(std::move(query)));
}

awaitable<std::vector<SessionRecord>> FileSessionStorage::doQuery(SessionRecordQuery query) {
  const auto ids = orderedRecordIDs(query);
  std::vector<SessionRecord> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    // A cached projection goes straight into the list: the history list's common case.
    if (query.listProjection && !liveRecords_.count(id)) {
      if (const auto hot = hotRecords_.find(id); hot != hotRecords_.end()) {
        out.push_back(hot->second);
        continue;
      }
    }
    try {
      if (auto record = loadRecord(id, !query.listProjection)) out.push_back(std::move(*record));
    } catch (const SqliteError&) {
      throw;
    } catch (const std::exception& e) {
      // One record that no longer decodes must not empty every list: it is left out (and
      // kept in the database).
      if (AppLogger::sample("storage.query.undecodable", 50)) {
        AppLogger::storage().warning(
            fmt::format("Skipped undecodable session record: id={}, error={}", id.uuidString(), e.what()));
      }
    }
  }
  co_return out;
}

void FileSessionStorage::doUpdate(const SessionRecord& record) {
  const auto stored = loadStoredForWrite(record.id());
  if (!stored.exists) throw SessionStorageError::recordNotFound(record.id());
  if (stored.record && !shouldReplaceStoredRecord(*stored.record, record)) {
    AppLogger::storage().debug("Out-of-order canonical session update ignored: " + record.id().uuidString());
    return;
  }
  persistCanonical(record);
  discardInflightSnapshot(record.id());
  AppLogger::storage().debug("Session record updated: " + record.id().uuidString());
}

awaitable<void> FileSessionStorage::update(SessionRecord record) {
  return onQueue(queue_, doUpdateAsync(std::move(record)));
}

awaitable<void> FileSessionStorage::doUpdateAsync(SessionRecord record) {
  doUpdate(record);
  co_return;
}

awaitable<void> FileSessionStorage::deleteRecord(Uuid id) { return onQueue(queue_, doDelete(id)); }

awaitable<void> FileSessionStorage::doDelete(Uuid id) {
  const auto rowPath = withDatabase([&](DatabaseQueue& db) {
    return db.withConnection([&](SqliteDatabase& d) -> std::pair<bool, std::optional<std::string>> {
      auto& select = d.cached("SELECT audio_file_path FROM session_records WHERE id = ?");
      select.bindAll({sqlValue(id.uuidString())});
      if (!select.step()) return {false, std::nullopt};
      std::optional<std::string> path;
      if (select.columnType(0) != platform::SqliteStatement::ColumnType::null) path = std::string(select.textAt(0));
      select.reset();
      return {true, path};
    });
  });
  const auto live = liveRecords_.find(id);
  if (!rowPath.first && live == liveRecords_.end()) throw SessionStorageError::recordNotFound(id);
  const std::optional<std::string> audioPath = live != liveRecords_.end() ? live->second.audioFilePath() : rowPath.second;
  const auto kept = readInflightSnapshot(id);
  try {
    removeInflightSnapshot(id);
    deleteRows({id});
  } catch (...) {
    restoreInflightSnapshot(kept, id);
    throw;
  }
  evictCaches({id});
  if (audioPath) {
    try {
      deleteAudioFile(*audioPath);
    } catch (const std::exception&) {
      // The sweep removes an audio file no record refers to once it is old enough.
    }
  }
  AppLogger::storage().debug("Session record deleted: " + id.uuidString());
  co_return;
}

awaitable<int64_t> FileSessionStorage::deleteExpired(Date before) { return onQueue(queue_, doDeleteExpired(before)); }

awaitable<int64_t> FileSessionStorage::doDeleteExpired(Date before) {
  const double cutoff = std::chrono::duration<double>(before.time_since_epoch()).count();
  std::vector<RecordColumns> expired;
  for (auto& columns : allRecordColumns()) {
    if (columns.startTime < cutoff) expired.push_back(std::move(columns));
  }
  const auto housekeeping = [&] {
    sweepOrphanedAudio(before);
    removeExpiredBackups(before, false);
  };
  if (expired.empty()) {
    AppLogger::storage().info("Deleted 0 expired records");
    housekeeping();
    co_return 0;
  }
  std::vector<Uuid> ids;
  std::vector<std::pair<Uuid, std::optional<std::string>>> kept;
  try {
    for (const auto& c : expired) {
      ids.push_back(c.id);
      kept.emplace_back(c.id, readInflightSnapshot(c.id));
    }
  } catch (...) {
    housekeeping();
    throw;
  }
  try {
    for (const auto& id : ids) removeInflightSnapshot(id);
    deleteRows(ids);
  } catch (...) {
    for (const auto& [id, bytes] : kept) {
      try {
        restoreInflightSnapshot(bytes, id);
      } catch (const std::exception&) {
        // The first error is the one reported; a snapshot that cannot be put back stays lost.
      }
    }
    housekeeping();
    throw;
  }
  evictCaches(ids);
  for (const auto& c : expired) {
    if (!c.audioFilePath) continue;
    try {
      deleteAudioFile(*c.audioFilePath);
    } catch (const std::exception&) {
      // Left for the orphan sweep.
    }
  }
  AppLogger::storage().info(fmt::format("Deleted {} expired records", ids.size()));
  housekeeping();
  co_return static_cast<int64_t>(ids.size());
}

awaitable<SessionStatistics> FileSessionStorage::getStatistics() { return onQueue(queue_, doGetStatistics()); }

awaitable<SessionStatistics> FileSessionStorage::doGetStatistics() {
  const auto columns = allRecordColumns();
  SessionStatistics s;
  s.totalSessions = static_cast<int64_t>(columns.size());
  double confidenceSum = 0;
  int64_t confidenceCount = 0;
  double durationSum = 0;
  int64_t durationCount = 0;
  std::optional<double> earliest;
  std::optional<double> latest;
  for (const auto& c : columns) {
    if (c.isSuccessful) ++s.successfulSessions;
    if (c.injectionStatus == "failed") ++s.failedSessions;
    if (c.confidence) {
      confidenceSum += *c.confidence;
      ++confidenceCount;
    }
    s.totalCharacters += c.characters;
    if (c.duration) {
      durationSum += *c.duration;
      ++durationCount;
    }
    earliest = earliest ? std::min(*earliest, c.startTime) : c.startTime;
    latest = latest ? std::max(*latest, c.startTime) : c.startTime;
  }
  if (confidenceCount > 0) s.averageConfidence = confidenceSum / static_cast<double>(confidenceCount);
  if (durationCount > 0) s.averageDuration = durationSum / static_cast<double>(durationCount);
  if (earliest) {
    const auto toDate = [](double seconds) {
      return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
    };
    s.dateRange = DateInterval{toDate(*earliest), toDate(*latest)};
  }
  co_return s;
}

awaitable<void> FileSessionStorage::clear() { return onQueue(queue_, doClear()); }

awaitable<void> FileSessionStorage::doClear() {
  withDatabase([&](DatabaseQueue& db) { db.write([](SqliteDatabase& d) { d.execute("DELETE FROM session_records"); }); });
  hotRecords_.clear();
  liveRecords_.clear();
  preciseDates_.clear();
  std::error_code ec;
  fs::remove(dir_ / kLegacyFileName, ec);
  removeExpiredBackups(Date::max(), true);
  fs::remove_all(dir_ / AudioPath::kFolder, ec);
  fs::remove_all(dir_ / kInflightFolder, ec);
  AppLogger::storage().warning("All session records cleared");
  co_return;
}

awaitable<std::optional<std::string>> FileSessionStorage::sessionChangeToken() {
  return onQueue(queue_, doSessionChangeToken());
}

awaitable<std::optional<std::string>> FileSessionStorage::doSessionChangeToken() {
  std::optional<std::string> head;
  try {
    head = withDatabase([&](DatabaseQueue& db) {
      return db.withConnection([](SqliteDatabase& d) -> std::optional<std::string> {
        auto version = d.prepare("PRAGMA data_version");
        if (!version.step()) return std::nullopt;
        return std::to_string(d.totalChanges()) + ":" + std::to_string(version.int64At(0));
      });
    });
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!head) co_return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& [id, live] : liveRecords_) {
    const auto& metadata = live.metadata();
    std::string stamp;
    if (metadata) {
      const auto it = metadata->find(std::string(kLiveSnapshotUpdatedAtKey));
      if (it != metadata->end()) stamp = it->second;
    }
    entries.push_back(id.uuidString() + ":" + std::to_string(storageRevision(live).value_or(0)) + ":" + stamp);
  }
  std::sort(entries.begin(), entries.end());
  std::string token = *head;
  for (const auto& entry : entries) token += "|" + entry;
  co_return token;
}

}  // namespace parlix
