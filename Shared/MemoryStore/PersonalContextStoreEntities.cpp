// Entities and episodes of the memory store.
#include "Shared/MemoryStore/PersonalContextStore.h"

#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/PendingTermCache.h"

namespace parlix {
namespace {

Date now() { return std::chrono::system_clock::now(); }

// Runs a change that may remove episodes, then drops the evidence only those episodes kept alive.
template <class F>
int64_t reconcilingEpisodes(StoreDb& db, F&& change) {
  const auto snapshot = EntityRows::episodeKeySnapshot(db);
  const int64_t count = change();
  PendingTermCache::reconcile(db, now(), snapshot);
  return count;
}

}  // namespace

int64_t PersonalContextStore::upsertEntities(const std::vector<MemoryEntity>& entities, bool overwrite,
                                             bool automatic) {
  if (entities.empty()) return 0;
  EntityRows::validateEntities(entities);
  return write(automatic, [&](StoreDb& db) { return EntityRows::upsertEntities(db, entities, overwrite); });
}

std::vector<MemoryEntity> PersonalContextStore::fetchAllEntities() {
  return read([](StoreDb& db) { return EntityRows::fetchEntities(db, "SELECT * FROM entities ORDER BY created_at ASC, id ASC"); });
}

std::optional<MemoryEntity> PersonalContextStore::fetchEntity(const std::string& id) {
  return read([&](StoreDb& db) -> std::optional<MemoryEntity> {
    auto found = EntityRows::fetchEntities(db, "SELECT * FROM entities WHERE id = ?", {id});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
  });
}

int64_t PersonalContextStore::deleteEntities(const std::set<std::string>& ids) {
  if (ids.empty()) return 0;
  return write(false, [&](StoreDb& db) {
    return reconcilingEpisodes(db, [&] {
      std::vector<SqlValue> values(ids.begin(), ids.end());
      int64_t deleted = 0;
      StoreSql::inChunks(db, values, 1, [&](const std::vector<SqlValue>& chunk) {
        deleted += db.prepare("DELETE FROM entities WHERE id IN (" + StoreSql::placeholders(chunk.size()) + ")")
                       .bindAll(chunk)
                       .execute();
      });
      return deleted;
    });
  });
}

int64_t PersonalContextStore::deleteEntities(Date lastSeenBefore, bool automatic) {
  return write(automatic, [&](StoreDb& db) {
    return reconcilingEpisodes(db, [&] {
      return db.prepare("DELETE FROM entities WHERE last_seen_at IS NOT NULL AND last_seen_at < ?")
          .bindAll({secondsSince1970(lastSeenBefore)})
          .execute();
    });
  });
}

int64_t PersonalContextStore::deleteAllEntities() {
  return write(false, [](StoreDb& db) {
    return reconcilingEpisodes(db, [&] { return db.prepare("DELETE FROM entities").execute(); });
  });
}

int64_t PersonalContextStore::entityCount() {
  return read([](StoreDb& db) { return StoreSql::scalarInt(db, "SELECT COUNT(*) FROM entities").value_or(0); });
}

int64_t PersonalContextStore::upsertEpisodes(const std::vector<MemoryEpisode>& episodes, bool overwrite,
                                             bool automatic) {
  if (episodes.empty()) return 0;
  EntityRows::validateEpisodes(episodes);
  return write(automatic, [&](StoreDb& db) {
    return reconcilingEpisodes(db, [&] { return EntityRows::upsertEpisodes(db, episodes, overwrite); });
  });
}

std::vector<MemoryEpisode> PersonalContextStore::fetchAllEpisodes() {
  return read([](StoreDb& db) { return EntityRows::fetchEpisodes(db, "SELECT * FROM episodes ORDER BY created_at ASC, id ASC"); });
}

std::vector<MemoryEpisode> PersonalContextStore::fetchEpisodes(const std::string& entityId,
                                                               std::optional<int64_t> limit) {
  return read([&](StoreDb& db) {
    std::string sql = "SELECT * FROM episodes\nWHERE entity_id = ?\nORDER BY created_at DESC, id DESC\n";
    std::vector<SqlValue> args{entityId};
    if (limit) {
      sql += "LIMIT ?";
      args.emplace_back(std::max<int64_t>(0, *limit));
    }
    return EntityRows::fetchEpisodes(db, sql, args);
  });
}

int64_t PersonalContextStore::pruneEpisodes(int64_t keep, bool automatic) {
  if (keep < 1) return 0;
  return write(automatic, [&](StoreDb& db) {
    return reconcilingEpisodes(db, [&] {
      return db
          .prepare(
              "DELETE FROM episodes\nWHERE id IN (\n    SELECT id FROM (\n        SELECT id, ROW_NUMBER() OVER (\n"
              "            PARTITION BY entity_id\n            ORDER BY created_at DESC, id DESC\n"
              "        ) AS position\n        FROM episodes\n    )\n    WHERE position > ?\n)")
          .bindAll({keep})
          .execute();
    });
  });
}

int64_t PersonalContextStore::deleteAllEpisodes() {
  return write(false, [](StoreDb& db) {
    return reconcilingEpisodes(db, [&] { return db.prepare("DELETE FROM episodes").execute(); });
  });
}

int64_t PersonalContextStore::episodeCount() {
  return read([](StoreDb& db) { return StoreSql::scalarInt(db, "SELECT COUNT(*) FROM episodes").value_or(0); });
}

}  // namespace parlix
