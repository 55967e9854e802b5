// The language, audio format and advanced options the speech service hands an engine for
// one session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/ASR/ASRAdvancedConfig.h"

namespace parlix {

// A plain value; not encoded to JSON.
struct RecognitionConfig {
  std::string language{};
  int64_t sampleRate = 0;
  int64_t channels = 0;
  std::optional<ASRAdvancedConfig> asrAdvancedConfig{};
};

}  // namespace parlix
