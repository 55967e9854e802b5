// What the orchestrator remembers of one audio stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Nexilo/Service/StreamAudio.h"
#include "Shared/Protocols/ProtocolTypes.h"

namespace parlix {

// A plain value. All fields but lastActivityAt, owner and finished are fixed when the
// stream starts; `audio` is shared by the copies.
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
  // The client connection that started the stream or sent its latest chunk (its
  // platform::Connection::id()); 0 when none is known.
  std::uint64_t owner = 0;
  bool finished = false;  // its last chunk was forwarded
  std::shared_ptr<StreamAudio> audio;
};

}  // namespace parlix
