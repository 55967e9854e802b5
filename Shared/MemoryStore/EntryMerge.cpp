// Merging duplicate entries and moving what pointed at the absorbed ones.
#include "Shared/MemoryStore/EntryMerge.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Perception/ProjectTagDeriver.h"

namespace parlix {
namespace {

// The live entries in the pass's order, with only the columns their keys and order need
// and the columns whose damage fails a read; the rest is read only for entries that change.
constexpr std::string_view kLiveEntryKeys =
    "SELECT id, kind, state, source, primary_text, scope_json, created_at FROM entries WHERE state <> ? "
    "ORDER BY created_at ASC, id ASC";

// What the pass needs of a live entry before it knows whether the entry changes.
struct LiveKey {
  Uuid id;
  std::string idText;  // as stored: the pass orders by it
  double createdAt = 0;
  std::string dedupeKey;
  bool retag = false;  // the stored project tag is not canonical
  bool live = true;
};

struct LiveKeys {
  std::vector<LiveKey> keys;  // oldest first, ties by id text
  // Every creation time is a number, so the order can be kept in memory as SQL keeps it.
  bool numericOrder = true;
};

LiveKeys readLiveKeys(StoreDb& db) {
  auto& stmt = db.cached(kLiveEntryKeys);
  stmt.bindAll({std::string(kEntryStateTable.raw(EntryState::deleted))});
  LiveKeys result;
  const auto layout = EntryRows::Layout::of(stmt);
  const int createdAt = stmt.columnIndex("created_at");
  while (stmt.step()) {
    const PersonalContextEntry entry = EntryRows::decode(stmt, layout);
    const auto type = stmt.columnType(createdAt);
    if (type != SqliteStatement::ColumnType::real && type != SqliteStatement::ColumnType::integer) {
      result.numericOrder = false;
    }
    LiveKey key{entry.id, std::string(stmt.textAt(layout.id)), stmt.doubleAt(createdAt), EntryRows::dedupeKey(entry),
                false, true};
    // The key already uses the canonical tag; the stored one may still need rewriting.
    if (entry.scope.projectTag) key.retag = ProjectTagDeriver::canonicalTag(entry.scope.projectTag) != entry.scope.projectTag;
    result.keys.push_back(std::move(key));
  }
  stmt.reset();
  return result;
}

PersonalContextEntry fetchEntry(StoreDb& db, const Uuid& id) {
  auto entries = EntryRows::fetch(db, "SELECT * FROM entries WHERE id = ?", {id.uuidString()});
  if (entries.empty()) throw PersonalContextStoreError::integrityCheckFailed("invalid id in entries row");
  return std::move(entries.front());
}

std::string canonicalUpper(const Uuid& id) { return id.uuidString(); }

// The de-duplication pass over live keys in their order.
EntryMergeOutcome dedupeKeys(StoreDb& db, const std::vector<LiveKey>& keys);

}  // namespace

std::vector<std::string> EntryMerge::uniqueByFoldedKey(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& text : texts) {
    if (seen.insert(MemoryEntityNormalizer::foldedKey(text)).second) kept.push_back(text);
  }
  return kept;
}

PersonalContextEntry EntryMerge::mergedEntry(PersonalContextEntry survivor,
                                             const std::vector<PersonalContextEntry>& absorbed, Date now) {
  std::vector<const PersonalContextEntry*> group{&survivor};
  for (const auto& member : absorbed) group.push_back(&member);
  PersonalContextEntry merged = survivor;
  std::vector<std::string> aliases;
  std::vector<std::string> wrongForms;
  int64_t uses = 0;
  for (const PersonalContextEntry* m : group) {
    if (m->state > merged.state) merged.state = m->state;
    uses += m->useCount;
    merged.confidence = std::max(merged.confidence, m->confidence);
    merged.rejects = std::max(merged.rejects, m->rejects);
    merged.manualPriority = std::max(merged.manualPriority, m->manualPriority);
    if (m->lastUsedAt && (!merged.lastUsedAt || *m->lastUsedAt > *merged.lastUsedAt)) merged.lastUsedAt = m->lastUsedAt;
    merged.createdAt = std::min(merged.createdAt, m->createdAt);
    aliases.insert(aliases.end(), m->aliases.begin(), m->aliases.end());
    wrongForms.insert(wrongForms.end(), m->wrongForms.begin(), m->wrongForms.end());
    merged.scope.kinds.insert(m->scope.kinds.begin(), m->scope.kinds.end());
    if (!merged.entityId && m->entityId) merged.entityId = m->entityId;
  }
  merged.useCount = uses;
  merged.updatedAt = now;
  merged.aliases = uniqueByFoldedKey(aliases);
  merged.wrongForms = uniqueByFoldedKey(wrongForms);
  return merged;
}

