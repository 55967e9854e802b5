// The periodic clean-up of learned vocabulary: stale, suspect or surplus candidate terms,
// verdicts of terms no entry holds any more, and the pending-term cache.
#pragma once

#include <cstdint>
#include <memory>

#include "Shared/MemoryStore/StoreSql.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

class PersonalContextStore;

// Holds nothing but its store; maintain() is one automatic write of that store, with its
// thread words.
class MemoryTermMaintenance {
 public:
  static constexpr double candidateGrace = 2'592'000;          // 30 days
  static constexpr double extendedCandidateGrace = 7'776'000;  // 90 days, for terms still awaiting a first verdict
  static constexpr double vettingRecencyWindow = 2'592'000;
  static constexpr int64_t youngVettedCandidateCap = 500;
  static constexpr double orphanVerdictGrace = 2'592'000;
  static constexpr int64_t orphanVerdictCap = 500;

  explicit MemoryTermMaintenance(std::shared_ptr<PersonalContextStore> store) : store_(std::move(store)) {}

  // The three sweeps; returns the candidate entries deleted.
  int64_t maintain(Date now);

  // Inside a caller's write transaction (the automatic verdict upsert runs them too).
  static int64_t sweepCandidates(StoreDb& db, Date now);
  static void sweepOrphanVerdicts(StoreDb& db, Date now);

 private:
  std::shared_ptr<PersonalContextStore> store_;
};

}  // namespace parlix
