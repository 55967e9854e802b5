// The memory database's schema: creation and upgrade on every open, the version gate,
// and the plain-access rule that keeps plain operations off a store the control plane
// holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// Inside a caller's transaction on the writer connection.
class StoreSchema {
 public:
  static constexpr std::string_view plainSchemaVersion = "4";
  static constexpr std::string_view controlledSchemaVersion = "6";

  // Creates or upgrades the plain schema, or, for a controlled store, checks only that
  // its decision binding exists. Throws PersonalContextStoreError::integrityCheckFailed
  // for a version it cannot serve.
  static void createOrUpgrade(StoreDb& db);
  // Columns later versions added, and the pending-term reconciliation of a plain store.
  static void applyAdditiveMigrations(StoreDb& db);

  // Passes at once for the two model keys, and for "schemaVersion" unless forced;
  // otherwise only a plain store (version text exactly 4, no control rows, no decision
  // binding) passes. Throws EntryControlError::controlledAccessRequired.
  static void checkPlainMetaAccess(StoreDb& db, std::optional<std::string_view> key = std::nullopt,
                                   bool forced = false);
  // The entries table has a column named memory_decision_id in any letter case.
  static bool hasDecisionBinding(StoreDb& db);

  // The creation statements of the six integrity triggers, exactly as they are run.
  static const std::vector<std::string>& triggerStatements();
  // Column names of a table of the main schema, in order.
  static std::vector<std::string> columnNames(StoreDb& db, std::string_view table);
};

}  // namespace parlix
