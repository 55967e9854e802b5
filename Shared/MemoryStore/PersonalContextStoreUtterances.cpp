// Utterances of the memory store: insertion with caps, subject queries, corrections and
// retrieval terms.
#include "Shared/Foundation/SharedError.h"
#include "Shared/MemoryStore/PersonalContextStore.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "Shared/Memory/UtteranceRetrievalTerms.h"
#include "Shared/MemoryStore/UtteranceRows.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

void sortOldestFirst(std::vector<Utterance>& utterances) {
  std::sort(utterances.begin(), utterances.end(), [](const Utterance& a, const Utterance& b) {
    return a.recordedAt != b.recordedAt ? a.recordedAt < b.recordedAt : a.id < b.id;
  });
}

bool sameOptionalBytes(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || UtteranceRows::sameUTF8(*a, *b));
}

}  // namespace

int64_t PersonalContextStore::insertUtterances(const std::vector<Utterance>& utterances) {
  if (utterances.empty()) return 0;
  UtteranceRows::validate(utterances);
  return write(false, [&](StoreDb& db) { return UtteranceRows::insert(db, utterances); });
}

std::vector<Utterance> PersonalContextStore::fetchUtterances(const std::string& subjectKey,
                                                             const std::optional<std::string>& projectRemoteKey,
                                                             const std::optional<std::string>& threadKey,
                                                             int64_t limit) {
  if (limit <= 0 || subjectKey.empty()) return {};
  return read([&](StoreDb& db) {
    auto& stmt = db.cached(
        "SELECT * FROM utterances\nWHERE subject_key = :subjectKey\n"
        "   OR (:remoteKey IS NOT NULL AND project_remote_key = :remoteKey)\nORDER BY\n"
        "    CASE WHEN :threadKey IS NOT NULL AND thread_key = :threadKey THEN 0 ELSE 1 END,\n"
        "    CASE WHEN :remoteKey IS NOT NULL AND project_remote_key = :remoteKey THEN 0 ELSE 1 END,\n"
        "    recorded_at DESC, id DESC\nLIMIT :limit");
    stmt.bind(":subjectKey", subjectKey);
    stmt.bind(":remoteKey", platform::sqlValue(projectRemoteKey));
    stmt.bind(":threadKey", platform::sqlValue(threadKey));
    stmt.bind(":limit", limit);
    std::vector<Utterance> utterances;
    while (stmt.step()) utterances.push_back(UtteranceRows::decode(stmt));
    sortOldestFirst(utterances);
    return utterances;
  });
}

PersonalContextStore::UtteranceCandidates PersonalContextStore::fetchUtteranceCandidates(
    const SubjectHistorySubject& subject, Date asOf, int64_t limit, int64_t maxTextBytes, int64_t maxTotalBytes) {
  if (limit <= 0 || subject.subjectKey.empty()) return {};
  const std::optional<std::string> remote =
      subject.kind == UtteranceSubjectKind::project ? subject.projectRemoteKey : std::nullopt;
  return read([&](StoreDb& db) {
    auto& stmt = db.cached(UtteranceRows::kCandidatesQuery);
    stmt.bind(":kind", std::string(kUtteranceSubjectKindTable.raw(subject.kind)));
    stmt.bind(":key", subject.subjectKey);
    stmt.bind(":remote", platform::sqlValue(remote));
    stmt.bind(":now", secondsSince1970(asOf));
    stmt.bind(":maxBytes", maxTextBytes);
    stmt.bind(":limit", limit);
    stmt.bind(":thread", platform::sqlValue(subject.threadKey));
    stmt.bind(":totalBytes", maxTotalBytes);
    UtteranceCandidates result;
    bool first = true;
    while (stmt.step()) {
      if (first) {
        result.unreplayableCount = stmt.int64("unreplayable_count").value_or(0);
        result.budgetDroppedCount = stmt.int64("budget_dropped_count").value_or(0);
        first = false;
      }
      // The row that only carries the counts when nothing is kept has no id.
      if (!stmt.text("id")) continue;
      result.utterances.push_back(UtteranceRows::decode(stmt));
    }
    sortOldestFirst(result.utterances);
    return result;
  });
}

