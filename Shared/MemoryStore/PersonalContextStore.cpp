// Opening the memory store, its meta values and write rules, and the upkeep of its file.
#include "Shared/MemoryStore/PersonalContextStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Platform/Paths/Paths.h"
#include "Shared/Foundation/AppRuntimeContext.h"
#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/EntryRows.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;

constexpr auto kWriterBusyTimeout = std::chrono::seconds(5);
constexpr auto kValidationBusyTimeout = std::chrono::milliseconds(200);
constexpr double kBackupMaxAge = 2'592'000;  // seconds (30 days)
constexpr int64_t kVacuumFreeBytes = 4'194'304;

fs::path defaultStoreLocation() { return platform::Paths::dataHome() / "memory" / "store.db"; }

fs::path normalized(const fs::path& path) {
  std::error_code ec;
  const auto resolved = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? path.lexically_normal() : resolved;
}

// Test processes may open stores anywhere but at the real store's path, unless the
// opt-in variable names exactly that path.
void checkProductionStoreAccess(const fs::path& requested) {
  if (!AppRuntimeContext::current().isHostedByXCTest()) return;
  const fs::path path = normalized(requested);
  if (path != normalized(defaultStoreLocation())) return;
  if (const char* optIn = std::getenv(std::string(PersonalContextStore::realStoreOptInEnvironmentKey).c_str())) {
    if (normalized(optIn) == path) return;
  }
  throw PersonalContextStoreError::productionStoreAccessDenied(requested.string());
}

// The file exists owner-only before SQLite touches it, so no moment passes in which it
// carries the process's default permissions.
void createPrivateFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // An existing file is narrowed too; a failure here leaves SQLite to report the file.
  (void)::chmod(path.c_str(), 0600);
}

std::unique_ptr<platform::SqliteDatabase> openWriter(const std::optional<fs::path>& url) {
  auto db = url ? std::make_unique<platform::SqliteDatabase>(*url, platform::SqliteDatabase::Mode::readWriteCreate)
                : std::make_unique<platform::SqliteDatabase>();
  db->execute("PRAGMA foreign_keys = ON");
  db->setBusyTimeout(kWriterBusyTimeout);
  return db;
}

Date modificationTime(const struct stat& st) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

fs::path PersonalContextStore::defaultStoreURL() {
  const fs::path url = defaultStoreLocation();
  checkProductionStoreAccess(url);
  platform::Paths::ensurePrivateDirectory(url.parent_path());
  return url;
}

PersonalContextStore::PersonalContextStore(std::optional<fs::path> url) : storeURL_(std::move(url)) {
  if (storeURL_) checkProductionStoreAccess(*storeURL_);
  try {
    if (storeURL_) createPrivateFile(*storeURL_);
    dbQueue_ = std::make_shared<platform::DatabaseQueue>(openWriter(storeURL_));
    if (storeURL_) {
      auto reader = std::make_unique<platform::SqliteDatabase>(*storeURL_, platform::SqliteDatabase::Mode::readOnly);
      reader->setBusyTimeout(kValidationBusyTimeout);
      sourceValidationQueue_ = std::make_shared<platform::DatabaseQueue>(std::move(reader));
    } else {
      sourceValidationQueue_ = dbQueue_;
    }
  } catch (const std::exception& e) {
    throw PersonalContextStoreError::databaseInitFailed(e.what());
  }
  try {
    dbQueue_->write([](StoreDb& db) { StoreSchema::createOrUpgrade(db); });
  } catch (const std::exception& e) {
    throw PersonalContextStoreError::schemaSetupFailed(e.what());
  }
  dbQueue_->write([](StoreDb& db) { StoreSchema::applyAdditiveMigrations(db); });
}

PersonalContextStore::~PersonalContextStore() = default;

std::optional<std::string> PersonalContextStore::metaValue(std::string_view key) {
  return dbQueue_->read([&](StoreDb& db) {
    StoreSchema::checkPlainMetaAccess(db, key, false);
    return StoreSql::readMeta(db, key);
  });
}