EntryMerge::InsertResult EntryMerge::insertOrMergeEntries(StoreDb& db, std::vector<PersonalContextEntry> entries) {
  const Date now = std::chrono::system_clock::now();
  auto live = readLiveKeys(db);
  // Views into live.keys, which therefore never grows past this reservation.
  live.keys.reserve(live.keys.size() + entries.size());
  std::unordered_map<std::string_view, std::size_t> byKey;  // → the oldest live entry with the key
  byKey.reserve(live.keys.size() + entries.size());
  for (std::size_t i = 0; i < live.keys.size(); ++i) byKey.try_emplace(live.keys[i].dedupeKey, i);
  std::unordered_map<std::size_t, PersonalContextEntry> survivors;  // read or written in this call
  InsertResult result;
  for (auto& entry : entries) {
    entry.scope.projectTag = ProjectTagDeriver::canonicalTag(entry.scope.projectTag);
    std::string key = EntryRows::dedupeKey(entry);
    if (const auto it = byKey.find(key); it != byKey.end()) {
      LiveKey& row = live.keys[it->second];
      auto survivor = survivors.find(it->second);
      if (survivor == survivors.end()) survivor = survivors.emplace(it->second, fetchEntry(db, row.id)).first;
      survivor->second = mergedEntry(survivor->second, {entry}, now);
      EntryRows::upsert(db, {survivor->second});
      row.createdAt = secondsSince1970(survivor->second.createdAt);
      row.live = survivor->second.state != EntryState::deleted;
      result.redirects[entry.id] = row.id;
      continue;
    }
    if (EntryRows::insertOrIgnore(db, entry)) {
      ++result.inserted;
      live.keys.push_back({entry.id, entry.id.uuidString(), secondsSince1970(entry.createdAt), std::move(key), false,
                           entry.state != EntryState::deleted});
      byKey.try_emplace(live.keys.back().dedupeKey, live.keys.size() - 1);
      survivors.emplace(live.keys.size() - 1, entry);
    }
  }
  // The pass sees what this call wrote without reading the table again, unless a stored
  // creation time that is not a number leaves the order to SQL.
  EntryMergeOutcome pass;
  if (live.numericOrder) {
    std::erase_if(live.keys, [](const LiveKey& k) { return !k.live; });
    std::stable_sort(live.keys.begin(), live.keys.end(), [](const LiveKey& a, const LiveKey& b) {
      return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.idText < b.idText;
    });
    pass = dedupeKeys(db, live.keys);
  } else {
    pass = dedupeLiveEntries(db);
  }
  result.redirects = composeRedirects(result.redirects, pass.redirects);
  return result;
}

EntryMergeOutcome EntryMerge::dedupeLiveEntries(StoreDb& db) { return dedupeKeys(db, readLiveKeys(db).keys); }

namespace {

EntryMergeOutcome dedupeKeys(StoreDb& db, const std::vector<LiveKey>& keys) {
  const Date now = std::chrono::system_clock::now();
  std::map<Uuid, PersonalContextEntry> changed;
  EntryMergeOutcome outcome;
  // Key → the members sharing it, first-seen order; most keys have one member and no group.
  std::unordered_map<std::string_view, std::size_t> firstWithKey;
  std::map<std::size_t, std::vector<Uuid>> groups;  // by the first member's position
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& key = keys[i];
    if (key.retag) {
      PersonalContextEntry entry = fetchEntry(db, key.id);
      entry.scope.projectTag = ProjectTagDeriver::canonicalTag(entry.scope.projectTag);
      entry.updatedAt = now;
      changed.insert_or_assign(key.id, std::move(entry));
      ++outcome.retaggedCount;
    }
    const auto [it, fresh] = firstWithKey.try_emplace(key.dedupeKey, i);
    if (fresh) continue;
    auto& members = groups[it->second];
    if (members.empty()) members.push_back(keys[it->second].id);
    members.push_back(key.id);
  }
  const auto current = [&](const Uuid& id) {
    const auto it = changed.find(id);
    return it != changed.end() ? it->second : fetchEntry(db, id);
  };
  for (const auto& [_, members] : groups) {
    std::vector<PersonalContextEntry> absorbed;
    for (std::size_t i = 1; i < members.size(); ++i) absorbed.push_back(current(members[i]));
    changed.insert_or_assign(members.front(), EntryMerge::mergedEntry(current(members.front()), absorbed, now));
    for (auto& member : absorbed) {
      outcome.redirects[member.id] = members.front();
      member.state = EntryState::deleted;
      member.updatedAt = now;
      changed.insert_or_assign(member.id, std::move(member));
    }
  }
  if (changed.empty()) return EntryMergeOutcome{};
  std::vector<PersonalContextEntry> ordered;
  for (auto& [_, entry] : changed) ordered.push_back(std::move(entry));
  std::sort(ordered.begin(), ordered.end(), [](const PersonalContextEntry& a, const PersonalContextEntry& b) {
    return a.id.uuidString() < b.id.uuidString();
  });
  EntryRows::upsert(db, ordered);
  EntryMerge::rewireEdges(db, outcome.redirects);
  EntryMerge::rewriteHubTermIds(db, outcome.redirects);
  outcome.mergedCount = static_cast<int64_t>(outcome.redirects.size());
  return outcome;
}

}  // namespace

