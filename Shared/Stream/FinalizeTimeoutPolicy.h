// How long a stream may wait for its last recognition result.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/EngineType.h"

namespace parlix {

// Stateless; any thread. All values are seconds.
struct FinalizeTimeoutPolicy {
  static constexpr double sonioxFinalizeMinimum = 3.0;
  static constexpr double unifiedFinalizeCap = 3.0;
  static constexpr double localCompletenessFinalizeCap = 30.0;
  static constexpr double finalChunkSlackSeconds = 0.2;
  static constexpr double finalizeSafetyMarginSeconds = 0.2;

  // 30 for nemotronASRSwiftStreaming, 3 for every other engine.
  static double defaultFinalizeTimeout(EngineType engine);
  // 30 for the Qwen3 and Nemotron local engines, 3 otherwise.
  static double finalizeCap(EngineType engine);
  // Absent (or NaN) becomes 3; then at most `max`, then at least `min` (min wins).
  static double clamp(std::optional<double> seconds, double min, double max);
  // Between 0.05 and 3 (absent or NaN: 3); exactly 3 whenever "soniox" is the hint or
  // one of the selected engines (exact identifiers).
  static double adjustedForSoniox(std::optional<double> seconds, const std::optional<std::string>& engineHint,
                                  const std::optional<std::vector<std::string>>& selectedEngines);
  // The wait a cloud engine grants its final response: at most 1 s without content, at
  // most 2 s with content seen in the last second (or at an unknown time), and at least
  // 0.1 s below that ceiling. A requested value that is not a number gets the ceiling.
  static double adaptiveCloudTimeout(bool hasContent,
                                     std::optional<std::chrono::system_clock::time_point> lastContentTimestamp,
                                     double requestedTimeout,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
};

}  // namespace parlix