bool PersonalContextStore::updateUtteranceText(const Uuid& sessionId, const std::string& text,
                                               const std::optional<LearningTextProvenance>& provenance,
                                               Date updatedAt) {
  if (UnicodeText::trimmingWhitespaceAndNewlines(text).empty()) {
    throw PersonalContextStoreError::integrityCheckFailed("invalid utterance text");
  }
  SqlValue provenanceJson = platform::SqlNull{};
  if (provenance) {
    try {
      provenanceJson = nlohmann::json(*provenance).dump();
    } catch (const std::exception& e) {
      throw SharedError::encodingFailed(std::string("LearningTextProvenance: ") + e.what());
    }
  }
  return write(false, [&](StoreDb& db) {
    const auto rows =
        UtteranceRows::fetch(db, "SELECT * FROM utterances WHERE session_id = ?", {sessionId.uuidString()});
    if (rows.empty()) return false;
    const Utterance& stored = rows.front();
    if (UtteranceRows::sameUTF8(stored.text, text) && stored.provenance == provenance) return true;
    return db
               .cached(
                   "UPDATE utterances SET text = ?, text_provenance = ?, retrieval_terms = NULL, retrieval_revision = ?, "
                   "updated_at = ? WHERE session_id = ?")
               .bindAll({text, provenanceJson, Uuid::random().uuidString(), secondsSince1970(updatedAt),
                         sessionId.uuidString()})
               .execute() > 0;
  });
}

bool PersonalContextStore::attachUtteranceRetrievalTerms(
    const std::vector<std::string>& terms, const Utterance& utterance, const std::function<bool()>& isCurrent,
    const std::function<bool(const WriteStep&)>& withWritePermission) {
  const auto accepted = UtteranceRetrievalTerms::validated(terms);
  if (!accepted) return false;
  // Rebuilt from stored seconds, so it compares equal to the row read back.
  Utterance expected = utterance;
  expected.recordedAt = dateFromSecondsSince1970(secondsSince1970(utterance.recordedAt));
  expected.updatedAt = dateFromSecondsSince1970(secondsSince1970(utterance.updatedAt));
  const std::string payload = UtteranceRows::termsPayload(*accepted, utterance.text, utterance.updatedAt);
  return write(false, [&](StoreDb& db) {
    const WriteStep step = [&] {
      if (!isCurrent()) return false;
      auto stmt = db.prepare("SELECT * FROM utterances WHERE id = ?");
      stmt.bindAll({utterance.id});
      if (!stmt.step()) return false;
      const Utterance stored = UtteranceRows::decode(stmt);
      const auto rawText = stmt.text("text");
      if (!(stored == expected)) return false;
      if (!rawText || !UtteranceRows::sameUTF8(*rawText, utterance.text)) return false;
      stmt.reset();
      return db.cached("UPDATE utterances SET retrieval_terms = ? WHERE id = ?").bindAll({payload, utterance.id}).execute() == 1;
    };
    return withWritePermission(step);
  });
}

bool PersonalContextStore::verifySourceUtterances(const std::vector<Utterance>& utterances,
                                                  const SubjectHistorySubject& subject) {
  if (utterances.empty() || utterances.size() > 200) return false;
  std::set<std::string> ids;
  for (const auto& u : utterances) {
    if (!ids.insert(u.id).second) return false;
    const bool byKey = UtteranceRows::sameUTF8(u.subjectKey, subject.subjectKey);
    const bool byRemote = subject.kind == UtteranceSubjectKind::project && subject.projectRemoteKey &&
                          !subject.projectRemoteKey->empty() && u.projectRemoteKey &&
                          UtteranceRows::sameUTF8(*u.projectRemoteKey, *subject.projectRemoteKey);
    if (u.subjectKind != subject.kind || (!byKey && !byRemote)) return false;
  }
  return sourceValidationQueue_->read([&](StoreDb& db) {
    StoreSchema::checkPlainMetaAccess(db);
    std::vector<SqlValue> args;
    for (const auto& u : utterances) args.emplace_back(u.id);
    const auto stored = UtteranceRows::fetch(
        db, "SELECT * FROM main.utterances WHERE id IN (" + StoreSql::placeholders(args.size()) + ")", args);
    if (stored.size() != utterances.size()) return false;
    for (const auto& given : utterances) {
      const auto it = std::find_if(stored.begin(), stored.end(), [&](const Utterance& s) { return s.id == given.id; });
      if (it == stored.end()) return false;
      Utterance withoutTerms = *it;
      withoutTerms.retrievalTerms = given.retrievalTerms;
      const bool sameBytes = UtteranceRows::sameUTF8(it->text, given.text) &&
                             UtteranceRows::sameUTF8(it->subjectKey, given.subjectKey) &&
                             sameOptionalBytes(it->projectRemoteKey, given.projectRemoteKey) &&
                             sameOptionalBytes(it->threadKey, given.threadKey) &&
                             sameOptionalBytes(it->displayName, given.displayName);
      if (!(withoutTerms == given) || !sameBytes) return false;
    }
    return true;
  });
}

std::vector<Utterance> PersonalContextStore::fetchAllUtterances() {
  return read([](StoreDb& db) { return UtteranceRows::fetch(db, "SELECT * FROM utterances ORDER BY recorded_at ASC, id ASC"); });
}

int64_t PersonalContextStore::deleteAllUtterances() {
  return write(false, [](StoreDb& db) { return db.prepare("DELETE FROM utterances").execute(); });
}

}  // namespace parlix
