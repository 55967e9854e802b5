// One-time changes of stored memory (each behind a marker row and a backup copy of the
// file), correction observations, and the application of activation feedback.
#include "Shared/MemoryStore/PersonalContextStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PendingTermCache.h"

namespace parlix {
namespace {

namespace fs = std::filesystem;

Date now() { return std::chrono::system_clock::now(); }

bool hasMarker(StoreDb& db, std::string_view key) { return StoreSql::readMeta(db, key).has_value(); }

void writeMarker(StoreDb& db, std::string_view key, std::string_view value) {
  db.cached("INSERT INTO meta(key, value) VALUES(?, ?)").bindAll({std::string(key), std::string(value)}).execute();
}

// The marker key with everything but letters, digits, ".", "_" and "-" made "_".
std::string backupLabel(std::string_view key) {
  std::string label(key);
  for (char& c : label) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-';
    if (!kept) c = '_';
  }
  return label;
}

}  // namespace

fs::path PersonalContextStore::backupMigration(std::string_view label) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path path = storeURL_->parent_path() / (storeURL_->filename().string() + ".pre-" + backupLabel(label) +
                                                    "-" + std::to_string(micros) + ".bak");
  try {
    platform::SqliteDatabase source(*storeURL_, platform::SqliteDatabase::Mode::readOnly);
    // Owner-only from the start: the copy holds the whole memory.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create backup");
    ::close(fd);
    platform::SqliteDatabase copy(path, platform::SqliteDatabase::Mode::readWriteCreate);
    if (::chmod(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "chmod backup");
    source.backupTo(copy);
    // Evidence excerpts quote the user's texts; the copy keeps none.
    if (StoreSql::readMeta(copy, PendingTermCache::metaKey)) {
      StoreSql::deleteMeta(copy, PendingTermCache::metaKey);
      copy.execute("VACUUM");
    }
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(path, ignored);
    throw PersonalContextStoreError::migrationBackupFailed(path.string(), e.what());
  }
  return path;
}

std::optional<EntryMergeOutcome> PersonalContextStore::dedupeLiveEntriesOnce(std::string_view metaKey,
                                                                             std::string_view metaValue) {
  return dbQueue_->write([&](StoreDb& db) -> std::optional<EntryMergeOutcome> {
    StoreSchema::checkPlainMetaAccess(db);
    if (hasMarker(db, metaKey)) return std::nullopt;
    if (storeURL_) backupMigration(metaKey);
    auto outcome = EntryMerge::dedupeLiveEntries(db);
    writeMarker(db, metaKey, metaValue);
    return outcome;
  });
}

PersonalContextStore::MigrationResult PersonalContextStore::applyOneTimeEntryMigration(
    std::string_view metaKey, std::string_view metaValue, const std::map<std::string, std::string>& additionalMetaValues,
    const std::function<EntryChanges(const std::vector<PersonalContextEntry>&)>& makeChanges) {
  return dbQueue_->write([&](StoreDb& db) {
    StoreSchema::checkPlainMetaAccess(db);
    if (hasMarker(db, metaKey)) return MigrationResult{};
    if (storeURL_) backupMigration(metaKey);
    const auto changes = makeChanges(EntryRows::fetch(db, "SELECT * FROM entries ORDER BY created_at ASC"));
    MigrationResult result;
    result.applied = true;
    result.replaced = EntryRows::upsert(db, changes.replacements);
    result.rewired = EntryMerge::rewireEdges(db, changes.edgeRedirects);
    result.deleted = EntryRows::deleteByIds(db, changes.deletionIds);
    EntryMerge::dedupeLiveEntries(db);
    for (const auto& [key, value] : additionalMetaValues) {
      db.cached("INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO NOTHING").bindAll({key, value}).execute();
    }
    writeMarker(db, metaKey, metaValue);
    return result;
  });
}

