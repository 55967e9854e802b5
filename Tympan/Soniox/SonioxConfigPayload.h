// The first message of every Soniox-protocol connection: model, audio format, endpoint
// detection, diarization, recognition context and language hints (and, for the
// provider, the API key).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GlobalASRConfig.h"

namespace parlix {

// Stateless; any thread. Writes log lines only (none names a session).
struct SonioxConfigPayload {
  static constexpr std::string_view defaultModel = "stt-rt-v5";

  // apiKey only for engines that send it in the message. Never fails.
  static nlohmann::json make(const std::optional<std::string>& model, const std::optional<std::string>& apiKey,
                             int sampleRate, int channels, const GlobalASRConfig& config, EngineType engineType);
  // Whether the model takes "max_endpoint_delay_ms": the lower-cased id is "parlix-asr-1"
  // or starts with stt-rt-v4/v5/v6 or stt-async-v4/v5.
  static bool supportsMaxEndpointDelay(std::string_view model);
};

}  // namespace parlix
