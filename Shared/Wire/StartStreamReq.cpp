// JSON of StartStreamReq.
#include "Shared/Wire/StartStreamReq.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

void to_json(nlohmann::json& j, const StartStreamReq& r) {
  j = nlohmann::json{{"stream_id", r.streamId}, {"sample_rate", r.sampleRate}};
  putOptional(j, "engine_hint", r.engineHint);
  putOptional(j, "selected_engines", r.selectedEngines);
  putOptional(j, "strategy", r.strategy);
  putOptional(j, "ai_enhancement", r.aiEnhancement);
  putOptional(j, "language", r.language);
  putOptional(j, "engine_configs", r.engineConfigs);
  putOptional(j, "asr_advanced_config", r.asrAdvancedConfig);
}

void from_json(const nlohmann::json& j, StartStreamReq& r) {
  r.streamId = requiredField<std::string>(j, "stream_id");
  r.sampleRate = requiredField<int64_t>(j, "sample_rate");
  r.engineHint = optionalField<std::string>(j, "engine_hint");
  r.selectedEngines = optionalField<std::vector<std::string>>(j, "selected_engines");
  r.strategy = optionalField<std::string>(j, "strategy");
  r.aiEnhancement = optionalField<bool>(j, "ai_enhancement");
  r.language = optionalField<std::string>(j, "language");
  r.engineConfigs = optionalMapField<EngineStreamConfig>(j, "engine_configs");
  r.asrAdvancedConfig = optionalField<ASRAdvancedConfig>(j, "asr_advanced_config");
}

}  // namespace parlix
