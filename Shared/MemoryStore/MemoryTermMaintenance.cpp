// Candidate and verdict sweeps of learned vocabulary.
#include "Shared/MemoryStore/MemoryTermMaintenance.h"

#include <unordered_set>

#include "Shared/TermVetting/TermVettingScope.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/LocalTermControls.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/PersonalContextStore.h"
#include "Shared/MemoryStore/TermVerdictIndex.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"

namespace parlix {

int64_t MemoryTermMaintenance::sweepCandidates(StoreDb& db, Date now) {
  const auto controls = LocalTermControls::load(db);
  const std::unordered_set<std::string> confirmedIds(controls.confirmedEntryIDs.begin(), controls.confirmedEntryIDs.end());
  const auto index = TermVerdictIndex::load(db);
  const double newestVerdict = [&] {
    auto& stmt = db.cached("SELECT MAX(judged_at) FROM term_verdicts");
    const double value = stmt.step() && stmt.columnType(0) != SqliteStatement::ColumnType::null ? stmt.doubleAt(0) : 0;
    stmt.reset();
    return value;
  }();
  const double nowSeconds = secondsSince1970(now);
  const auto candidates =
      EntryRows::fetch(db, "SELECT * FROM entries WHERE state = 'candidate' ORDER BY created_at DESC, id");
  int64_t kept = 0;
  int64_t deleted = 0;
  std::unordered_set<std::string> removedKeys;
  for (const auto& entry : candidates) {
    if (confirmedIds.contains(entry.id.uuidString())) continue;
    const bool correction = entry.kind == EntryKind::correction;
    const bool vetted = entry.kind == EntryKind::term && TermVettingScope::isVettedSource(entry.source);
    if (!correction && !vetted) continue;
    const std::string key = MemoryEntityNormalizer::foldedKey(entry.primaryText);
    const bool awaitingFirstVerdict =
        vetted && newestVerdict >= nowSeconds - vettingRecencyWindow && !index.judgedKeys().contains(key);
    const double grace = awaitingFirstVerdict ? extendedCandidateGrace : candidateGrace;
    const double age = nowSeconds - secondsSince1970(entry.stateChangedAt.value_or(entry.createdAt));
    bool remove = age > grace;
    if (!remove && vetted) {
      const std::string check = MemoryEntityNormalizer::foldedKey(key);
      if (index.suspectKeys().contains(check) && !index.confirmedKeys().contains(check)) {
        remove = true;
      } else if (kept < youngVettedCandidateCap) {
        ++kept;
      } else {
        remove = true;
      }
    }
    if (!remove) continue;
    deleted += db.cached("DELETE FROM entries WHERE id = ?").bindAll({entry.id.uuidString()}).execute();
    if (vetted) removedKeys.insert(key);
  }
  if (!removedKeys.empty()) PendingTermCache::reconcile(db, now, removedKeys);
  return deleted;
}

void MemoryTermMaintenance::sweepOrphanVerdicts(StoreDb& db, Date now) {
  std::unordered_set<std::string> terms;
  {
    auto stmt = db.prepare("SELECT primary_text FROM entries");
    while (stmt.step()) terms.insert(MemoryEntityNormalizer::foldedKey(stmt.text("primary_text").value_or("")));
  }
  std::vector<std::string> doomed;
  {
    auto stmt = db.prepare("SELECT folded_key, judged_at FROM term_verdicts ORDER BY judged_at DESC, folded_key");
    int64_t orphans = 0;
    const double cutoff = secondsSince1970(now) - orphanVerdictGrace;
    while (stmt.step()) {
      const std::string key(stmt.text("folded_key").value_or(""));
      if (terms.contains(key)) continue;
      ++orphans;
      if (orphans > orphanVerdictCap || stmt.real("judged_at").value_or(0) < cutoff) doomed.push_back(key);
    }
  }
  for (const auto& key : doomed) db.cached("DELETE FROM term_verdicts WHERE folded_key = ?").bindAll({key}).execute();
}

int64_t MemoryTermMaintenance::maintain(Date now) {
  return store_->write(true, [&](StoreDb& db) {
    const int64_t deleted = sweepCandidates(db, now);
    sweepOrphanVerdicts(db, now);
    PendingTermCache::reconcile(db, now, {});
    return deleted;
  });
}

}  // namespace parlix
