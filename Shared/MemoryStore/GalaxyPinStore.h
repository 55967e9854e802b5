// Saved star positions of the memory galaxy in the store, merged newest-wins, and the
// one-time verified import of pins kept elsewhere before.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Memory/GalaxyPinRecord.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

class PersonalContextStore;

// Holds nothing but its store; every method is one transaction of that store, with its
// thread words.
class GalaxyPinStore {
 public:
  struct ImportResult {
    bool applied = false;
    int64_t sourceCount = 0;    // pins handed in
    int64_t eligibleCount = 0;  // distinct star ids that passed the filter
    int64_t verifiedCount = 0;  // pinned stars found afterwards
    bool operator==(const ImportResult&) const = default;
  };

  explicit GalaxyPinStore(std::shared_ptr<PersonalContextStore> store) : store_(std::move(store)) {}

  // "k:" + every entry's text, "p:" + person entities' ids, "d:" + document entities' ids.
  static std::set<std::string> validStarIDs(const std::vector<PersonalContextEntry>& entries,
                                            const std::vector<MemoryEntity>& entities);

  std::vector<GalaxyPinRecord> fetchAll();
  // Pinned (positioned) records of valid stars, by star id.
  std::vector<GalaxyPinRecord> fetchActive(const std::set<std::string>& validStarIDs);
  int64_t deleteAll();
  // Newer records win; an equally old one changes nothing. A malformed pin throws
  // GalaxyPinStoreError::invalidRecord before anything is written.
  int64_t merge(const std::vector<GalaxyPinRecord>& pins, const std::set<std::string>& validStarIDs);
  // Once per migration key: merges the pins, checks every eligible star ended up pinned
  // (else importVerificationFailed and nothing stays), and records the counts.
  ImportResult importLegacyPins(const std::vector<GalaxyPinRecord>& pins, const std::set<std::string>& validStarIDs,
                                std::string_view migrationKey);

  // Inside a transaction.
  static GalaxyPinRecord decodeRow(const SqliteStatement& row);
  static std::vector<GalaxyPinRecord> eligiblePins(const std::vector<GalaxyPinRecord>& pins,
                                                   const std::set<std::string>& validStarIDs);
  static int64_t upsertPins(StoreDb& db, const std::vector<GalaxyPinRecord>& pins);
  static std::vector<GalaxyPinRecord> allPins(StoreDb& db);

 private:
  std::shared_ptr<PersonalContextStore> store_;
};

}  // namespace parlix