int64_t EntryMerge::rewireEdges(StoreDb& db, const RedirectMap& redirects) {
  if (redirects.empty()) return 0;
  std::unordered_map<std::string, std::string> map;
  std::vector<SqlValue> oldIds;
  for (const auto& [from, to] : redirects) {
    map.emplace(canonicalUpper(from), canonicalUpper(to));
    oldIds.emplace_back(canonicalUpper(from));
  }
  struct EdgeRow {
    std::string id, from, to, kind, source;
    double weight = 0, createdAt = 0;
  };
  std::map<std::string, EdgeRow> read;  // by id: an edge between two chunks is read twice
  StoreSql::inChunks(db, oldIds, 2, [&](const std::vector<SqlValue>& chunk) {
    const auto marks = StoreSql::placeholders(chunk.size());
    auto args = chunk;
    args.insert(args.end(), chunk.begin(), chunk.end());
    auto stmt = db.prepare("SELECT * FROM edges\nWHERE from_id IN (" + marks + ") OR to_id IN (" + marks +
                           ")\nORDER BY created_at ASC, id ASC");
    stmt.bindAll(args);
    while (stmt.step()) {
      const auto id = stmt.text("id");
      const auto from = stmt.text("from_id");
      const auto to = stmt.text("to_id");
      const auto kind = stmt.text("kind");
      const auto weight = stmt.real("weight");
      const auto source = stmt.text("source");
      const auto createdAt = stmt.real("created_at");
      if (!id || !from || !to || !kind || !weight || !source || !createdAt) {
        throw PersonalContextStoreError::integrityCheckFailed("invalid edge row during entry migration");
      }
      read.try_emplace(std::string(*id), EdgeRow{std::string(*id), std::string(*from), std::string(*to),
                                                 std::string(*kind), std::string(*source), *weight, *createdAt});
    }
  });
  std::vector<EdgeRow> edges;
  for (auto& [_, edge] : read) edges.push_back(std::move(edge));
  std::sort(edges.begin(), edges.end(), [](const EdgeRow& a, const EdgeRow& b) {
    return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
  });
  StoreSql::inChunks(db, oldIds, 2, [&](const std::vector<SqlValue>& chunk) {
    const auto marks = StoreSql::placeholders(chunk.size());
    auto args = chunk;
    args.insert(args.end(), chunk.begin(), chunk.end());
    db.prepare("DELETE FROM edges WHERE from_id IN (" + marks + ") OR to_id IN (" + marks + ")").bindAll(args).execute();
  });
  const auto mapped = [&](const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? id : it->second;
  };
  int64_t written = 0;
  for (const auto& edge : edges) {
    const std::string from = mapped(edge.from);
    const std::string to = mapped(edge.to);
    if (from == to) continue;
    db.cached(
          "INSERT INTO edges(id, from_id, to_id, kind, weight, source, created_at)\n"
          "VALUES(?, ?, ?, ?, ?, ?, ?)\n"
          "ON CONFLICT(from_id, to_id, kind) DO UPDATE SET\n"
          "    source = CASE\n"
          "        WHEN excluded.weight > edges.weight THEN excluded.source\n"
          "        ELSE edges.source\n"
          "    END,\n"
          "    weight = MAX(edges.weight, excluded.weight),\n"
          "    created_at = MIN(edges.created_at, excluded.created_at)")
        .bindAll({edge.id, from, to, edge.kind, edge.weight, edge.source, edge.createdAt})
        .execute();
    ++written;
  }
  return written;
}

void EntryMerge::rewriteHubTermIds(StoreDb& db, const RedirectMap& redirects) {
  if (redirects.empty()) return;
  const auto stored = StoreSql::readMeta(db, "asr_hub_terms_v1");
  if (!stored) return;
  const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (!parsed.is_array()) return;
  std::vector<std::string> ids;
  for (const auto& element : parsed) {
    if (!element.is_string()) return;
    ids.push_back(element.get<std::string>());
  }
  std::unordered_map<std::string, std::string> map;
  for (const auto& [from, to] : redirects) map.emplace(canonicalUpper(from), canonicalUpper(to));
  std::vector<std::string> rewritten;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    const auto it = map.find(id);
    std::string target = it == map.end() ? id : it->second;
    if (seen.insert(target).second) rewritten.push_back(std::move(target));
  }
  if (rewritten == ids) return;
  StoreSql::upsertMeta(db, "asr_hub_terms_v1", nlohmann::json(rewritten).dump());
}

RedirectMap EntryMerge::composeRedirects(const RedirectMap& first, const RedirectMap& second) {
  if (second.empty()) return first;
  RedirectMap result = second;
  for (const auto& [from, to] : first) {
    const auto it = second.find(to);
    result[from] = it == second.end() ? to : it->second;
  }
  return result;
}

}  // namespace parlix
