// What a stored session keeps to run its recognition and its rewrite again: the
// recognition request as made, the language-model request as made and the corrections
// confirmed during the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/AIReplayInput.h"

namespace parlix {

// How the session's recognition received the audio.
enum class ASRReplayTransport { streaming, batch };

inline constexpr EnumTable<ASRReplayTransport, 2> kASRReplayTransportTable{{{
    {ASRReplayTransport::streaming, "streaming"},
    {ASRReplayTransport::batch, "batch"},
}}};

void to_json(nlohmann::json& j, ASRReplayTransport transport);
void from_json(const nlohmann::json& j, ASRReplayTransport& transport);

// The recognition request of one session. A value; any thread.
struct ASRReplayInput {
  ReplayCaptureSource capturedFrom = ReplayCaptureSource::original;
  std::string originalEngine;  // normally an EngineType raw value
  std::optional<std::string> originalModel;
  ASRReplayTransport transport = ASRReplayTransport::streaming;
  double sampleRate = 0;  // hertz
  AggregationStrategy aggregationStrategy = AggregationStrategy::speed;
  GlobalASRConfig effectiveConfig;

  // SHA-256 of the canonical JSON (sorted keys); the empty text when the input cannot be
  // encoded (a sample rate that is not a finite number).
  std::string requestFingerprint() const;

  bool operator==(const ASRReplayInput& other) const;
};

// Keys equal the field names; "originalModel" only when present.
void to_json(nlohmann::json& j, const ASRReplayInput& input);
void from_json(const nlohmann::json& j, ASRReplayInput& input);

// A value; any thread. Parts are filled once each; an absent part was not captured.
struct SessionReplaySnapshot {
  static constexpr int64_t currentSchemaVersion = 1;
  static constexpr int64_t currentContractVersion = 1;

  int64_t schemaVersion = currentSchemaVersion;
  int64_t contractVersion = currentContractVersion;
  std::optional<ASRReplayInput> asr;
  std::optional<AIReplayInput> ai;
  std::optional<std::vector<AIReplayCorrection>> sessionCorrections;  // an empty list is a captured part

  // Empty when the snapshot may be replayed as captured; otherwise, ascending,
  // "replay_contract_unsupported" and/or "replay_schema_unsupported".
  std::vector<std::string> compatibilityReasons() const;

  // A copy with the part set, when it is still absent; otherwise an unchanged copy.
  SessionReplaySnapshot fillingASRIfMissing(const ASRReplayInput& input) const;
  SessionReplaySnapshot fillingAIIfMissing(const AIReplayInput& input) const;
  SessionReplaySnapshot fillingSessionCorrectionsIfMissing(const std::vector<AIReplayCorrection>& corrections) const;

  bool operator==(const SessionReplaySnapshot& other) const = default;
};

// "schemaVersion" and "contractVersion" always; the parts when present.
void to_json(nlohmann::json& j, const SessionReplaySnapshot& s);
void from_json(const nlohmann::json& j, SessionReplaySnapshot& s);

}  // namespace parlix
