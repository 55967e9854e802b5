// Building a stream's configuration from the raw call arguments.
#include "Tympan/Service/SessionControlPlaneConfig.h"

#include <set>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/CodableHelpers.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

// The configuration's language when the call names none: the one language every engine
// setting agrees on.
std::optional<std::string> agreedLanguage(const std::map<EngineType, EngineStreamConfig>& configs) {
  std::set<std::string> languages;
  for (const auto& [engine, config] : configs) {
    if (!config.language) continue;
    std::string language = trimmed(*config.language);
    if (!language.empty()) languages.insert(std::move(language));
  }
  if (languages.size() == 1) return *languages.begin();
  return std::nullopt;
}

}  // namespace

SessionControlPlaneConfig SessionControlPlaneConfig::make(const std::optional<std::vector<std::string>>& selectedEngines,
                                                          const std::optional<std::string>& strategy,
                                                          const std::optional<std::string>& language,
                                                          const std::optional<std::string>& engineConfigsData,
                                                          const std::optional<std::string>& asrAdvancedConfigData) {
  SessionControlPlaneConfig config;
  if (asrAdvancedConfigData) {
    try {
      config.advancedConfig = CodableHelpers::decode<ASRAdvancedConfig>(*asrAdvancedConfigData);
    } catch (const std::exception&) {
      AppLogger::asr().warning("⚠️ Failed to decode ASR advanced config; using defaults");
    }
  }
  if (engineConfigsData) {
    try {
      const auto decoded = CodableHelpers::decode<std::map<std::string, EngineStreamConfig>>(*engineConfigsData);
      for (const auto& [raw, engineConfig] : decoded) {
        if (const auto engine = EngineTypes::fromRawValue(raw)) config.engineConfigs[*engine] = engineConfig;
      }
    } catch (const std::exception&) {
      AppLogger::asr().warning("⚠️ Failed to decode engine stream config; using defaults");
    }
  }

  if (const auto deepgram = config.engineConfigs.find(EngineType::deepgram); deepgram != config.engineConfigs.end()) {
    const std::string model = deepgram->second.modelId ? trimmed(*deepgram->second.modelId) : std::string();
    if (!model.empty()) {
      ASRAdvancedConfig advanced = config.advancedConfig.value_or(ASRAdvancedConfig{});
      DeepgramAdvancedOptions options = advanced.deepgram.value_or(DeepgramAdvancedOptions{});
      if (!options.modelId || trimmed(*options.modelId) != model) options.modelId = model;
      advanced.deepgram = options;
      config.advancedConfig = advanced;
    }
  }

  if (selectedEngines) {
    config.requestedEngines.emplace();
    for (const auto& raw : *selectedEngines) {
      if (const auto engine = EngineTypes::fromRawValue(raw)) config.requestedEngines->push_back(*engine);
    }
  }
  if (strategy) config.strategyOverride = AggregationStrategies::fromRawValue(*strategy);

  std::optional<std::string> resolvedLanguage;
  if (language && !trimmed(*language).empty()) {
    resolvedLanguage = trimmed(*language);
  } else {
    resolvedLanguage = agreedLanguage(config.engineConfigs);
  }
  // Without any language the engines get the configuration's default primary language.
  config.globalConfig = GlobalASRConfig::from(config.advancedConfig,
                                              resolvedLanguage.value_or(GlobalASRConfig::defaultConfig().primaryLanguage),
                                              std::nullopt);
  return config;
}

}  // namespace parlix
