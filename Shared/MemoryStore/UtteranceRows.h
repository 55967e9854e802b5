// How utterances are stored as rows of `utterances`, checked before insertion, and read
// back; with the payload that ties stored retrieval terms to the text they describe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Memory/Utterance.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// Inside a caller's transaction, apart from validate (no database).
class UtteranceRows {
 public:
  // Throws PersonalContextStoreError::integrityCheckFailed("invalid utterance") on the
  // first utterance with an empty or padded id or subject key (or remote or thread key
  // when present), terms the retrieval-term rule refuses, or a blank text.
  static void validate(const std::vector<Utterance>& utterances);
  // "invalid utterances row" for a missing id, subject key or text, a session id that is
  // no UUID, or an unknown subject kind. Stored terms count only while their payload
  // matches the row's text and update time and passes the retrieval-term rule.
  static Utterance decode(const SqliteStatement& row);
  static std::vector<SqlValue> arguments(const Utterance& utterance);
  // Inserts each utterance unless its id or session exists, then trims every subject that
  // got a row to 200 utterances and the table to 5000 (oldest first). Returns the rows
  // inserted.
  static int64_t insert(StoreDb& db, const std::vector<Utterance>& utterances);
  static std::vector<Utterance> fetch(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args = {});

  // One subject's replayable candidates, newest first with the thread's and the project's
  // rows ahead, capped by :limit rows, :maxBytes per text and :totalBytes in all. Binds
  // :kind, :key, :remote, :thread, :now, :limit, :maxBytes, :totalBytes. Every result row
  // carries unreplayable_count and budget_dropped_count; a subject with no candidate gives
  // one row of nulls besides those two.
  static constexpr std::string_view kCandidatesQuery = R"(WITH scoped AS (
    SELECT * FROM utterances WHERE subject_kind = :kind
      AND (subject_key = :key OR (:remote IS NOT NULL AND project_remote_key = :remote))
), counts AS (
    SELECT COUNT(*) AS unreplayable_count FROM scoped
    WHERE recorded_at <= :now AND updated_at > :now
), eligible AS (
    SELECT * FROM scoped WHERE recorded_at <= :now AND updated_at <= :now
    ORDER BY CASE WHEN :thread IS NOT NULL AND thread_key = :thread THEN 0 ELSE 1 END,
             CASE WHEN :remote IS NOT NULL AND project_remote_key = :remote THEN 0 ELSE 1 END,
             recorded_at DESC, id DESC LIMIT :limit
), budgeted AS (
    SELECT *, SUM(length(CAST(text AS BLOB))) OVER (
        ORDER BY CASE WHEN :thread IS NOT NULL AND thread_key = :thread THEN 0 ELSE 1 END,
                 recorded_at DESC, id DESC
    ) AS total_bytes FROM eligible WHERE length(CAST(text AS BLOB)) <= :maxBytes
), bounded AS (
    SELECT * FROM budgeted WHERE total_bytes <= :totalBytes
)
SELECT bounded.*, counts.unreplayable_count,
       ((SELECT COUNT(*) FROM eligible) - (SELECT COUNT(*) FROM bounded)) AS budget_dropped_count
FROM counts LEFT JOIN bounded ON 1 = 1)";

  // The terms payload: terms, SHA-256 of the text, update time.
  static std::string termsPayload(const std::vector<std::string>& terms, std::string_view text, Date updatedAt);
  // 64 lower-case hexadecimal digits of SHA-256 over the text's UTF-8 bytes.
  static std::string textDigest(std::string_view text);
  // Identical UTF-8 bytes; canonically equivalent spellings differ.
  static bool sameUTF8(std::string_view a, std::string_view b) { return a == b; }
};

}  // namespace parlix
