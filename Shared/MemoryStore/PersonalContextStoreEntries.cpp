// Entry writes (admission, upserts, replacement, de-duplication), queries and deletions
// of the memory store.
#include "Shared/MemoryStore/PersonalContextStore.h"

#include <unordered_set>

#include "Shared/TermVetting/TermVettingScope.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/TermVerdictIndex.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/MemoryTermSanitizer.h"

namespace parlix {
namespace {

Date now() { return std::chrono::system_clock::now(); }

bool isBlocking(EntryState state) {
  return state == EntryState::deleted || state == EntryState::suppressed || state == EntryState::disabled;
}

std::string rawState(EntryState state) { return std::string(kEntryStateTable.raw(state)); }

int64_t updateEach(StoreDb& db, const std::vector<PersonalContextEntry>& entries, std::string_view sql,
                   const std::function<std::vector<SqlValue>(const PersonalContextEntry&)>& arguments) {
  int64_t changed = 0;
  for (const auto& entry : entries) {
    if (db.cached(sql).bindAll(arguments(entry)).execute() > 0) ++changed;
  }
  return changed;
}

}  // namespace

PersonalContextStore::AdmissionResult PersonalContextStore::admitAutomaticTerms(
    std::vector<PersonalContextEntry> terms, const std::map<std::string, std::string>& pendingEvidence,
    int64_t maxPending) {
  return write(true, [&](StoreDb& db) { return admitAutomaticTermsIn(db, std::move(terms), pendingEvidence, maxPending); });
}

PersonalContextStore::AdmissionResult PersonalContextStore::admitAutomaticTermsIn(
    StoreDb& db, std::vector<PersonalContextEntry> terms, const std::map<std::string, std::string>& pendingEvidence,
    int64_t maxPending) {
  {
    if (LocalTermControls::load(db).isErasing) throwAutomaticWriteCancelled();
    const Date at = now();
    const auto stored = EntryRows::fetch(db, "SELECT * FROM entries");
    const auto index = TermVerdictIndex::load(db);
    std::unordered_set<std::string> blocked;
    std::unordered_set<std::string> known;
    int64_t waiting = 0;
    for (const auto& entry : stored) {
      if (isBlocking(entry.state)) blocked.insert(MemoryEntityNormalizer::foldedKey(entry.primaryText));
      known.insert(EntryRows::dedupeKey(entry));
      if (entry.kind == EntryKind::term && entry.state == EntryState::candidate &&
          TermVettingScope::isVettedSource(entry.source)) {
        ++waiting;
      }
    }
    int64_t freePlaces = std::max<int64_t>(0, maxPending - waiting);

    AdmissionResult result;
    for (auto& term : terms) {
      if (term.kind != EntryKind::term || !TermVettingScope::judgedStates().contains(term.state) ||
          !TermVettingScope::isVettedSource(term.source)) {
        continue;
      }
      const auto clean = MemoryTermSanitizer::automaticTerm(term.primaryText);
      if (!clean) continue;
      const std::string folded = MemoryEntityNormalizer::foldedKey(*clean);
      if (blocked.contains(folded)) continue;
      if (index.suspectKeys().contains(folded) && !index.confirmedKeys().contains(folded)) continue;
      term.primaryText = *clean;
      term.stateChangedAt = at;
      const std::string key = EntryRows::dedupeKey(term);
      if (known.contains(key)) continue;
      // Terms found in sessions or suggested by a model always wait for vetting; others
      // the verdicts already allow go live without taking a waiting place.
      if (index.allows(*clean, term.source) && term.source != EntrySource::extractedFromSession &&
          term.source != EntrySource::suggestedByLLM) {
        term.state = EntryState::active;
      } else if (freePlaces > 0) {
        term.state = EntryState::candidate;
        --freePlaces;
      } else {
        continue;
      }
      known.insert(key);
      result.entries.push_back(term);
    }
    auto written = EntryMerge::insertOrMergeEntries(db, result.entries);
    result.inserted = written.inserted;
    result.redirects = std::move(written.redirects);

    std::unordered_set<std::string> pendingKeys;
    const auto notePending = [&](const PersonalContextEntry& entry) {
      if (TermVettingScope::judgedStates().contains(entry.state) && TermVettingScope::isVettedSource(entry.source) &&
          !index.allows(entry.primaryText, entry.source)) {
        pendingKeys.insert(MemoryEntityNormalizer::foldedKey(entry.primaryText));
      }
    };
    for (const auto& entry : stored) notePending(entry);
    for (const auto& entry : result.entries) notePending(entry);
    std::map<std::string, std::string> evidence;
    for (const auto& [key, text] : pendingEvidence) {
      if (pendingKeys.contains(key)) evidence.emplace(key, text);
    }
    auto cache = PendingTermCache::load(db);
    PendingTermCache::capture(evidence, at, cache);
    PendingTermCache::prune(cache, db, at, {});
    PendingTermCache::save(cache, db);
    return result;
  }
}

int64_t PersonalContextStore::upsertEntries(std::vector<PersonalContextEntry> entries) {
  return upsertEntriesReturningRedirects(std::move(entries)).inserted;
}

PersonalContextStore::UpsertResult PersonalContextStore::upsertEntriesReturningRedirects(
    std::vector<PersonalContextEntry> entries) {
  if (entries.empty()) return {};
  return write(false, [&](StoreDb& db) {
    auto written = EntryMerge::insertOrMergeEntries(db, std::move(entries));
    return UpsertResult{written.inserted, std::move(written.redirects)};
  });
}

int64_t PersonalContextStore::replaceEntries(const std::vector<PersonalContextEntry>& entries, bool automatic,
                                             bool userAction) {
  if (entries.empty()) return 0;
  return write(automatic, [&](StoreDb& db) {
    if (userAction) {
      // Background work that began before the user's edit must not overwrite it.
      auto controls = LocalTermControls::load(db);
      controls.writeToken = Uuid::random().uuidString();
      controls.save(db);
    }
    const int64_t written = EntryRows::upsert(db, entries);
    EntryMerge::dedupeLiveEntries(db);
    PendingTermCache::reconcile(db, now(), {});
    return written;
  });
}

EntryMergeOutcome PersonalContextStore::dedupeLiveEntries() {
  return write(false, [](StoreDb& db) { return EntryMerge::dedupeLiveEntries(db); });
}

std::vector<PersonalContextEntry> PersonalContextStore::fetchAllEntries() {
  return read([](StoreDb& db) { return EntryRows::fetch(db, "SELECT * FROM entries ORDER BY created_at ASC"); });
}

std::vector<PersonalContextEntry> PersonalContextStore::fetchEntries(EntryState state) {
  return read([&](StoreDb& db) {
    return EntryRows::fetch(db, "SELECT * FROM entries WHERE state = ? ORDER BY created_at ASC", {rawState(state)});
  });
}

std::vector<PersonalContextEntry> PersonalContextStore::fetchEntries(EntrySource source) {
  return read([&](StoreDb& db) {
    return EntryRows::fetch(db, "SELECT * FROM entries WHERE source = ? ORDER BY created_at ASC",
                            {std::string(kEntrySourceTable.raw(source))});
  });
}

std::vector<PersonalContextEntry> PersonalContextStore::fetchEntries(EntryKind kind) {
  return read([&](StoreDb& db) {
    return EntryRows::fetch(db, "SELECT * FROM entries WHERE kind = ? ORDER BY created_at ASC",
                            {std::string(kEntryKindTable.raw(kind))});
  });
}

std::vector<PersonalContextEntry> PersonalContextStore::fetchEntries(const std::set<Uuid>& ids) {
  if (ids.empty()) return {};
  return read([&](StoreDb& db) {
    std::vector<PersonalContextEntry> entries;
    StoreSql::inChunks(db, EntryRows::idValues(ids), 1, [&](const std::vector<SqlValue>& chunk) {
      auto found = EntryRows::fetch(db, "SELECT * FROM entries WHERE id IN (" + StoreSql::placeholders(chunk.size()) + ")",
                                    chunk);
      entries.insert(entries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    });
    return entries;
  });
}

int64_t PersonalContextStore::entryCount(std::optional<EntrySource> source) {
  return read([&](StoreDb& db) {
    if (!source) return StoreSql::scalarInt(db, "SELECT COUNT(*) FROM entries").value_or(0);
    return StoreSql::scalarInt(db, "SELECT COUNT(*) FROM entries WHERE source = ?",
                               {std::string(kEntrySourceTable.raw(*source))})
        .value_or(0);
  });
}

int64_t PersonalContextStore::updateEntryAttributions(const std::vector<PersonalContextEntry>& entries,
                                                      bool automatic) {
  if (entries.empty()) return 0;
  return write(automatic, [&](StoreDb& db) {
    return updateEach(db, entries, "UPDATE entries\nSET entity_id = ?, scope_json = ?, updated_at = ?\nWHERE id = ?",
                      [](const PersonalContextEntry& e) -> std::vector<SqlValue> {
                        const auto columns = EntryRows::arguments(e);
                        return {platform::sqlValue(e.entityId), columns[8], secondsSince1970(e.updatedAt),
                                e.id.uuidString()};
                      });
  });
}

int64_t PersonalContextStore::updateEntryEntityIds(const std::vector<PersonalContextEntry>& entries, bool automatic) {
  if (entries.empty()) return 0;
  return write(automatic, [&](StoreDb& db) {
    return updateEach(db, entries, "UPDATE entries\nSET entity_id = ?, updated_at = ?\nWHERE id = ?",
                      [](const PersonalContextEntry& e) -> std::vector<SqlValue> {
                        return {platform::sqlValue(e.entityId), secondsSince1970(e.updatedAt), e.id.uuidString()};
                      });
  });
}

int64_t PersonalContextStore::deleteEntries(const std::set<EntrySource>& sources, Date createdAtOrBefore) {
  if (sources.empty()) return 0;
  return write(false, [&](StoreDb& db) {
    std::vector<SqlValue> args;
    for (const auto source : sources) args.emplace_back(std::string(kEntrySourceTable.raw(source)));
    args.emplace_back(secondsSince1970(createdAtOrBefore));
    const auto condition = "source IN (" + StoreSql::placeholders(sources.size()) + ") AND created_at <= ?";
    std::unordered_set<std::string> removedKeys;
    auto select = db.prepare("SELECT primary_text FROM entries WHERE " + condition);
    select.bindAll(args);
    while (select.step()) removedKeys.insert(MemoryEntityNormalizer::foldedKey(select.text("primary_text").value_or("")));
    const int64_t deleted = db.prepare("DELETE FROM entries WHERE " + condition).bindAll(args).execute();
    PendingTermCache::reconcile(db, now(), removedKeys);
    return deleted;
  });
}

int64_t PersonalContextStore::deleteEntries(const std::set<Uuid>& ids, bool automatic) {
  if (ids.empty()) return 0;
  return write(automatic, [&](StoreDb& db) { return EntryRows::deleteByIds(db, ids); });
}

int64_t PersonalContextStore::deleteAllEntries() {
  return write(false, [](StoreDb& db) {
    const int64_t deleted = db.prepare("DELETE FROM entries").execute();
    auto controls = LocalTermControls::load(db);
    controls.confirmedEntryIDs.clear();
    controls.save(db);
    StoreSql::deleteMeta(db, PendingTermCache::metaKey);
    return deleted;
  });
}

}  // namespace parlix
