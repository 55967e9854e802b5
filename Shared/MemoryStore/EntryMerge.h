// Keeping the live entries free of duplicates: the merge rule, insert-or-merge of
// incoming entries, the de-duplication pass, and the redirects that move edges and the
// hub-term list from absorbed entries to their survivors.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// Absorbed (or merged-instead-of-inserted) entry id → the id that now carries it.
using RedirectMap = std::map<Uuid, Uuid>;

// The result of a de-duplication pass.
struct EntryMergeOutcome {
  RedirectMap redirects;
  int64_t mergedCount = 0;    // entries absorbed (= redirects)
  int64_t retaggedCount = 0;  // live entries whose project tag was rewritten

  bool operator==(const EntryMergeOutcome&) const = default;
};

// Inside a caller's write transaction.
class EntryMerge {
 public:
  struct InsertResult {
    int64_t inserted = 0;
    RedirectMap redirects;
  };

  // The survivor with the group's highest-ranked state, summed uses, largest confidence,
  // rejects and priority, latest last use, earliest creation, updatedAt = now, aliases
  // and wrong forms of all members (folded duplicates dropped), the union of scope
  // kinds, and the first entity id; everything else is the survivor's.
  static PersonalContextEntry mergedEntry(PersonalContextEntry survivor,
                                          const std::vector<PersonalContextEntry>& absorbed, Date now);
  // Each incoming entry (project tag made canonical) merges into the live entry with its
  // key, or is inserted unless its id exists; then the de-duplication pass runs.
  static InsertResult insertOrMergeEntries(StoreDb& db, std::vector<PersonalContextEntry> entries);
  // Canonical project tags for every live entry, each group of one key merged into its
  // oldest member, the others marked deleted; edges and hub terms follow the redirects.
  // Writes nothing when nothing changed.
  static EntryMergeOutcome dedupeLiveEntries(StoreDb& db);
  // Moves edges of redirected entries to their survivors; edges that then join an entry
  // to itself are dropped, and two that join the same pair with the same kind become
  // one. Returns the edges written back.
  static int64_t rewireEdges(StoreDb& db, const RedirectMap& redirects);
  // Rewrites the hub-term list ("asr_hub_terms_v1"); a value that is not a JSON array of
  // strings is left alone.
  static void rewriteHubTermIds(StoreDb& db, const RedirectMap& redirects);

  // `first`, then `second` applied to its targets.
  static RedirectMap composeRedirects(const RedirectMap& first, const RedirectMap& second);
  // The texts without those whose folded key repeats an earlier one.
  static std::vector<std::string> uniqueByFoldedKey(const std::vector<std::string>& texts);
};

}  // namespace parlix