void PersonalContextStore::setMetaValue(std::optional<std::string> value, std::string_view key) {
  dbQueue_->write([&](StoreDb& db) {
    StoreSchema::checkPlainMetaAccess(db, key, true);
    const bool modelKey = key == kMemoryBackgroundModelMetaKeyTable.raw(MemoryBackgroundModelMetaKey::memoryModel) ||
                          key == kMemoryBackgroundModelMetaKeyTable.raw(MemoryBackgroundModelMetaKey::termVettingModel);
    const int64_t totalBefore = modelKey ? db.totalChanges() : 0;
    int64_t expected = 1;
    int64_t changed = 0;
    if (value) {
      changed = db.cached("INSERT INTO main.meta(key, value) VALUES(?, ?)\nON CONFLICT(key) DO UPDATE SET value = "
                          "excluded.value")
                    .bindAll({std::string(key), *value})
                    .execute();
    } else {
      expected = StoreSql::scalarInt(db, "SELECT COUNT(*) FROM main.meta WHERE key=?", {std::string(key)}).value_or(0);
      changed = db.cached("DELETE FROM main.meta WHERE key = ?").bindAll({std::string(key)}).execute();
    }
    if (!modelKey) return;
    // The model keys stay writable under the control plane, so their write must prove
    // it touched that one row and nothing a trigger could have changed beside it.
    if (changed != expected || db.totalChanges() - totalBefore != expected || StoreSql::readMeta(db, key) != value) {
      throw EntryControlError(EntryControlError::Case::corrupt);
    }
  });
}

std::optional<Date> PersonalContextStore::automaticLearningResetAt() {
  return read([](StoreDb& db) { return LocalTermControls::load(db).resetAt; });
}

std::string PersonalContextStore::captureAutomaticWriteToken() {
  const auto controls = read([](StoreDb& db) { return LocalTermControls::load(db); });
  if (controls.isErasing) throwAutomaticWriteCancelled();
  return AutomaticWriteScope::current().value_or(controls.writeToken);
}

void PersonalContextStore::refuseStaleAutomaticWrite(StoreDb& db, const std::optional<std::string>& token) {
  const auto controls = LocalTermControls::load(db);
  if (controls.isErasing || (token && *token != controls.writeToken)) throwAutomaticWriteCancelled();
}

void PersonalContextStore::markMemoryClearInProgress(bool erasing, Date now) {
  write(false, [&](StoreDb& db) {
    auto controls = LocalTermControls::load(db);
    controls.writeToken = Uuid::random().uuidString();
    controls.isErasing = erasing;
    if (!erasing) controls.resetAt = now;
    controls.save(db);
  });
}

bool PersonalContextStore::beginTermVetting() {
  std::lock_guard lock(vettingLock_);
  if (vettingRunning_) return false;
  vettingRunning_ = true;
  return true;
}

void PersonalContextStore::endTermVetting() {
  std::lock_guard lock(vettingLock_);
  vettingRunning_ = false;
}

std::vector<fs::path> PersonalContextStore::pruneMigrationBackups(Date now) {
  std::vector<fs::path> deleted;
  if (!storeURL_) return deleted;
  const std::string prefix = storeURL_->filename().string() + ".pre-";
  struct Backup {
    fs::path path;
    Date modified;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(storeURL_->parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!name.starts_with(prefix) || path.extension() != ".bak") continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    backups.push_back({path, modificationTime(st)});
  }
  std::stable_sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.modified > b.modified; });
  const Date oldest = now - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(kBackupMaxAge));
  for (std::size_t i = 0; i < backups.size(); ++i) {
    if (i <= 1 && backups[i].modified >= oldest) continue;
    std::error_code removeError;
    if (fs::remove(backups[i].path, removeError)) deleted.push_back(backups[i].path);
  }
  return deleted;
}

std::optional<PersonalContextStore::VacuumResult> PersonalContextStore::vacuumIfFragmented() {
  if (!storeURL_) return std::nullopt;
  return dbQueue_->withConnection([](StoreDb& db) -> std::optional<VacuumResult> {
    const int64_t pageSize = StoreSql::scalarInt(db, "PRAGMA page_size").value_or(0);
    const int64_t pageCount = StoreSql::scalarInt(db, "PRAGMA page_count").value_or(0);
    const int64_t freePages = StoreSql::scalarInt(db, "PRAGMA freelist_count").value_or(0);
    if (freePages * 4 < pageCount || freePages * pageSize < kVacuumFreeBytes) return std::nullopt;
    db.execute("VACUUM");
    const int64_t pagesAfter = StoreSql::scalarInt(db, "PRAGMA page_count").value_or(0);
    return VacuumResult{pageCount * pageSize, pagesAfter * pageSize};
  });
}

std::string PersonalContextStore::dedupeKey(const PersonalContextEntry& entry) { return EntryRows::dedupeKey(entry); }

void PersonalContextStore::validateEntities(const std::vector<MemoryEntity>& entities) {
  EntityRows::validateEntities(entities);
}

void PersonalContextStore::validateEpisodes(const std::vector<MemoryEpisode>& episodes) {
  EntityRows::validateEpisodes(episodes);
}

}  // namespace parlix
