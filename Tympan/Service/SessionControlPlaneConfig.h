// A stream's configuration as the speech service holds it: the engines asked for, the
// strategy, the provider options, the per-engine settings and the derived engine
// configuration.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/EngineStreamConfig.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GlobalASRConfig.h"

namespace parlix {

// A plain value. The first one installed for a stream stays in force for its whole life.
struct SessionControlPlaneConfig {
  std::optional<std::vector<EngineType>> requestedEngines{};  // as selected; nullopt when none were named
  std::optional<AggregationStrategy> strategyOverride{};
  std::optional<ASRAdvancedConfig> advancedConfig{};
  std::map<EngineType, EngineStreamConfig> engineConfigs{};
  GlobalASRConfig globalConfig{};

  // From the raw call arguments; never fails. Undecodable configuration bytes are logged
  // and left out; a Deepgram model id in the engine settings becomes the model of the
  // Deepgram options; unknown engine identifiers and strategies are dropped.
  static SessionControlPlaneConfig make(const std::optional<std::vector<std::string>>& selectedEngines,
                                        const std::optional<std::string>& strategy,
                                        const std::optional<std::string>& language,
                                        const std::optional<std::string>& engineConfigsData,
                                        const std::optional<std::string>& asrAdvancedConfigData);
};

}  // namespace parlix
