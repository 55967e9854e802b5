// The memory graph's links in the store: edge upserts, a whole-table replacement, and a
// graph write that stores entries, entities and edges together, so that edges follow
// entries merged into others.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/Memory/ContextEdge.h"
#include "Shared/Memory/MemoryEntity.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryStore/EntryMerge.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

class PersonalContextStore;

// Holds nothing but its store; every method is one transaction of that store, with its
// thread words (any thread, blocking, serialised with all other store calls). With
// automatic admission a write keeps only edges whose two endpoints are admitted: active
// entries the term verdicts allow, or stored entities.
class ContextEdgeStore {
 public:
  struct GraphCounts {
    int64_t entries = 0;  // inserted
    int64_t entities = 0;
    int64_t edges = 0;
    bool operator==(const GraphCounts&) const = default;
  };

  explicit ContextEdgeStore(std::shared_ptr<PersonalContextStore> store) : store_(std::move(store)) {}

  // Self loops are skipped; an existing endpoint pair and kind is updated (keeping its
  // id) only when weight or source differ. Returns the rows inserted or updated.
  int64_t upsertEdges(const std::vector<ContextEdge>& edges, bool automaticAdmission);
  // Heaviest first, then by id; each edge once.
  std::vector<ContextEdge> fetchEdges(const std::set<Uuid>& involving);
  // Entries (admitted or merged), entities and edges in one transaction; edges of merged
  // entries are moved to the survivors.
  GraphCounts upsertGraph(const std::vector<PersonalContextEntry>& entries, const std::vector<MemoryEntity>& entities,
                          const std::vector<ContextEdge>& edges, const std::map<std::string, std::string>& pendingEvidence,
                          bool automaticAdmission);
  int64_t replaceAllEdges(const std::vector<ContextEdge>& edges, bool automaticAdmission);
  std::vector<ContextEdge> fetchAllEdges();
  int64_t deleteEdges(const Uuid& involvingEntryId);
  int64_t deleteEdge(const Uuid& id, bool automatic);
  int64_t deleteAllEdges();

  // Inside a transaction. Throws ContextEdgeStoreError::integrityCheckFailed ("invalid
  // id|from_id|to_id|kind|source in edges row"); a NULL weight reads 1, others clamp.
  static ContextEdge decodeEdgeRow(const SqliteStatement& row);
  static int64_t upsertEdgeRows(StoreDb& db, const std::vector<ContextEdge>& edges);
  static std::vector<ContextEdge> redirectEdgeEndpoints(const std::vector<ContextEdge>& edges,
                                                        const RedirectMap& redirects);
  static std::vector<ContextEdge> admitEdges(StoreDb& db, const std::vector<ContextEdge>& edges);

 private:
  std::shared_ptr<PersonalContextStore> store_;
};

}  // namespace parlix
