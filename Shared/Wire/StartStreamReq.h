// The app's request to open a recognition stream, with everything the speech service needs
// to start its engines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/EngineStreamConfig.h"

namespace parlix {

// A plain value; its JSON (snake_case, absent optionals omitted) is the data argument of
// the orchestrator's startStream call. Engines travel as identifier texts.
struct StartStreamReq {
  std::string streamId{};
  int64_t sampleRate = 0;  // Hz
  std::optional<std::string> engineHint{};
  std::optional<std::vector<std::string>> selectedEngines{};
  std::optional<std::string> strategy{};  // "speed", "hybrid" or "all"
  std::optional<bool> aiEnhancement{};
  std::optional<std::string> language{};
  std::optional<std::map<std::string, EngineStreamConfig>> engineConfigs{};  // keyed by engine identifier
  std::optional<ASRAdvancedConfig> asrAdvancedConfig{};

  bool operator==(const StartStreamReq&) const = default;
};

// "stream_id" and "sample_rate" are required.
void to_json(nlohmann::json& j, const StartStreamReq& r);
void from_json(const nlohmann::json& j, StartStreamReq& r);

}  // namespace parlix
