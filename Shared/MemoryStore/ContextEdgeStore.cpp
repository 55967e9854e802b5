// Edge rows, admission and the graph write.
#include "Shared/MemoryStore/ContextEdgeStore.h"

#include <unordered_set>

#include "Shared/Memory/MemoryEntityEndpoint.h"
#include "Shared/MemoryStore/EntityRows.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PersonalContextStore.h"
#include "Shared/MemoryStore/TermVerdictIndex.h"

namespace parlix {
namespace {

Uuid requiredUuid(const SqliteStatement& row, std::string_view column, const char* message) {
  const auto text = row.text(column);
  const auto id = text ? Uuid::parse(*text) : std::nullopt;
  if (!id) throw ContextEdgeStoreError::integrityCheckFailed(message);
  return *id;
}

template <class E, std::size_t N>
E requiredEnum(const SqliteStatement& row, std::string_view column, const EnumTable<E, N>& table, const char* message) {
  const auto text = row.text(column);
  const auto value = text ? table.parse(*text) : std::nullopt;
  if (!value) throw ContextEdgeStoreError::integrityCheckFailed(message);
  return *value;
}

std::vector<ContextEdge> fetch(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args = {}) {
  return StoreSql::fetchRows(db, sql, args, &ContextEdgeStore::decodeEdgeRow);
}

}  // namespace

ContextEdge ContextEdgeStore::decodeEdgeRow(const SqliteStatement& row) {
  const Uuid id = requiredUuid(row, "id", "invalid id in edges row");
  const Uuid from = requiredUuid(row, "from_id", "invalid from_id in edges row");
  const Uuid to = requiredUuid(row, "to_id", "invalid to_id in edges row");
  const EdgeKind kind = requiredEnum(row, "kind", kEdgeKindTable, "invalid kind in edges row");
  const EdgeSource source = requiredEnum(row, "source", kEdgeSourceTable, "invalid source in edges row");
  const Date createdAt = dateFromSecondsSince1970(row.real("created_at").value_or(0));
  return ContextEdge::make(id, from, to, kind, row.real("weight").value_or(1.0), source, createdAt);
}

int64_t ContextEdgeStore::upsertEdgeRows(StoreDb& db, const std::vector<ContextEdge>& edges) {
  int64_t changed = 0;
  for (const auto& e : edges) {
    if (e.isSelfLoop()) continue;
    changed += db.cached(
                     "INSERT INTO edges(id, from_id, to_id, kind, weight, source, created_at)\n"
                     "VALUES(?, ?, ?, ?, ?, ?, ?)\n"
                     "ON CONFLICT(from_id, to_id, kind) DO UPDATE SET\n"
                     "    weight = excluded.weight,\n"
                     "    source = excluded.source,\n"
                     "    created_at = excluded.created_at\n"
                     "WHERE edges.weight IS NOT excluded.weight OR edges.source IS NOT excluded.source")
                   .bindAll({e.id.uuidString(), e.fromId.uuidString(), e.toId.uuidString(),
                             std::string(kEdgeKindTable.raw(e.kind)), e.weight, std::string(kEdgeSourceTable.raw(e.source)),
                             secondsSince1970(e.createdAt)})
                   .execute();
  }
  return changed;
}

std::vector<ContextEdge> ContextEdgeStore::redirectEdgeEndpoints(const std::vector<ContextEdge>& edges,
                                                                 const RedirectMap& redirects) {
  if (redirects.empty()) return edges;
  const auto mapped = [&](const Uuid& id) {
    const auto it = redirects.find(id);
    return it == redirects.end() ? id : it->second;
  };
  std::vector<ContextEdge> rewired;
  for (const auto& e : edges) {
    rewired.push_back(ContextEdge::make(e.id, mapped(e.fromId), mapped(e.toId), e.kind, e.weight, e.source, e.createdAt));
  }
  return rewired;
}

std::vector<ContextEdge> ContextEdgeStore::admitEdges(StoreDb& db, const std::vector<ContextEdge>& edges) {
  const auto index = TermVerdictIndex::load(db);
  std::unordered_set<Uuid> admitted;
  {
    auto stmt = db.prepare("SELECT id, primary_text, source FROM entries WHERE state = 'active'");
    while (stmt.step()) {
      const auto sourceText = stmt.text("source").value_or("");
      const auto source = kEntrySourceTable.parse(sourceText);
      if (!TermVerdictIndex::isNeverVetted(source) && !index.allows(stmt.text("primary_text").value_or(""), source)) {
        continue;
      }
      if (const auto id = Uuid::parse(stmt.text("id").value_or(""))) admitted.insert(*id);
    }
  }
  {
    auto stmt = db.prepare("SELECT id FROM entities");
    while (stmt.step()) admitted.insert(MemoryEntityEndpoint::uuid(stmt.text("id").value_or("")));
  }
  std::vector<ContextEdge> kept;
  for (const auto& e : edges) {
    if (admitted.contains(e.fromId) && admitted.contains(e.toId)) kept.push_back(e);
  }
  return kept;
}

int64_t ContextEdgeStore::upsertEdges(const std::vector<ContextEdge>& edges, bool automaticAdmission) {
  if (edges.empty()) return 0;
  return store_->write(automaticAdmission, [&](StoreDb& db) {
    return upsertEdgeRows(db, automaticAdmission ? admitEdges(db, edges) : edges);
  });
}

std::vector<ContextEdge> ContextEdgeStore::fetchEdges(const std::set<Uuid>& involving) {
  if (involving.empty()) return {};
  return store_->read([&](StoreDb& db) {
    // The ids go in runs short enough for SQLite's bound-value limit (two per id); an
    // edge between two runs is kept once, and the order is applied to the whole.
    std::map<Uuid, ContextEdge> found;
    StoreSql::inChunks(db, EntryRows::idValues(involving), 2, [&](const std::vector<SqlValue>& chunk) {
      const auto marks = StoreSql::placeholders(chunk.size());
      auto args = chunk;
      args.insert(args.end(), chunk.begin(), chunk.end());
      for (auto& e : fetch(db, "SELECT * FROM edges WHERE from_id IN (" + marks + ") OR to_id IN (" + marks +
                                   ") ORDER BY weight DESC, id ASC",
                           args)) {
        found.try_emplace(e.id, e);
      }
    });
    std::vector<ContextEdge> edges;
    for (auto& [_, e] : found) edges.push_back(std::move(e));
    std::stable_sort(edges.begin(), edges.end(), [](const ContextEdge& a, const ContextEdge& b) {
      return a.weight != b.weight ? a.weight > b.weight : a.id.uuidString() < b.id.uuidString();
    });
    return edges;
  });
}

ContextEdgeStore::GraphCounts ContextEdgeStore::upsertGraph(const std::vector<PersonalContextEntry>& entries,
                                                            const std::vector<MemoryEntity>& entities,
                                                            const std::vector<ContextEdge>& edges,
                                                            const std::map<std::string, std::string>& pendingEvidence,
                                                            bool automaticAdmission) {
  if (entries.empty() && entities.empty() && edges.empty() && pendingEvidence.empty()) return {};
  EntityRows::validateEntities(entities);
  return store_->write(automaticAdmission, [&](StoreDb& db) {
    GraphCounts counts;
    RedirectMap redirects;
    if (automaticAdmission) {
      auto admitted = PersonalContextStore::admitAutomaticTermsIn(db, entries, pendingEvidence,
                                                                   PersonalContextStore::maxAutomaticCandidates);
      counts.entries = admitted.inserted;
      redirects = std::move(admitted.redirects);
    } else {
      auto written = EntryMerge::insertOrMergeEntries(db, entries);
      counts.entries = written.inserted;
      redirects = std::move(written.redirects);
    }
    const auto rewired = redirectEdgeEndpoints(edges, redirects);
    counts.entities = EntityRows::upsertEntities(db, entities, true);
    counts.edges = upsertEdgeRows(db, automaticAdmission ? admitEdges(db, rewired) : rewired);
    return counts;
  });
}

int64_t ContextEdgeStore::replaceAllEdges(const std::vector<ContextEdge>& edges, bool automaticAdmission) {
  return store_->write(automaticAdmission, [&](StoreDb& db) {
    db.prepare("DELETE FROM edges").execute();
    return upsertEdgeRows(db, automaticAdmission ? admitEdges(db, edges) : edges);
  });
}

std::vector<ContextEdge> ContextEdgeStore::fetchAllEdges() {
  return store_->read([](StoreDb& db) { return fetch(db, "SELECT * FROM edges ORDER BY created_at ASC"); });
}

int64_t ContextEdgeStore::deleteEdges(const Uuid& involvingEntryId) {
  return store_->write(false, [&](StoreDb& db) {
    const auto id = involvingEntryId.uuidString();
    return db.prepare("DELETE FROM edges WHERE from_id = ? OR to_id = ?").bindAll({id, id}).execute();
  });
}

int64_t ContextEdgeStore::deleteEdge(const Uuid& id, bool automatic) {
  return store_->write(automatic, [&](StoreDb& db) {
    return db.prepare("DELETE FROM edges WHERE id = ?").bindAll({id.uuidString()}).execute();
  });
}

int64_t ContextEdgeStore::deleteAllEdges() {
  return store_->write(false, [](StoreDb& db) { return db.prepare("DELETE FROM edges").execute(); });
}

}  // namespace parlix
