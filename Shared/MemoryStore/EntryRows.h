// How one memory entry is stored as one row of `entries` and read back: the columns,
// the decoder with its checks and repairs, the two write statements, and the key by
// which the store recognises two entries as the same memory.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// Inside a caller's transaction; nothing here opens one.
class EntryRows {
 public:
  // Already decoded list and scope columns, in place of the row's own.
  struct DecodedColumns {
    std::vector<std::string> aliases;
    std::vector<std::string> wrongForms;
    EntryScope scope;
  };

  // Column positions of a result over entries, resolved once per statement.
  struct Layout {
    int id, kind, state, primaryText, aliases, wrongForms, description, userNote, scope, source, entityId, confidence,
        useCount, rejects, manualPriority, lastUsedAt, createdAt, updatedAt, stateChangedAt, sourceSessionId,
        deprecatedBy, schemaVersion, sourceDocument, importBatchId;
    static Layout of(const SqliteStatement& stmt);
  };

  // The row the statement stands on. Throws PersonalContextStoreError::integrityCheckFailed
  // ("invalid id|kind|state|source in entries row") and, for a scope that does not decode,
  // SharedError::decodingFailed("EntryScope: …"). Other columns are repaired: confidence
  // into 0…1 (NULL 1), counts not below 0, priority into 0…10 (NULL 5), NULL dates 1970,
  // schema version NULL 4, unparsable optional UUIDs absent, bad lists empty.
  static PersonalContextEntry decode(const SqliteStatement& row, const std::optional<DecodedColumns>& decoded = {});
  static PersonalContextEntry decode(const SqliteStatement& row, const Layout& layout);
  // The 24 arguments of the write statements, in column order. Throws
  // SharedError::encodingFailed ("Array<String>: …", "EntryScope: …").
  static std::vector<SqlValue> arguments(const PersonalContextEntry& entry);

  // Writes the entry unless its id exists (in any state); true when a row was inserted.
  static bool insertOrIgnore(StoreDb& db, const PersonalContextEntry& entry);
  // One upsert per entry, in order; the number of entries whose statement changed a row.
  // keepIncomingStateChangedAt is the import merge's form: the incoming state_changed_at
  // is stored as it is, instead of moving to updated_at only when the state changes.
  static int64_t upsert(StoreDb& db, const std::vector<PersonalContextEntry>& entries,
                        bool keepIncomingStateChangedAt = false);

  // Every row of the statement, decoded; the first bad row fails the whole read.
  static std::vector<PersonalContextEntry> fetch(StoreDb& db, std::string_view sql,
                                                 const std::vector<SqlValue>& args = {});

  // Deletes the entries (their edges go by trigger) and reconciles the pending-term
  // cache with their folded texts; the rows deleted.
  static int64_t deleteByIds(StoreDb& db, const std::set<Uuid>& ids);
  // Upper-case UUID texts, to bind.
  static std::vector<SqlValue> idValues(const std::set<Uuid>& ids);

  // Folded primary text, U+001F, canonical project tag (or nothing), U+001F, kind.
  static std::string dedupeKey(const PersonalContextEntry& entry);

  static const std::string& insertOrIgnoreStatement();
  static const std::string& upsertStatement(bool keepIncomingStateChangedAt);
  // "Array<String>: …" on failure.
  static std::string encodeStringList(const std::vector<std::string>& list);
  // NULL, undecodable text and anything but an array of strings give an empty list.
  static std::vector<std::string> decodeStringList(std::optional<std::string_view> text);
};

}  // namespace parlix
