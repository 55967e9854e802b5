// Galaxy pins: rows, newest-wins merge and the verified legacy import.
#include "Shared/MemoryStore/GalaxyPinStore.h"

#include <cmath>
#include <limits>

#include "Shared/MemoryStore/PersonalContextStore.h"

namespace parlix {
namespace {

SqlValue coordinate(const std::optional<float>& value) {
  return value ? SqlValue(static_cast<double>(*value)) : SqlValue(platform::SqlNull{});
}

// Narrowed to 32 bits; a value beyond that range becomes infinite (and fails the row).
float narrowed(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(value) > std::numeric_limits<float>::max()) {
    return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

int64_t countPinned(const std::vector<GalaxyPinRecord>& pins, const std::set<std::string>& stars) {
  int64_t count = 0;
  for (const auto& pin : pins) {
    if (pin.position() && stars.contains(pin.starId)) ++count;
  }
  return count;
}

}  // namespace

std::set<std::string> GalaxyPinStore::validStarIDs(const std::vector<PersonalContextEntry>& entries,
                                                   const std::vector<MemoryEntity>& entities) {
  std::set<std::string> stars;
  for (const auto& entry : entries) stars.insert("k:" + entry.primaryText);
  for (const auto& entity : entities) {
    if (entity.kind == MemoryEntityKind::personIM) stars.insert("p:" + entity.id);
    if (entity.kind == MemoryEntityKind::document) stars.insert("d:" + entity.id);
  }
  return stars;
}

GalaxyPinRecord GalaxyPinStore::decodeRow(const SqliteStatement& row) {
  const auto starId = row.text("star_id");
  const auto updatedAt = row.real("updated_at");
  if (!starId || !updatedAt) throw GalaxyPinStoreError::invalidRecord("");
  GalaxyPinRecord pin;
  pin.starId = std::string(*starId);
  const auto x = row.real("x");
  const auto y = row.real("y");
  const auto z = row.real("z");
  if (x && y && z) {
    pin.x = narrowed(*x);
    pin.y = narrowed(*y);
    pin.z = narrowed(*z);
  }
  pin.updatedAt = dateFromSecondsSince1970(*updatedAt);
  const bool columnsAgree = (x && y && z) || (!x && !y && !z);
  if (!std::isfinite(*updatedAt) || !pin.isWellFormed() || !columnsAgree) {
    throw GalaxyPinStoreError::invalidRecord(pin.starId);
  }
  return pin;
}

std::vector<GalaxyPinRecord> GalaxyPinStore::allPins(StoreDb& db) {
  auto stmt = db.prepare("SELECT * FROM galaxy_pins ORDER BY star_id");
  std::vector<GalaxyPinRecord> pins;
  while (stmt.step()) pins.push_back(decodeRow(stmt));
  return pins;
}

std::vector<GalaxyPinRecord> GalaxyPinStore::eligiblePins(const std::vector<GalaxyPinRecord>& pins,
                                                          const std::set<std::string>& validStarIDs) {
  std::vector<GalaxyPinRecord> eligible;
  for (const auto& pin : pins) {
    if (!pin.isWellFormed()) throw GalaxyPinStoreError::invalidRecord(pin.starId);
    if (validStarIDs.contains(pin.starId)) eligible.push_back(pin);
  }
  return eligible;
}

int64_t GalaxyPinStore::upsertPins(StoreDb& db, const std::vector<GalaxyPinRecord>& pins) {
  int64_t changed = 0;
  for (const auto& pin : pins) {
    changed += db.cached(
                     "INSERT INTO main.galaxy_pins(star_id, x, y, z, updated_at)\nVALUES(?, ?, ?, ?, ?)\n"
                     "ON CONFLICT(star_id) DO UPDATE SET\n    x = excluded.x,\n    y = excluded.y,\n"
                     "    z = excluded.z,\n    updated_at = excluded.updated_at\n"
                     "WHERE excluded.updated_at > galaxy_pins.updated_at")
                   .bindAll({pin.starId, coordinate(pin.x), coordinate(pin.y), coordinate(pin.z),
                             secondsSince1970(pin.updatedAt)})
                   .execute();
  }
  return changed;
}

std::vector<GalaxyPinRecord> GalaxyPinStore::fetchAll() {
  return store_->read([](StoreDb& db) { return allPins(db); });
}

std::vector<GalaxyPinRecord> GalaxyPinStore::fetchActive(const std::set<std::string>& validStarIDs) {
  std::vector<GalaxyPinRecord> active;
  for (auto& pin : fetchAll()) {
    if (pin.position() && validStarIDs.contains(pin.starId)) active.push_back(std::move(pin));
  }
  return active;
}

int64_t GalaxyPinStore::deleteAll() {
  return store_->write(false, [](StoreDb& db) { return db.prepare("DELETE FROM galaxy_pins").execute(); });
}

int64_t GalaxyPinStore::merge(const std::vector<GalaxyPinRecord>& pins, const std::set<std::string>& validStarIDs) {
  const auto eligible = eligiblePins(pins, validStarIDs);
  if (eligible.empty()) return 0;
  return store_->write(false, [&](StoreDb& db) { return upsertPins(db, eligible); });
}

GalaxyPinStore::ImportResult GalaxyPinStore::importLegacyPins(const std::vector<GalaxyPinRecord>& pins,
                                                              const std::set<std::string>& validStarIDs,
                                                              std::string_view migrationKey) {
  if (migrationKey.empty()) throw GalaxyPinStoreError::invalidRecord("");
  const auto eligible = eligiblePins(pins, validStarIDs);
  const std::string marker = "galaxyPinsMigration:" + std::string(migrationKey);
  const auto sourceCount = static_cast<int64_t>(pins.size());
  return store_->write(false, [&](StoreDb& db) {
    if (StoreSql::readMeta(db, marker)) {
      return ImportResult{false, sourceCount, 0, countPinned(allPins(db), validStarIDs)};
    }
    upsertPins(db, eligible);
    std::set<std::string> stars;
    for (const auto& pin : eligible) stars.insert(pin.starId);
    const int64_t verified = countPinned(allPins(db), stars);
    const auto expected = static_cast<int64_t>(stars.size());
    if (verified != expected) throw GalaxyPinStoreError::importVerificationFailed(expected, verified);
    db.cached("INSERT INTO meta(key, value) VALUES(?, ?)")
        .bindAll({marker, std::to_string(sourceCount) + ":" + std::to_string(expected) + ":" + std::to_string(verified)})
        .execute();
    return ImportResult{true, sourceCount, expected, verified};
  });
}

}  // namespace parlix
