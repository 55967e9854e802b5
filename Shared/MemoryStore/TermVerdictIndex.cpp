// The term verdict index: building it from the database and consulting it.
#include "Shared/MemoryStore/TermVerdictIndex.h"

#include "Shared/MemoryStore/LocalTermControls.h"
#include "Shared/MemoryStore/StoreSchema.h"
#include "Shared/Perception/MemoryEntityNormalizer.h"
#include "Shared/Text/MemoryTermSanitizer.h"

namespace parlix {

TermVerdictIndex::TermVerdictIndex(KeySet suspectKeys, KeySet judgedKeys, KeySet confirmedKeys)
    : suspectKeys_(std::move(suspectKeys)), judgedKeys_(std::move(judgedKeys)), confirmedKeys_(std::move(confirmedKeys)) {
  judgedKeys_.insert(suspectKeys_.begin(), suspectKeys_.end());
}

bool TermVerdictIndex::isNeverVetted(std::optional<EntrySource> source) {
  return source == EntrySource::manual || source == EntrySource::confirmedCorrection ||
         source == EntrySource::migratedHotword;
}

bool TermVerdictIndex::allowsKey(const std::string& key) const {
  if (confirmedKeys_.contains(key)) return true;
  if (!judgedKeys_.contains(key) || suspectKeys_.contains(key)) return false;
  return MemoryTermSanitizer::automaticTerm(key).has_value();
}

bool TermVerdictIndex::allows(std::string_view text, std::optional<EntrySource> source) const {
  if (isNeverVetted(source)) return true;
  return allowsKey(MemoryEntityNormalizer::foldedKey(text));
}

bool TermVerdictIndex::isSuspect(std::string_view text) const {
  if (suspectKeys_.empty()) return false;
  const auto key = MemoryEntityNormalizer::foldedKey(text);
  return suspectKeys_.contains(key) && !confirmedKeys_.contains(key);
}

std::vector<PersonalContextEntry> TermVerdictIndex::filtered(const std::vector<PersonalContextEntry>& entries) const {
  std::vector<PersonalContextEntry> kept;
  for (const auto& entry : entries) {
    if (allows(entry.primaryText, entry.source)) kept.push_back(entry);
  }
  return kept;
}

TermVerdictIndex TermVerdictIndex::load(StoreDb& db) {
  StoreSchema::checkPlainMetaAccess(db);
  KeySet suspect;
  KeySet judged;
  {
    auto stmt = db.prepare("SELECT folded_key, verdict FROM term_verdicts");
    while (stmt.step()) {
      const auto key = stmt.text("folded_key");
      const auto verdict = stmt.text("verdict");
      if (!key || !verdict) continue;
      if (*verdict == "verified") {
        judged.emplace(*key);
      } else if (*verdict == "suspect") {
        judged.emplace(*key);
        suspect.emplace(*key);
      }
    }
  }
  const auto controls = LocalTermControls::load(db);
  KeySet confirmed;
  if (!controls.confirmedEntryIDs.empty()) {
    const std::unordered_set<std::string> ids(controls.confirmedEntryIDs.begin(), controls.confirmedEntryIDs.end());
    auto stmt = db.prepare("SELECT id, primary_text FROM entries WHERE state != 'deleted'");
    while (stmt.step()) {
      const auto id = stmt.text("id");
      if (id && ids.contains(std::string(*id))) {
        confirmed.insert(MemoryEntityNormalizer::foldedKey(stmt.text("primary_text").value_or("")));
      }
    }
  }
  return TermVerdictIndex(std::move(suspect), std::move(judged), std::move(confirmed));
}

}  // namespace parlix
