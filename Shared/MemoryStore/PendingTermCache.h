// For each learned term still waiting for a verdict, the evidence its vetting will need:
// an excerpt of text in which the term was seen, and the last uncertain attempt. One
// JSON value in the meta table, always read and written inside a store transaction.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "Shared/MemoryStore/StoreSql.h"
#include "Shared/MemoryStore/TermVerdictRecord.h"

namespace parlix {

// Inside a caller's write transaction.
class PendingTermCache {
 public:
  static constexpr std::string_view metaKey = "parlix.memory.pendingTermEvidence.v1";
  static constexpr double retention = 2'592'000;  // seconds (30 days)
  static constexpr std::size_t captureLimit = 500;
  static constexpr std::size_t excerptCap = 500;
  static constexpr std::size_t recordCap = 500;

  struct Record {
    std::optional<std::string> excerpt;
    std::optional<Date> capturedAt;  // set together with excerpt
    std::optional<TermVerdictRecord> attempt;
    bool operator==(const Record&) const = default;
  };
  using Records = std::map<std::string, Record>;  // folded term key → record

  // No row gives no records; a value that does not decode throws SharedError::decodingFailed.
  static Records load(StoreDb& db);
  // An empty map deletes the row; an unchanged value is not rewritten.
  static void save(const Records& records, StoreDb& db);
  // For the 500 smallest keys, the sentence of their text that holds the term; a new
  // excerpt replaces the old one and its time, an equal one changes nothing.
  static void capture(const std::map<std::string, std::string>& evidence, Date now, Records& records);
  // Drops what no longer waits for a verdict, ages excerpts and attempts out after 30
  // days, and caps excerpts and the records of terms no longer live at 500 each.
  static void prune(Records& records, StoreDb& db, Date now, const std::unordered_set<std::string>& removedKeys);
  // load, prune and save, when there is anything stored.
  static void reconcile(StoreDb& db, Date now, const std::unordered_set<std::string>& removedKeys);
};

// {"records": {key: record}}, keys sorted, dates as seconds since 2001.
void to_json(nlohmann::json& j, const PendingTermCache::Record& r);
void from_json(const nlohmann::json& j, PendingTermCache::Record& r);

}  // namespace parlix
