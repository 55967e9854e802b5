// Whether a learned term may be used: a term from a source that needs vetting only once
// a language model judged it and did not find it suspect, and the term sanitiser
// accepts it, unless the user confirmed the entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryStore/StoreSql.h"

namespace parlix {

// An immutable value; any thread. Keys are folded keys (MemoryEntityNormalizer).
class TermVerdictIndex {
 public:
  using KeySet = std::unordered_set<std::string>;

  TermVerdictIndex() = default;
  // judgedKeys becomes the given judged keys united with the suspect keys.
  TermVerdictIndex(KeySet suspectKeys, KeySet judgedKeys, KeySet confirmedKeys);

  const KeySet& suspectKeys() const { return suspectKeys_; }
  const KeySet& judgedKeys() const { return judgedKeys_; }
  const KeySet& confirmedKeys() const { return confirmedKeys_; }
  bool isEmpty() const { return judgedKeys_.empty() && confirmedKeys_.empty(); }

  // Sources the user made (manual, confirmedCorrection, migratedHotword) always; others
  // when confirmed, or judged, not suspect and accepted by the term sanitiser.
  bool allows(std::string_view text, std::optional<EntrySource> source) const;
  // Held back by a suspect verdict the user did not overrule.
  bool isSuspect(std::string_view text) const;
  // The usable entries, in the order given; only primaryText and source are consulted.
  std::vector<PersonalContextEntry> filtered(const std::vector<PersonalContextEntry>& entries) const;

  // Built inside a caller's transaction: runs the plain-access check, then reads the
  // verdicts, the term controls and the confirmed entries' texts.
  static TermVerdictIndex load(StoreDb& db);
  // True for manual, confirmedCorrection and migratedHotword.
  static bool isNeverVetted(std::optional<EntrySource> source);

  bool operator==(const TermVerdictIndex&) const = default;

 private:
  bool allowsKey(const std::string& key) const;
  KeySet suspectKeys_;
  KeySet judgedKeys_;
  KeySet confirmedKeys_;
};

}  // namespace parlix
