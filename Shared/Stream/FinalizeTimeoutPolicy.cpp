// Finalize time-outs per engine and the adaptive wait of the cloud engines.
#include "Shared/Stream/FinalizeTimeoutPolicy.h"

#include <algorithm>
#include <cmath>

namespace parlix {

namespace {
constexpr double kDefaultSeconds = 3.0;
constexpr double kSonioxFloor = 0.05;
constexpr double kMinimumCloudWait = 0.1;
}  // namespace

double FinalizeTimeoutPolicy::defaultFinalizeTimeout(EngineType engine) {
  return engine == EngineType::nemotronASRSwiftStreaming ? localCompletenessFinalizeCap : kDefaultSeconds;
}

double FinalizeTimeoutPolicy::finalizeCap(EngineType engine) {
  switch (engine) {
    case EngineType::qwenASRSwiftStreaming:
    case EngineType::nemotronASRSwiftStreaming:
      return localCompletenessFinalizeCap;
    default:
      return unifiedFinalizeCap;
  }
}

double FinalizeTimeoutPolicy::clamp(std::optional<double> seconds, double min, double max) {
  double value = seconds && !std::isnan(*seconds) ? *seconds : kDefaultSeconds;
  value = std::min(value, max);
  return std::max(value, min);
}

double FinalizeTimeoutPolicy::adjustedForSoniox(std::optional<double> seconds,
                                                const std::optional<std::string>& engineHint,
                                                const std::optional<std::vector<std::string>>& selectedEngines) {
  double value = seconds && !std::isnan(*seconds) ? *seconds : kDefaultSeconds;
  value = std::max(std::min(value, unifiedFinalizeCap), kSonioxFloor);
  const auto soniox = EngineTypes::rawValue(EngineType::soniox);
  const bool involvesSoniox =
      (engineHint && *engineHint == soniox) ||
      (selectedEngines && std::find(selectedEngines->begin(), selectedEngines->end(), soniox) != selectedEngines->end());
  if (involvesSoniox) value = std::max(value, sonioxFinalizeMinimum);
  return value;
}

double FinalizeTimeoutPolicy::adaptiveCloudTimeout(bool hasContent,
                                                   std::optional<std::chrono::system_clock::time_point> lastContentTimestamp,
                                                   double requestedTimeout, std::chrono::system_clock::time_point now) {
  double ceiling = 1.0;
  if (hasContent) {
    ceiling = 2.0;
    if (lastContentTimestamp) {
      const double elapsed = std::chrono::duration<double>(now - *lastContentTimestamp).count();
      ceiling = elapsed > 1.0 ? 1.0 : 2.0;
    }
  }
  if (std::isnan(requestedTimeout)) return ceiling;
  return std::min(ceiling, std::max(requestedTimeout, kMinimumCloudWait));
}

}  // namespace parlix
