// The state of style learning: the kept observations, the latest rule draft and its
// automatic-retry schedule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Memory/MemoryStyleObservation.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// A value; any thread. Times named "...Epoch" are seconds since 1970.
struct MemoryStyleLearningSnapshot {
  enum class Mode { learning, manual, paused };
  enum class DraftStatus { generating, applied, insufficient, failed };

  static constexpr double retention = 2'592'000;  // seconds (30 days)
  static constexpr std::size_t maximumObservations = 20;
  static constexpr std::size_t maximumTextBytes = 64'000;  // injected plus observed, over all
  static constexpr std::array<double, 3> automaticRetryDelays{3'600, 21'600, 86'400};
  static constexpr double draftTimeout = 60;  // seconds a draft may stay generating
  // The start of year 1 as seconds since 1970: accepts every session.
  static constexpr double distantPastEpoch = -62'135'769'600;

  Mode mode = Mode::learning;
  Uuid revision;  // a new one on pause, resume and retry invalidates work prepared before
  std::vector<MemoryStyleObservation> observations;  // oldest first
  std::optional<std::string> lastEvidenceFingerprint;
  std::optional<std::string> lastContextFingerprint;
  std::optional<std::string> failureReason;  // "timeout", "model_unavailable", …
  std::optional<std::vector<Uuid>> lastAttemptObservationIDs;
  std::optional<DraftStatus> draftStatus;
  std::optional<double> draftStartedAtEpoch;
  std::optional<int64_t> failedAttemptCount;
  std::optional<double> lastFailedAtEpoch;
  double acceptAfterEpoch = 0;  // sessions that started earlier are not observed

  // Mode M, a random revision, no observations, nothing else, acceptance time T.
  static MemoryStyleLearningSnapshot fresh(Mode mode, double acceptAfterEpoch);

  // A draft generating for more than 60 s fails with "timeout"; observations outside
  // (now - 30 days, now] go; the rest sorted by time (then session id text); the oldest
  // go while more than 20 remain or their texts exceed 64,000 bytes.
  void normalize(Date now);

  std::optional<Date> lastAttemptAt() const;
  // Only after a failure other than "model_unavailable": at once (the distant past)
  // without a count or failure time, then 1 h, 6 h, 24 h after the last failure; none
  // after the fourth.
  std::optional<Date> nextAutomaticRetryAt() const;
  bool isAutomaticRetryExhausted() const;

  bool operator==(const MemoryStyleLearningSnapshot& other) const;
};

inline constexpr EnumTable<MemoryStyleLearningSnapshot::Mode, 3> kStyleLearningModeTable{{{
    {MemoryStyleLearningSnapshot::Mode::learning, "learning"},
    {MemoryStyleLearningSnapshot::Mode::manual, "manual"},
    {MemoryStyleLearningSnapshot::Mode::paused, "paused"},
}}};

inline constexpr EnumTable<MemoryStyleLearningSnapshot::DraftStatus, 4> kStyleDraftStatusTable{{{
    {MemoryStyleLearningSnapshot::DraftStatus::generating, "generating"},
    {MemoryStyleLearningSnapshot::DraftStatus::applied, "applied"},
    {MemoryStyleLearningSnapshot::DraftStatus::insufficient, "insufficient"},
    {MemoryStyleLearningSnapshot::DraftStatus::failed, "failed"},
}}};

// "mode", "revision", "observations" and "acceptAfterEpoch" always written and required;
// the optional fields only when present.
void to_json(nlohmann::json& j, const MemoryStyleLearningSnapshot& s);
void from_json(const nlohmann::json& j, MemoryStyleLearningSnapshot& s);

}  // namespace parlix
