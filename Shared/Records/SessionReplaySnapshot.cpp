// Compatibility, filling, fingerprints and JSON of the replay snapshot.
#include "Shared/Records/SessionReplaySnapshot.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Records/RecordFingerprint.h"

namespace parlix {

using record_equality::fieldEquals;

void to_json(nlohmann::json& j, ASRReplayTransport transport) { j = kASRReplayTransportTable.raw(transport); }

void from_json(const nlohmann::json& j, ASRReplayTransport& transport) {
  transport = rawValueFromJson(j, kASRReplayTransportTable, "ASRReplayTransport");
}

std::string ASRReplayInput::requestFingerprint() const { return record_fingerprint::fingerprint(nlohmann::json(*this)); }

bool ASRReplayInput::operator==(const ASRReplayInput& o) const {
  return capturedFrom == o.capturedFrom && fieldEquals(originalEngine, o.originalEngine) &&
         fieldEquals(originalModel, o.originalModel) && transport == o.transport && sampleRate == o.sampleRate &&
         aggregationStrategy == o.aggregationStrategy && effectiveConfig == o.effectiveConfig;
}

void to_json(nlohmann::json& j, const ASRReplayInput& input) {
  j = {{"capturedFrom", input.capturedFrom},
       {"originalEngine", input.originalEngine},
       {"transport", input.transport},
       {"sampleRate", input.sampleRate},
       {"aggregationStrategy", input.aggregationStrategy},
       {"effectiveConfig", input.effectiveConfig}};
  putOptional(j, "originalModel", input.originalModel);
}

void from_json(const nlohmann::json& j, ASRReplayInput& input) {
  input.capturedFrom = requiredRawValue(j, "capturedFrom", kReplayCaptureSourceTable);
  input.originalEngine = requiredField<std::string>(j, "originalEngine");
  input.originalModel = optionalField<std::string>(j, "originalModel");
  input.transport = requiredRawValue(j, "transport", kASRReplayTransportTable);
  input.sampleRate = requiredField<double>(j, "sampleRate");
  input.aggregationStrategy = requiredField<AggregationStrategy>(j, "aggregationStrategy");
  input.effectiveConfig = requiredField<GlobalASRConfig>(j, "effectiveConfig");
}

std::vector<std::string> SessionReplaySnapshot::compatibilityReasons() const {
  // Already in ascending order.
  std::vector<std::string> reasons;
  if (contractVersion > currentContractVersion) reasons.emplace_back("replay_contract_unsupported");
  if (schemaVersion > currentSchemaVersion) reasons.emplace_back("replay_schema_unsupported");
  return reasons;
}

SessionReplaySnapshot SessionReplaySnapshot::fillingASRIfMissing(const ASRReplayInput& input) const {
  SessionReplaySnapshot next = *this;
  if (!next.asr) next.asr = input;
  return next;
}

SessionReplaySnapshot SessionReplaySnapshot::fillingAIIfMissing(const AIReplayInput& input) const {
  SessionReplaySnapshot next = *this;
  if (!next.ai) next.ai = input;
  return next;
}

SessionReplaySnapshot SessionReplaySnapshot::fillingSessionCorrectionsIfMissing(
    const std::vector<AIReplayCorrection>& corrections) const {
  SessionReplaySnapshot next = *this;
  if (!next.sessionCorrections) next.sessionCorrections = corrections;
  return next;
}

void to_json(nlohmann::json& j, const SessionReplaySnapshot& s) {
  j = {{"schemaVersion", s.schemaVersion}, {"contractVersion", s.contractVersion}};
  putOptional(j, "asr", s.asr);
  putOptional(j, "ai", s.ai);
  putOptional(j, "sessionCorrections", s.sessionCorrections);
}

void from_json(const nlohmann::json& j, SessionReplaySnapshot& s) {
  s.schemaVersion = requiredField<int64_t>(j, "schemaVersion");
  s.contractVersion = requiredField<int64_t>(j, "contractVersion");
  s.asr = optionalField<ASRReplayInput>(j, "asr");
  s.ai = optionalField<AIReplayInput>(j, "ai");
  s.sessionCorrections = optionalField<std::vector<AIReplayCorrection>>(j, "sessionCorrections");
}

}  // namespace parlix
