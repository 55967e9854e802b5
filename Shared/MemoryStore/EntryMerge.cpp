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

constexpr std::string_view kLiveEntries =
    "SELECT * FROM entries WHERE state <> ? ORDER BY created_at ASC, id ASC";

// What the pass needs of a live entry before it knows whether the entry changes: the
// columns whose damage fails a read are checked here exactly as a full decode would.
struct LiveKey {
  Uuid id;
  std::string dedupeKey;
  bool retag = false;
};

std::vector<LiveKey> readLiveKeys(StoreDb& db) {
  auto stmt = db.prepare(kLiveEntries);
  stmt.bindAll({std::string(kEntryStateTable.raw(EntryState::deleted))});
  std::vector<LiveKey> keys;
  std::optional<EntryRows::Layout> layout;
  std::optional<EntryRows::Layout> keyColumns;
  while (stmt.step()) {
    if (!layout) {
      layout = EntryRows::Layout::of(stmt);
      // Only the identity, text, kind and scope columns; the rest cannot fail a read.
      keyColumns = EntryRows::Layout{};
      *keyColumns = *layout;
      for (int* unused : {&keyColumns->aliases, &keyColumns->wrongForms, &keyColumns->createdAt, &keyColumns->description, &keyColumns->userNote, &keyColumns->entityId,
                          &keyColumns->confidence, &keyColumns->useCount, &keyColumns->rejects,
                          &keyColumns->manualPriority, &keyColumns->lastUsedAt, &keyColumns->updatedAt,
                          &keyColumns->stateChangedAt, &keyColumns->sourceSessionId, &keyColumns->deprecatedBy,
                          &keyColumns->schemaVersion, &keyColumns->sourceDocument, &keyColumns->importBatchId}) {
        *unused = -1;
      }
    }
    PersonalContextEntry entry = EntryRows::decode(stmt, *keyColumns);
    LiveKey key{entry.id, "", false};
    if (entry.scope.projectTag) {
      auto canonical = ProjectTagDeriver::canonicalTag(entry.scope.projectTag);
      key.retag = canonical != entry.scope.projectTag;
      entry.scope.projectTag = std::move(canonical);
    }
    key.dedupeKey = EntryRows::dedupeKey(entry);
    keys.push_back(std::move(key));
  }
  return keys;
}

PersonalContextEntry fetchEntry(StoreDb& db, const Uuid& id) {
  auto entries = EntryRows::fetch(db, "SELECT * FROM entries WHERE id = ?", {id.uuidString()});
  if (entries.empty()) throw PersonalContextStoreError::integrityCheckFailed("invalid id in entries row");
  return std::move(entries.front());
}

std::string canonicalUpper(const Uuid& id) { return id.uuidString(); }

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
  // Key → the oldest live entry's id, with the full entry once it was needed or written.
  std::unordered_map<std::string, std::pair<Uuid, std::optional<PersonalContextEntry>>> live;
  for (auto& key : readLiveKeys(db)) live.try_emplace(std::move(key.dedupeKey), key.id, std::nullopt);
  InsertResult result;
  for (auto& entry : entries) {
    entry.scope.projectTag = ProjectTagDeriver::canonicalTag(entry.scope.projectTag);
    const std::string key = EntryRows::dedupeKey(entry);
    if (const auto it = live.find(key); it != live.end()) {
      auto& [survivorId, survivor] = it->second;
      if (!survivor) survivor = fetchEntry(db, survivorId);
      survivor = mergedEntry(*survivor, {entry}, now);
      EntryRows::upsert(db, {*survivor});
      result.redirects[entry.id] = survivorId;
      continue;
    }
    if (EntryRows::insertOrIgnore(db, entry)) {
      ++result.inserted;
      live.try_emplace(key, entry.id, entry);
    }
  }
  result.redirects = composeRedirects(result.redirects, dedupeLiveEntries(db).redirects);
  return result;
}

EntryMergeOutcome EntryMerge::dedupeLiveEntries(StoreDb& db) {
  const Date now = std::chrono::system_clock::now();
  const auto keys = readLiveKeys(db);
  std::map<Uuid, PersonalContextEntry> changed;
  EntryMergeOutcome outcome;
  std::unordered_map<std::string, std::vector<Uuid>> groups;
  std::vector<std::string> keyOrder;
  for (const auto& key : keys) {
    if (key.retag) {
      PersonalContextEntry entry = fetchEntry(db, key.id);
      entry.scope.projectTag = ProjectTagDeriver::canonicalTag(entry.scope.projectTag);
      entry.updatedAt = now;
      changed.insert_or_assign(key.id, std::move(entry));
      ++outcome.retaggedCount;
    }
    auto [it, fresh] = groups.try_emplace(key.dedupeKey);
    if (fresh) keyOrder.push_back(key.dedupeKey);
    it->second.push_back(key.id);
  }
  const auto current = [&](const Uuid& id) {
    const auto it = changed.find(id);
    return it != changed.end() ? it->second : fetchEntry(db, id);
  };
  for (const auto& key : keyOrder) {
    const auto& members = groups[key];
    if (members.size() < 2) continue;
    std::vector<PersonalContextEntry> absorbed;
    for (std::size_t i = 1; i < members.size(); ++i) absorbed.push_back(current(members[i]));
    changed.insert_or_assign(members.front(), mergedEntry(current(members.front()), absorbed, now));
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
  rewireEdges(db, outcome.redirects);
  rewriteHubTermIds(db, outcome.redirects);
  outcome.mergedCount = static_cast<int64_t>(outcome.redirects.size());
  return outcome;
}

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
