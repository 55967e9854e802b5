// Application of feedback events to entries.
#include "Shared/MemoryLearning/MemoryFeedbackAggregator.h"

#include <algorithm>
#include <cmath>

namespace parlix {
namespace {

double clampConfidence(double value) { return std::isnan(value) ? 1.0 : std::max(0.0, std::min(value, 1.0)); }

void apply(PersonalContextEntry& entry, const MemoryFeedbackEvent& event, const MemoryFeedbackAggregationRules& rules) {
  switch (event.outcome) {
    case MemoryFeedbackOutcome::accepted:
    case MemoryFeedbackOutcome::correction:
      entry.confidence = clampConfidence(entry.confidence + rules.strongPositiveConfidenceDelta);
      entry.useCount += 1;
      entry.rejects = std::max<int64_t>(0, entry.rejects - rules.positiveRejectRecovery);
      entry.lastUsedAt = entry.lastUsedAt ? std::max(*entry.lastUsedAt, event.occurredAt) : event.occurredAt;
      break;
    case MemoryFeedbackOutcome::dismissed:
      entry.confidence = clampConfidence(entry.confidence + rules.weakNegativeConfidenceDelta);
      entry.rejects += rules.weakNegativeRejectIncrement;
      break;
    case MemoryFeedbackOutcome::edited:
    case MemoryFeedbackOutcome::ignored:
      entry.confidence = clampConfidence(entry.confidence * rules.decayOnlyConfidenceMultiplier);
      break;
  }
  entry.updatedAt = std::max(entry.updatedAt, event.occurredAt);
}

}  // namespace

MemoryFeedbackAggregationRules MemoryFeedbackAggregationRules::make(double strongPositive, double weakNegative,
                                                                    double decayMultiplier, int64_t recovery,
                                                                    int64_t increment) {
  MemoryFeedbackAggregationRules rules;
  rules.strongPositiveConfidenceDelta = strongPositive;
  rules.weakNegativeConfidenceDelta = weakNegative;
  rules.decayOnlyConfidenceMultiplier = clampConfidence(decayMultiplier);
  rules.positiveRejectRecovery = std::max<int64_t>(0, recovery);
  rules.weakNegativeRejectIncrement = std::max<int64_t>(0, increment);
  return rules;
}

const MemoryFeedbackAggregationRules& MemoryFeedbackAggregationRules::defaults() {
  static const MemoryFeedbackAggregationRules rules;
  return rules;
}

MemoryFeedbackAggregationResult MemoryFeedbackAggregator::aggregate(const std::vector<PersonalContextEntry>& entries,
                                                                    const std::vector<MemoryFeedbackEvent>& events,
                                                                    const MemoryFeedbackAggregationRules& rules) {
  MemoryFeedbackAggregationResult result;
  for (const auto& entry : entries) result.entriesById.insert_or_assign(entry.id, entry);
  std::vector<const MemoryFeedbackEvent*> ordered;
  for (const auto& event : events) ordered.push_back(&event);
  std::stable_sort(ordered.begin(), ordered.end(), [](const MemoryFeedbackEvent* a, const MemoryFeedbackEvent* b) {
    if (a->occurredAt != b->occurredAt) return a->occurredAt < b->occurredAt;
    return a->id.uuidString() < b->id.uuidString();
  });
  auto& summary = result.summary;
  for (const MemoryFeedbackEvent* event : ordered) {
    summary.countsByBucket[{event->channel, event->outcome, event->latencyBucket}] += 1;
    if (event->attribution.entryIds.empty()) {
      summary.unattributedEvents += 1;
      continue;
    }
    bool matched = false;
    for (const auto& id : event->attribution.entryIds) {
      const auto it = result.entriesById.find(id);
      if (it == result.entriesById.end()) {
        summary.missingEntryAttributions += 1;
        continue;
      }
      apply(it->second, *event, rules);
      matched = true;
    }
    if (matched) summary.appliedEvents += 1;
  }
  return result;
}

}  // namespace parlix
