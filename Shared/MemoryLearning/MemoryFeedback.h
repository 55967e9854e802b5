// Feedback on one use of memory entries: which entries an activation used, on which
// channel, what the user did with the result, how long it took and when.
#pragma once

#include <optional>
#include <vector>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/MemoryFeedbackAttribution.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class MemoryFeedbackChannel { asr, aiEnhancement, inputCompletion, memoryReview };

inline constexpr EnumTable<MemoryFeedbackChannel, 4> kMemoryFeedbackChannelTable{{{
    {MemoryFeedbackChannel::asr, "asr"},
    {MemoryFeedbackChannel::aiEnhancement, "aie"},
    {MemoryFeedbackChannel::inputCompletion, "ic"},
    {MemoryFeedbackChannel::memoryReview, "memory_review"},
}}};

enum class MemoryFeedbackOutcome { accepted, edited, correction, dismissed, ignored };

inline constexpr EnumTable<MemoryFeedbackOutcome, 5> kMemoryFeedbackOutcomeTable{{{
    {MemoryFeedbackOutcome::accepted, "accepted"},
    {MemoryFeedbackOutcome::edited, "edited"},
    {MemoryFeedbackOutcome::correction, "correction"},
    {MemoryFeedbackOutcome::dismissed, "dismissed"},
    {MemoryFeedbackOutcome::ignored, "ignored"},
}}};

enum class MemoryFeedbackLatencyBucket { under250ms, under700ms, under1500ms, over1500ms, timedOut, unknown };

inline constexpr EnumTable<MemoryFeedbackLatencyBucket, 6> kMemoryFeedbackLatencyBucketTable{{{
    {MemoryFeedbackLatencyBucket::under250ms, "under_250ms"},
    {MemoryFeedbackLatencyBucket::under700ms, "under_700ms"},
    {MemoryFeedbackLatencyBucket::under1500ms, "under_1500ms"},
    {MemoryFeedbackLatencyBucket::over1500ms, "over_1500ms"},
    {MemoryFeedbackLatencyBucket::timedOut, "timed_out"},
    {MemoryFeedbackLatencyBucket::unknown, "unknown"},
}}};

// A value identified by `id`; any thread. The fields the memory store and the
// aggregation read.
struct MemoryFeedbackEvent {
  Uuid id;
  MemoryFeedbackAttribution attribution;
  MemoryFeedbackChannel channel = MemoryFeedbackChannel::asr;
  MemoryFeedbackOutcome outcome = MemoryFeedbackOutcome::accepted;
  MemoryFeedbackLatencyBucket latencyBucket = MemoryFeedbackLatencyBucket::unknown;
  Date occurredAt;
  std::optional<Uuid> sourceSessionId;

  bool operator==(const MemoryFeedbackEvent&) const = default;
};

}  // namespace parlix
