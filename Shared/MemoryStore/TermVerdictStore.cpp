// Term verdict rows, attempts and promotion of candidates.
#include "Shared/MemoryStore/TermVerdictStore.h"

#include <chrono>

#include "Shared/MemoryStore/EntryMerge.h"
#include "Shared/MemoryStore/EntryRows.h"
#include "Shared/MemoryStore/MemoryTermMaintenance.h"
#include "Shared/MemoryStore/PendingTermCache.h"
#include "Shared/MemoryStore/PersonalContextStore.h"

namespace parlix {
namespace {

std::optional<TermVerdictRecord> readRecord(const SqliteStatement& row) {
  const auto key = row.text("folded_key");
  const auto verdictText = row.text("verdict");
  const auto verdict = verdictText ? kTermVerdictTable.parse(*verdictText) : std::nullopt;
  const auto model = row.text("model_id");
  const auto judgedType = row.type("judged_at");
  const bool judgedIsNumber =
      judgedType == SqliteStatement::ColumnType::real || judgedType == SqliteStatement::ColumnType::integer;
  if (!key || !verdict || !model || !judgedIsNumber) return std::nullopt;
  TermVerdictRecord record;
  record.foldedKey = std::string(*key);
  record.verdict = *verdict;
  record.modelID = std::string(*model);
  record.promptVersion = std::string(row.text("prompt_version").value_or(""));
  record.evidenceHits = row.int64("evidence_hits").value_or(0);
  if (const auto fingerprint = row.text("evidence_fingerprint")) record.evidenceFingerprint = std::string(*fingerprint);
  record.judgedAt = dateFromSecondsSince1970(*row.real("judged_at"));
  return record;
}

std::vector<TermVerdictRecord> readRecords(StoreDb& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  std::vector<TermVerdictRecord> records;
  while (stmt.step()) {
    if (auto record = readRecord(stmt)) records.push_back(std::move(*record));
  }
  return records;
}

bool isPromotableSource(EntrySource source) {
  return source == EntrySource::document || source == EntrySource::vibeCoding || source == EntrySource::importedCSV ||
         source == EntrySource::onboardingSeed;
}

void promoteAllowedCandidates(StoreDb& db, Date now) {
  const auto index = TermVerdictIndex::load(db);
  std::vector<PersonalContextEntry> promoted;
  for (auto& entry : EntryRows::fetch(db, "SELECT * FROM entries WHERE kind = 'term' AND state = 'candidate'")) {
    if (!isPromotableSource(entry.source) || !index.allows(entry.primaryText, entry.source)) continue;
    entry.state = EntryState::active;
    entry.updatedAt = now;
    entry.stateChangedAt = now;
    promoted.push_back(std::move(entry));
  }
  EntryRows::upsert(db, promoted);
  EntryMerge::dedupeLiveEntries(db);
  PendingTermCache::reconcile(db, std::chrono::system_clock::now(), {});
  MemoryTermMaintenance::sweepCandidates(db, now);
  MemoryTermMaintenance::sweepOrphanVerdicts(db, now);
}

}  // namespace

TermVerdictIndex TermVerdictStore::fetchIndex() {
  return store_->read([](StoreDb& db) { return TermVerdictIndex::load(db); });
}

std::vector<TermVerdictRecord> TermVerdictStore::fetchAll() {
  return store_->read([](StoreDb& db) { return readRecords(db, "SELECT * FROM term_verdicts ORDER BY folded_key"); });
}

std::set<std::string> TermVerdictStore::fetchPromptVersions() {
  return store_->read([](StoreDb& db) {
    std::set<std::string> versions;
    auto stmt = db.prepare("SELECT DISTINCT prompt_version FROM term_verdicts");
    while (stmt.step()) versions.insert(std::string(stmt.text("prompt_version").value_or("")));
    for (const auto& [_, record] : PendingTermCache::load(db)) {
      if (record.attempt) versions.insert(record.attempt->promptVersion);
    }
    return versions;
  });
}

std::map<std::string, TermVerdictRecord> TermVerdictStore::fetchJudged(Date now) {
  return store_->read([&](StoreDb& db) {
    const auto rows = readRecords(db, "SELECT * FROM term_verdicts");
    auto cache = PendingTermCache::load(db);
    PendingTermCache::prune(cache, db, now, {});
    std::map<std::string, TermVerdictRecord> judged;
    for (const auto& [_, record] : cache) {
      if (record.attempt) judged.insert_or_assign(record.attempt->foldedKey, *record.attempt);
    }
    for (const auto& row : rows) judged.insert_or_assign(row.foldedKey, row);
    return judged;
  });
}

std::map<std::string, std::string> TermVerdictStore::pendingEvidence(Date now) {
  return store_->write(true, [&](StoreDb& db) {
    PendingTermCache::reconcile(db, now, {});
    std::map<std::string, std::string> evidence;
    for (const auto& [key, record] : PendingTermCache::load(db)) {
      if (record.excerpt) evidence.emplace(key, *record.excerpt);
    }
    return evidence;
  });
}

int64_t TermVerdictStore::upsert(const std::vector<TermVerdictRecord>& records, bool automatic, Date now) {
  if (records.empty()) return 0;
  return store_->write(automatic, [&](StoreDb& db) {
    auto cache = PendingTermCache::load(db);
    int64_t count = 0;
    for (const auto& record : records) {
      if (record.verdict == TermVerdict::uncertain) {
        cache[record.foldedKey].attempt = record;
        db.cached("DELETE FROM term_verdicts WHERE folded_key = ?").bindAll({record.foldedKey}).execute();
        ++count;
        continue;
      }
      cache.erase(record.foldedKey);
      count += db.cached(
                      "INSERT INTO term_verdicts(folded_key, verdict, model_id, prompt_version, evidence_hits, judged_at, "
                      "evidence_fingerprint)\nVALUES(?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(folded_key) DO UPDATE SET\n"
                      "    verdict = excluded.verdict,\n    model_id = excluded.model_id,\n"
                      "    prompt_version = excluded.prompt_version,\n    evidence_hits = excluded.evidence_hits,\n"
                      "    judged_at = excluded.judged_at,\n    evidence_fingerprint = excluded.evidence_fingerprint")
                    .bindAll({record.foldedKey, std::string(kTermVerdictTable.raw(record.verdict)), record.modelID,
                              record.promptVersion, record.evidenceHits, secondsSince1970(record.judgedAt),
                              platform::sqlValue(record.evidenceFingerprint)})
                    .execute();
    }
    PendingTermCache::prune(cache, db, now, {});
    PendingTermCache::save(cache, db);
    if (automatic) promoteAllowedCandidates(db, now);
    return count;
  });
}

int64_t TermVerdictStore::deleteForRevet(bool automatic) {
  return store_->write(automatic, [](StoreDb& db) {
    const int64_t deleted = db.prepare("DELETE FROM term_verdicts").execute();
    auto cache = PendingTermCache::load(db);
    int64_t cleared = 0;
    for (auto& [_, record] : cache) {
      if (!record.attempt) continue;
      record.attempt.reset();
      ++cleared;
    }
    PendingTermCache::save(cache, db);
    return deleted + cleared;
  });
}

int64_t TermVerdictStore::deleteUsageVerifiedRows() {
  return store_->write(false, [](StoreDb& db) {
    return db.prepare("DELETE FROM term_verdicts WHERE verdict = 'usage_verified'").execute();
  });
}

int64_t TermVerdictStore::deleteAll() {
  return store_->write(false, [](StoreDb& db) {
    const int64_t deleted = db.prepare("DELETE FROM term_verdicts").execute();
    StoreSql::deleteMeta(db, PendingTermCache::metaKey);
    return deleted;
  });
}

}  // namespace parlix
