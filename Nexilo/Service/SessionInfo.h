// What the orchestrator remembers of one audio stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Protocols/ProtocolTypes.h"

namespace parlix {

// A plain value. All fields but lastActivityAt are fixed when the stream starts.
struct SessionInfo {
  using Clock = std::chrono::system_clock;

  std::int64_t sampleRate = 0;  // Hz
  std::optional<std::string> engineHint;
  std::optional<std::vector<std::string>> selectedEngines;
  std::optional<std::string> strategy;
  bool aiEnhancement = false;
  std::optional<std::string> language;
  std::optional<Data> engineConfigsData;      // JSON map of engine identifier to EngineStreamConfig
  std::optional<Data> asrAdvancedConfigData;  // JSON of ASRAdvancedConfig
  Clock::time_point createdAt{};
  Clock::time_point lastActivityAt{};  // moved by every audio chunk
};

}  // namespace parlix
