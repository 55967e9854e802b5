// The verdicts a language model gave on learned terms: kept in `term_verdicts`, with
// uncertain judgements kept apart in the pending-term cache, and a fresh automatic
// verdict promoting the candidate terms it now allows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Shared/MemoryStore/TermVerdictIndex.h"
#include "Shared/MemoryStore/TermVerdictRecord.h"

namespace parlix {

class PersonalContextStore;

// Holds nothing but its store; every method is one transaction of that store, with its
// thread words. Only verified and suspect verdicts become rows; an uncertain one is the
// key's attempt in the pending-term cache, and a key never has both.
class TermVerdictStore {
 public:
  explicit TermVerdictStore(std::shared_ptr<PersonalContextStore> store) : store_(std::move(store)) {}

  TermVerdictIndex fetchIndex();
  // Every readable row, by folded key; unreadable rows (the retired "usage_verified"
  // among them) are skipped.
  std::vector<TermVerdictRecord> fetchAll();
  // Prompt versions of the rows and of the cached attempts.
  std::set<std::string> fetchPromptVersions();
  // Every judgement that still counts at `now`: a row wins over an attempt.
  std::map<std::string, TermVerdictRecord> fetchJudged(Date now);
  // Prunes the cache and returns its excerpts by folded key. Always an automatic write.
  std::map<std::string, std::string> pendingEvidence(Date now);
  // Stores the records in order (a later one of the same key decides); an automatic
  // upsert then promotes the candidates it allows and sweeps stale terms. Returns rows
  // written plus attempts recorded.
  int64_t upsert(const std::vector<TermVerdictRecord>& records, bool automatic, Date now);
  // Drops every verdict and attempt (excerpts stay) for a new judging prompt.
  int64_t deleteForRevet(bool automatic);
  int64_t deleteUsageVerifiedRows();
  // Every verdict and the whole pending-term cache.
  int64_t deleteAll();

 private:
  std::shared_ptr<PersonalContextStore> store_;
};

}  // namespace parlix
