// Normalisation, retry schedule and JSON of the style-learning state.
#include "Shared/Memory/MemoryStyleLearningSnapshot.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {

constexpr std::string_view kModelUnavailable = "model_unavailable";

std::size_t textBytes(const std::vector<MemoryStyleObservation>& observations) {
  std::size_t bytes = 0;
  for (const auto& o : observations) bytes += o.injectedText.size() + o.observedText.size();
  return bytes;
}

}  // namespace

MemoryStyleLearningSnapshot MemoryStyleLearningSnapshot::fresh(Mode mode, double acceptAfterEpoch) {
  MemoryStyleLearningSnapshot s;
  s.mode = mode;
  s.revision = Uuid::random();
  s.acceptAfterEpoch = acceptAfterEpoch;
  return s;
}

void MemoryStyleLearningSnapshot::normalize(Date now) {
  const double nowSeconds = secondsSince1970(now);
  if (draftStatus == DraftStatus::generating && nowSeconds - draftStartedAtEpoch.value_or(0) > draftTimeout) {
    draftStatus = DraftStatus::failed;
    failureReason = "timeout";
    failedAttemptCount = failedAttemptCount.value_or(0) + 1;
    lastFailedAtEpoch = nowSeconds;
  }
  std::erase_if(observations, [&](const MemoryStyleObservation& o) {
    const double at = secondsSince1970(o.observedAt);
    return at <= nowSeconds - retention || at > nowSeconds;
  });
  std::stable_sort(observations.begin(), observations.end(),
                   [](const MemoryStyleObservation& a, const MemoryStyleObservation& b) {
                     if (a.observedAt != b.observedAt) return a.observedAt < b.observedAt;
                     return a.sessionID.uuidString() < b.sessionID.uuidString();
                   });
  while (observations.size() > maximumObservations || textBytes(observations) > maximumTextBytes) {
    observations.erase(observations.begin());
  }
}

std::optional<Date> MemoryStyleLearningSnapshot::lastAttemptAt() const {
  if (!draftStartedAtEpoch) return std::nullopt;
  return dateFromSecondsSince1970(*draftStartedAtEpoch);
}

std::optional<Date> MemoryStyleLearningSnapshot::nextAutomaticRetryAt() const {
  if (draftStatus != DraftStatus::failed || failureReason == kModelUnavailable) return std::nullopt;
  if (!failedAttemptCount || !lastFailedAtEpoch || *failedAttemptCount < 1) return distantPastDate();
  if (*failedAttemptCount > static_cast<int64_t>(automaticRetryDelays.size())) return std::nullopt;
  return dateFromSecondsSince1970(*lastFailedAtEpoch +
                                  automaticRetryDelays[static_cast<std::size_t>(*failedAttemptCount - 1)]);
}

bool MemoryStyleLearningSnapshot::isAutomaticRetryExhausted() const {
  return draftStatus == DraftStatus::failed && failureReason != kModelUnavailable && failedAttemptCount &&
         *failedAttemptCount >= 4;
}

bool MemoryStyleLearningSnapshot::operator==(const MemoryStyleLearningSnapshot& o) const {
  return mode == o.mode && revision == o.revision && observations == o.observations &&
         lastEvidenceFingerprint == o.lastEvidenceFingerprint && lastContextFingerprint == o.lastContextFingerprint &&
         failureReason == o.failureReason && lastAttemptObservationIDs == o.lastAttemptObservationIDs &&
         draftStatus == o.draftStatus && draftStartedAtEpoch == o.draftStartedAtEpoch &&
         failedAttemptCount == o.failedAttemptCount && lastFailedAtEpoch == o.lastFailedAtEpoch &&
         acceptAfterEpoch == o.acceptAfterEpoch;
}

void to_json(nlohmann::json& j, const MemoryStyleLearningSnapshot& s) {
  j = {{"mode", kStyleLearningModeTable.raw(s.mode)},
       {"revision", s.revision},
       {"observations", s.observations},
       {"acceptAfterEpoch", s.acceptAfterEpoch}};
  putOptional(j, "lastEvidenceFingerprint", s.lastEvidenceFingerprint);
  putOptional(j, "lastContextFingerprint", s.lastContextFingerprint);
  putOptional(j, "failureReason", s.failureReason);
  putOptional(j, "lastAttemptObservationIDs", s.lastAttemptObservationIDs);
  putOptionalRawValue(j, "draftStatus", s.draftStatus, kStyleDraftStatusTable);
  putOptional(j, "draftStartedAtEpoch", s.draftStartedAtEpoch);
  putOptional(j, "failedAttemptCount", s.failedAttemptCount);
  putOptional(j, "lastFailedAtEpoch", s.lastFailedAtEpoch);
}

void from_json(const nlohmann::json& j, MemoryStyleLearningSnapshot& s) {
  s.mode = requiredRawValue(j, "mode", kStyleLearningModeTable);
  s.revision = requiredField<Uuid>(j, "revision");
  s.observations = requiredField<std::vector<MemoryStyleObservation>>(j, "observations");
  s.lastEvidenceFingerprint = optionalField<std::string>(j, "lastEvidenceFingerprint");
  s.lastContextFingerprint = optionalField<std::string>(j, "lastContextFingerprint");
  s.failureReason = optionalField<std::string>(j, "failureReason");
  s.lastAttemptObservationIDs = optionalField<std::vector<Uuid>>(j, "lastAttemptObservationIDs");
  s.draftStatus = optionalRawValue(j, "draftStatus", kStyleDraftStatusTable);
  s.draftStartedAtEpoch = optionalField<double>(j, "draftStartedAtEpoch");
  s.failedAttemptCount = optionalField<int64_t>(j, "failedAttemptCount");
  s.lastFailedAtEpoch = optionalField<double>(j, "lastFailedAtEpoch");
  s.acceptAfterEpoch = requiredField<double>(j, "acceptAfterEpoch");
}

}  // namespace parlix
