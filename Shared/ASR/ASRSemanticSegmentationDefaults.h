// Built-in segmentation timings of the recognition engines.
#pragma once

#include <cstdint>

namespace parlix {

struct ASRSemanticSegmentationDefaults {
  static constexpr int64_t sonioxNonFinalTokensDurationMs = 2000;
  static constexpr int64_t sonioxEndpointDelayMs = 2000;
  static constexpr int64_t deepgramEndpointingMs = 1000;
  static constexpr int64_t deepgramUtteranceEndMs = 1200;
  static constexpr double deepgramUttSplitSeconds = 1.2;
  static constexpr double elevenLabsVADSilenceThresholdSecs = 1.5;
  static constexpr double elevenLabsVADThreshold = 0.4;
  static constexpr int64_t appSideVADSilenceDurationMs = 800;
  static constexpr int64_t qwenVADSilenceDurationMs = 800;
};

}  // namespace parlix