PersonalContextStore::MigrationResult PersonalContextStore::applyOneTimeEntityMigration(
    std::string_view metaKey, std::string_view metaValue,
    const std::function<EntityChanges(const std::vector<MemoryEntity>&)>& makeChanges) {
  return dbQueue_->write([&](StoreDb& db) {
    StoreSchema::checkPlainMetaAccess(db);
    if (hasMarker(db, metaKey)) return MigrationResult{};
    if (storeURL_) backupMigration(metaKey);
    const auto changes = makeChanges(EntityRows::fetchEntities(db, "SELECT * FROM entities ORDER BY created_at ASC"));
    EntityRows::validateEntities(changes.replacements);
    MigrationResult result;
    result.applied = true;
    result.replaced = EntityRows::upsertEntities(db, changes.replacements, true);
    for (const auto& [from, to] : changes.idRedirects) {
      if (from == to) continue;
      for (const auto* table : {"entries", "episodes"}) {
        result.rewired += db.prepare(std::string("UPDATE ") + table + " SET entity_id = ? WHERE entity_id = ?")
                              .bindAll({to, from})
                              .execute();
      }
    }
    if (!changes.deletionIds.empty()) {
      std::vector<SqlValue> ids(changes.deletionIds.begin(), changes.deletionIds.end());
      StoreSql::inChunks(db, ids, 1, [&](const std::vector<SqlValue>& chunk) {
        result.deleted += db.prepare("DELETE FROM entities WHERE id IN (" + StoreSql::placeholders(chunk.size()) + ")")
                              .bindAll(chunk)
                              .execute();
      });
    }
    writeMarker(db, metaKey, metaValue);
    return result;
  });
}

std::string PersonalContextStore::correctionObservationReceiptKey(const Uuid& sessionId) {
  return "correctionObservationReceiptV1:" + sessionId.uuidString();
}

PersonalContextStore::CorrectionObservationResult PersonalContextStore::applyCorrectionObservation(
    const Uuid& sourceSessionId, const std::string& completedAt,
    const std::function<std::vector<PersonalContextEntry>(const std::vector<PersonalContextEntry>&)>& makeReplacements) {
  const std::string key = correctionObservationReceiptKey(sourceSessionId);
  return write(false, [&](StoreDb& db) {
    if (hasMarker(db, key)) return CorrectionObservationResult{};
    const auto corrections = EntryRows::fetch(db, "SELECT * FROM entries WHERE kind = ? ORDER BY created_at ASC",
                                              {std::string(kEntryKindTable.raw(EntryKind::correction))});
    CorrectionObservationResult result;
    result.applied = true;
    result.written = EntryRows::upsert(db, makeReplacements(corrections));
    EntryMerge::dedupeLiveEntries(db);
    PendingTermCache::reconcile(db, now(), {});
    writeMarker(db, key, completedAt);
    return result;
  });
}

MemoryFeedbackAggregationResult PersonalContextStore::applyMemoryFeedback(const MemoryFeedbackEvent& event) {
  const bool automatic = event.channel != MemoryFeedbackChannel::memoryReview;
  return write(automatic, [&](StoreDb& db) {
    std::vector<PersonalContextEntry> entries;
    if (!event.attribution.entryIds.empty()) {
      std::vector<SqlValue> ids;
      for (const auto& id : event.attribution.entryIds) ids.emplace_back(id.uuidString());
      std::set<Uuid> seen;
      StoreSql::inChunks(db, ids, 1, [&](const std::vector<SqlValue>& chunk) {
        for (auto& entry : EntryRows::fetch(db,
                                            "SELECT * FROM entries WHERE id IN (" + StoreSql::placeholders(chunk.size()) +
                                                ") AND state IN ('active', 'candidate')",
                                            chunk)) {
          // An id listed in two runs of values is read twice; the aggregation wants it once.
          if (seen.insert(entry.id).second) entries.push_back(std::move(entry));
        }
      });
    }
    auto result = MemoryFeedbackAggregator::aggregate(entries, {event}, MemoryFeedbackAggregationRules::defaults());
    if (!result.entriesById.empty()) {
      std::vector<PersonalContextEntry> changed;
      for (const auto& [_, entry] : result.entriesById) changed.push_back(entry);
      std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      EntryRows::upsert(db, changed);
      EntryMerge::dedupeLiveEntries(db);
      PendingTermCache::reconcile(db, now(), {});
    }
    return result;
  });
}

}  // namespace parlix
