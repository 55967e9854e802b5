// How memory entities and episodes are stored as rows of `entities` and `episodes`,
// checked before they are written, and read back.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/MemoryEpisode.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// Inside a caller's transaction, apart from the validations (no database).
class EntityRows {
 public:
  // Throws PersonalContextStoreError::integrityCheckFailed("invalid memory entity") on
  // the first entity whose id is empty or has outer white space, whose display name is
  // blank, or whose session count is negative.
  static void validateEntities(const std::vector<MemoryEntity>& entities);
  // "invalid memory episode": an empty or padded id or entity id, a blank summary or one
  // over 200 characters, a blank generator.
  static void validateEpisodes(const std::vector<MemoryEpisode>& episodes);

  // "invalid entities row" / "invalid episodes row" for a missing id, entity id, kind
  // or scenario; a card that does not decode throws SharedError::decodingFailed
  // ("MemoryEntityCard: …"); bad lists read as empty, NULL numbers and dates as their
  // defaults, a negative session count as 0, a summary cut to 200 characters.
  static MemoryEntity decodeEntity(const SqliteStatement& row);
  static MemoryEpisode decodeEpisode(const SqliteStatement& row);
  static std::vector<SqlValue> entityArguments(const MemoryEntity& entity);
  static std::vector<SqlValue> episodeArguments(const MemoryEpisode& episode);

  // One statement per record, in order; the records whose statement changed a row.
  // Without overwrite an existing id is left alone. An entity update keeps created_at.
  static int64_t upsertEntities(StoreDb& db, const std::vector<MemoryEntity>& entities, bool overwrite);
  static int64_t upsertEpisodes(StoreDb& db, const std::vector<MemoryEpisode>& episodes, bool overwrite);

  static std::vector<MemoryEntity> fetchEntities(StoreDb& db, std::string_view sql,
                                                 const std::vector<SqlValue>& args = {});
  static std::vector<MemoryEpisode> fetchEpisodes(StoreDb& db, std::string_view sql,
                                                  const std::vector<SqlValue>& args = {});
  // Folded salient terms of every stored episode: taken before a change that removes
  // episodes, to reconcile the pending-term cache after it.
  static std::unordered_set<std::string> episodeKeySnapshot(StoreDb& db);
};

}  // namespace parlix
