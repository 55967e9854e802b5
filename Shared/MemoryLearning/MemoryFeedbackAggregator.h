// Turns feedback events into adjusted copies of the entries they name: confidence, use
// and reject counts, last use and update times move by fixed rules.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "Shared/Memory/PersonalContextEntry.h"
#include "Shared/MemoryLearning/MemoryFeedback.h"

namespace parlix {

// A value; any thread.
struct MemoryFeedbackAggregationRules {
  double strongPositiveConfidenceDelta = 0.08;   // accepted, correction
  double weakNegativeConfidenceDelta = -0.03;    // dismissed
  double decayOnlyConfidenceMultiplier = 0.995;  // edited, ignored; 0…1
  int64_t positiveRejectRecovery = 1;            // never negative
  int64_t weakNegativeRejectIncrement = 1;       // never negative

  // The multiplier into 0…1 (not a number → 1), negative integers to 0; deltas as given.
  static MemoryFeedbackAggregationRules make(double strongPositiveConfidenceDelta, double weakNegativeConfidenceDelta,
                                             double decayOnlyConfidenceMultiplier, int64_t positiveRejectRecovery,
                                             int64_t weakNegativeRejectIncrement);
  static const MemoryFeedbackAggregationRules& defaults();
  bool operator==(const MemoryFeedbackAggregationRules&) const = default;
};

struct MemoryFeedbackBucketKey {
  MemoryFeedbackChannel channel = MemoryFeedbackChannel::asr;
  MemoryFeedbackOutcome outcome = MemoryFeedbackOutcome::accepted;
  MemoryFeedbackLatencyBucket latencyBucket = MemoryFeedbackLatencyBucket::unknown;

  auto operator<=>(const MemoryFeedbackBucketKey&) const = default;
};

struct MemoryFeedbackAggregationSummary {
  int64_t appliedEvents = 0;             // events that updated at least one entry
  int64_t unattributedEvents = 0;        // events naming no entry
  int64_t missingEntryAttributions = 0;  // named ids matching no given entry
  std::map<MemoryFeedbackBucketKey, int64_t> countsByBucket;

  bool operator==(const MemoryFeedbackAggregationSummary&) const = default;
};

struct MemoryFeedbackAggregationResult {
  std::unordered_map<Uuid, PersonalContextEntry> entriesById;  // every entry passed in
  MemoryFeedbackAggregationSummary summary;

  bool operator==(const MemoryFeedbackAggregationResult&) const = default;
};

// Pure functions; any thread.
class MemoryFeedbackAggregator {
 public:
  // Applies the events in time order (ties by id text) to the entries (distinct ids).
  static MemoryFeedbackAggregationResult aggregate(const std::vector<PersonalContextEntry>& entries,
                                                   const std::vector<MemoryFeedbackEvent>& events,
                                                   const MemoryFeedbackAggregationRules& rules);
};

}  // namespace parlix
