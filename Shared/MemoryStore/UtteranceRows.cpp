// Utterance rows: checks, payload, writer with its caps, and reader.
#include "Shared/MemoryStore/UtteranceRows.h"

#include <set>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/SharedError.h"
#include "Shared/Memory/UtteranceRetrievalTerms.h"
#include "Shared/MemoryStore/PersonalContextStoreError.h"
#include "Shared/Records/RecordFingerprint.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

bool isTrimmedAndFilled(const std::string& text) {
  return !text.empty() && UnicodeText::trimmingWhitespaceAndNewlines(text).size() == text.size();
}

std::optional<std::string> textOf(const SqliteStatement& row, std::string_view column) {
  const auto text = row.text(column);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::string utf8OrEmptyObject(std::string text) { return UnicodeText::isValidUtf8(text) ? text : "{}"; }

// The provenance texts this store writes, read without parsing.
std::optional<LearningTextProvenance> knownProvenance(std::string_view text) {
  static const auto known = [] {
    std::vector<std::pair<std::string, LearningTextProvenance>> table;
    for (const auto& [source, _] : kLearningTextSourceTable.entries) {
      for (const bool recorded : {false, true}) {
        const LearningTextProvenance p{source, recorded};
        table.emplace_back(nlohmann::json(p).dump(), p);
      }
    }
    return table;
  }();
  for (const auto& [written, provenance] : known) {
    if (written == text) return provenance;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> retrievalTermsOf(const SqliteStatement& row, std::string_view text) {
  const auto payloadText = row.text("retrieval_terms");
  const auto updatedAt = row.real("updated_at");
  if (!payloadText || !updatedAt) return std::nullopt;
  const auto payload = nlohmann::json::parse(*payloadText, nullptr, false);
  if (!payload.is_object()) return std::nullopt;
  const auto terms = payload.find("terms");
  const auto digest = payload.find("textDigest");
  const auto stamp = payload.find("updatedAt");
  if (terms == payload.end() || !terms->is_array() || digest == payload.end() || !digest->is_string() ||
      stamp == payload.end() || !stamp->is_number()) {
    return std::nullopt;
  }
  std::vector<std::string> list;
  for (const auto& term : *terms) {
    if (!term.is_string()) return std::nullopt;
    list.push_back(term.get<std::string>());
  }
  if (stamp->get<double>() != *updatedAt) return std::nullopt;
  if (digest->get<std::string>() != UtteranceRows::textDigest(text)) return std::nullopt;
  return UtteranceRetrievalTerms::validated(list);
}

}  // namespace

std::string UtteranceRows::textDigest(std::string_view text) { return record_fingerprint::sha256Hex(text); }

std::string UtteranceRows::termsPayload(const std::vector<std::string>& terms, std::string_view text, Date updatedAt) {
  try {
    const nlohmann::json payload = {
        {"terms", terms}, {"textDigest", textDigest(text)}, {"updatedAt", secondsSince1970(updatedAt)}};
    return utf8OrEmptyObject(payload.dump());
  } catch (const std::exception& e) {
    throw SharedError::encodingFailed(std::string("UtteranceTermPayload: ") + e.what());
  }
}

void UtteranceRows::validate(const std::vector<Utterance>& utterances) {
  for (const auto& u : utterances) {
    const bool valid = isTrimmedAndFilled(u.id) && isTrimmedAndFilled(u.subjectKey) &&
                       (!u.projectRemoteKey || isTrimmedAndFilled(*u.projectRemoteKey)) &&
                       (!u.threadKey || isTrimmedAndFilled(*u.threadKey)) &&
                       (!u.retrievalTerms || UtteranceRetrievalTerms::validated(*u.retrievalTerms)) &&
                       !UnicodeText::trimmingWhitespaceAndNewlines(u.text).empty();
    if (!valid) throw PersonalContextStoreError::integrityCheckFailed("invalid utterance");
  }
}

Utterance UtteranceRows::decode(const SqliteStatement& row) {
  Utterance u;
  const auto id = textOf(row, "id");
  const auto sessionText = row.text("session_id");
  const auto sessionId = sessionText ? Uuid::parse(*sessionText) : std::nullopt;
  const auto kindText = row.text("subject_kind");
  const auto kind = kindText ? kUtteranceSubjectKindTable.parse(*kindText) : std::nullopt;
  const auto subjectKey = textOf(row, "subject_key");
  const auto text = textOf(row, "text");
  if (!id || id->empty() || !sessionId || !kind || !subjectKey || subjectKey->empty() || !text || text->empty()) {
    throw PersonalContextStoreError::integrityCheckFailed("invalid utterances row");
  }
  u.id = *id;
  u.sessionId = *sessionId;
  u.subjectKind = *kind;
  u.subjectKey = *subjectKey;
  u.projectRemoteKey = textOf(row, "project_remote_key");
  u.threadKey = textOf(row, "thread_key");
  u.displayName = textOf(row, "display_name");
  u.text = *text;
  if (const auto provenance = row.text("text_provenance")) {
    u.provenance = knownProvenance(*provenance);
    if (!u.provenance) {
      const auto parsed = nlohmann::json::parse(*provenance, nullptr, false);
      try {
        if (!parsed.is_discarded()) u.provenance = parsed.get<LearningTextProvenance>();
      } catch (const std::exception&) {
        // An unreadable provenance reads as none; it never fails the row.
        u.provenance.reset();
      }
    }
  }
  u.retrievalTerms = retrievalTermsOf(row, u.text);
  u.retrievalRevision = textOf(row, "retrieval_revision");
  u.recordedAt = dateFromSecondsSince1970(row.real("recorded_at").value_or(0));
  u.updatedAt = dateFromSecondsSince1970(row.real("updated_at").value_or(0));
  u.schemaVersion = row.int64("schema_version").value_or(4);
  return u;
}

std::vector<SqlValue> UtteranceRows::arguments(const Utterance& u) {
  SqlValue provenance = platform::SqlNull{};
  if (u.provenance) {
    try {
      provenance = utf8OrEmptyObject(nlohmann::json(*u.provenance).dump());
    } catch (const std::exception& e) {
      throw SharedError::encodingFailed(std::string("LearningTextProvenance: ") + e.what());
    }
  }
  SqlValue terms = platform::SqlNull{};
  if (u.retrievalTerms) terms = termsPayload(*u.retrievalTerms, u.text, u.updatedAt);
  return {u.id,
          u.sessionId.uuidString(),
          std::string(kUtteranceSubjectKindTable.raw(u.subjectKind)),
          u.subjectKey,
          platform::sqlValue(u.projectRemoteKey),
          platform::sqlValue(u.threadKey),
          platform::sqlValue(u.displayName),
          u.text,
          provenance,
          terms,
          platform::sqlValue(u.retrievalRevision),
          secondsSince1970(u.recordedAt),
          secondsSince1970(u.updatedAt),
          u.schemaVersion};
}

int64_t UtteranceRows::insert(StoreDb& db, const std::vector<Utterance>& utterances) {
  int64_t inserted = 0;
  std::vector<std::string> subjects;
  std::set<std::string> seen;
  for (const auto& u : utterances) {
    const auto changed =
        db.cached(
              "INSERT OR IGNORE INTO main.utterances(\n    id, session_id, subject_kind, subject_key, project_remote_key,\n"
              "    thread_key, display_name, text, text_provenance, retrieval_terms, retrieval_revision, recorded_at, "
              "updated_at, schema_version\n) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
            .bindAll(arguments(u))
            .execute();
    if (changed == 0) continue;
    ++inserted;
    if (seen.insert(u.subjectKey).second) subjects.push_back(u.subjectKey);
  }
  if (inserted == 0) return 0;
  for (const auto& subject : subjects) {
    db.cached(
          "DELETE FROM main.utterances WHERE id IN (\n    SELECT id FROM main.utterances\n    WHERE subject_key = ?\n"
          "    ORDER BY recorded_at DESC, id DESC\n    LIMIT -1 OFFSET ?\n)")
        .bindAll({subject, Utterance::maxPerSubject})
        .execute();
  }
  db.cached(
        "DELETE FROM main.utterances WHERE id IN (\n    SELECT id FROM main.utterances\n"
        "    ORDER BY recorded_at DESC, id DESC\n    LIMIT -1 OFFSET ?\n)")
      .bindAll({Utterance::maxTotal})
      .execute();
  return inserted;
}

std::vector<Utterance> UtteranceRows::fetch(StoreDb& db, std::string_view sql, const std::vector<SqlValue>& args) {
  return StoreSql::fetchRows(db, sql, args, &decode);
}

}  // namespace parlix
