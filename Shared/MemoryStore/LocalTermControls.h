// What the user's own actions decided about automatic term learning on this device: the
// confirmed entries, the last reset, a running erase, and the write token that tells
// background work begun before a reset or a user edit from work begun after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/MemoryStore/StoreSql.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; read and written only inside the memory store's transactions.
struct LocalTermControls {
  static constexpr std::string_view metaKey = "parlix.memory.localTermControls.v1";
  // The token of a store that never stored controls; deliberately not UUID-shaped.
  static constexpr std::string_view initialWriteToken = "initial";

  int64_t version = 1;
  std::vector<std::string> confirmedEntryIDs;  // upper-case UUID texts of entries
  std::string writeToken{initialWriteToken};
  std::optional<Date> resetAt;
  bool isErasing = false;

  // The stored record, or the defaults when none is stored (nothing is written). A text
  // that does not decode throws SharedError::decodingFailed; a version other than 1
  // throws PersonalContextStoreError::integrityCheckFailed("unsupported local term controls").
  static LocalTermControls load(StoreDb& db);
  // Confirmed ids de-duplicated and sorted, keys sorted, always rewritten.
  void save(StoreDb& db) const;

  bool operator==(const LocalTermControls&) const = default;
};

// Dates as seconds since 2001; "writeToken" and "isErasing" optional on reading.
void to_json(nlohmann::json& j, const LocalTermControls& c);
void from_json(const nlohmann::json& j, LocalTermControls& c);

}  // namespace parlix
