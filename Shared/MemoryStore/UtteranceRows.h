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

  // The terms payload: terms, SHA-256 of the text, update time.
  static std::string termsPayload(const std::vector<std::string>& terms, std::string_view text, Date updatedAt);
  // 64 lower-case hexadecimal digits of SHA-256 over the text's UTF-8 bytes.
  static std::string textDigest(std::string_view text);
  // Identical UTF-8 bytes; canonically equivalent spellings differ.
  static bool sameUTF8(std::string_view a, std::string_view b) { return a == b; }
};

}  // namespace parlix
