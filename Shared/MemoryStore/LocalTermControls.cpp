// Loading and saving the local term controls.
#include "Shared/MemoryStore/LocalTermControls.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"

namespace parlix {

void to_json(nlohmann::json& j, const LocalTermControls& c) {
  j = {{"version", c.version},
       {"confirmedEntryIDs", c.confirmedEntryIDs},
       {"writeToken", c.writeToken},
       {"isErasing", c.isErasing}};
  putOptionalDate(j, "resetAt", c.resetAt);
}

void from_json(const nlohmann::json& j, LocalTermControls& c) {
  c.version = requiredField<int64_t>(j, "version");
  c.confirmedEntryIDs = requiredField<std::vector<std::string>>(j, "confirmedEntryIDs");
  c.writeToken = optionalField<std::string>(j, "writeToken").value_or(std::string(LocalTermControls::initialWriteToken));
  c.resetAt = optionalDate(j, "resetAt");
  c.isErasing = optionalField<bool>(j, "isErasing").value_or(false);
}

LocalTermControls LocalTermControls::load(StoreDb& db) {
  const auto stored = StoreSql::readMeta(db, metaKey);
  if (!stored) return LocalTermControls{};
  DateCodingScope dates(DateCoding::secondsSince2001);
  auto controls = CodableHelpers::decode<LocalTermControls>(*stored);
  if (controls.version != 1) throw PersonalContextStoreError::integrityCheckFailed("unsupported local term controls");
  return controls;
}

void LocalTermControls::save(StoreDb& db) const {
  LocalTermControls normalized = *this;
  auto& ids = normalized.confirmedEntryIDs;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  DateCodingScope dates(DateCoding::secondsSince2001);
  StoreSql::upsertMeta(db, metaKey, CodableHelpers::encode(normalized));
}

}  // namespace parlix
