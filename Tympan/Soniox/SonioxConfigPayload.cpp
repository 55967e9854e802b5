// Building the Soniox configuration message.
#include "Tympan/Soniox/SonioxConfigPayload.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Stream/SonioxContextPayload.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

namespace {

const AppLogger& log() { return AppLogger::asr(); }

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

bool SonioxConfigPayload::supportsMaxEndpointDelay(std::string_view model) {
  const std::string id = UnicodeText::lowercased(model);
  if (id == "parlix-asr-1") return true;
  for (std::string_view prefix : {"stt-rt-v4", "stt-rt-v5", "stt-rt-v6", "stt-async-v4", "stt-async-v5"}) {
    if (std::string_view(id).starts_with(prefix)) return true;
  }
  return false;
}

nlohmann::json SonioxConfigPayload::make(const std::optional<std::string>& model, const std::optional<std::string>& apiKey,
                                         int sampleRate, int channels, const GlobalASRConfig& config,
                                         EngineType engineType) {
  std::string modelId = model ? std::string(UnicodeText::trimmingWhitespaceAndNewlines(*model)) : std::string();
  if (modelId.empty()) modelId = defaultModel;
  const SonioxAdvancedOptions options = config.sonioxAdvanced.value_or(SonioxAdvancedOptions{});

  const int64_t requestedNonFinal =
      options.maxNonFinalTokensDurationMs.value_or(SonioxAdvancedOptions::defaultNonFinalTokensDurationMs);
  const int64_t nonFinal = SonioxAdvancedOptions::clampNonFinalTokensDurationMs(requestedNonFinal);
  if (nonFinal != requestedNonFinal) {
    log().warning(fmt::format("[Soniox] maxNonFinalTokensDurationMs {} 超出范围，已修正为 {}", requestedNonFinal, nonFinal));
  }
  const int64_t requestedDelay = options.maxEndpointDelayMs.value_or(SonioxAdvancedOptions::defaultMaxEndpointDelayMs);
  const int64_t delay = SonioxAdvancedOptions::clampEndpointDelayMs(requestedDelay);
  if (delay != requestedDelay) {
    log().warning(fmt::format("[Soniox] maxEndpointDelayMs {} 超出范围，已修正为 {}", requestedDelay, delay));
  }
  log().info(fmt::format("[Soniox] endpointing config: maxNonFinalTokensDurationMs={} ({}), maxEndpointDelayMs={} ({})",
                         nonFinal, options.maxNonFinalTokensDurationMs ? "explicit" : "default", delay,
                         options.maxEndpointDelayMs ? "explicit" : "default"));

  const bool diarization = options.enableSpeakerDiarization.value_or(false);
  nlohmann::json payload = {
      {"model", modelId},
      {"audio_format", "pcm_s16le"},
      {"sample_rate", sampleRate},
      {"num_channels", channels},
      {"enable_endpoint_detection", !diarization},
      {"max_non_final_tokens_duration_ms", nonFinal},
  };
  if (apiKey) payload["api_key"] = *apiKey;
  if (diarization) {
    payload["enable_speaker_diarization"] = true;
    log().info("[Soniox] 已启用 diarization，按官方建议关闭 endpoint detection");
  } else if (supportsMaxEndpointDelay(modelId)) {
    payload["max_endpoint_delay_ms"] = delay;
  } else if (options.maxEndpointDelayMs) {
    log().warning(fmt::format("[Soniox] model={} 不支持 max_endpoint_delay_ms，用户显式配置 {} 已被忽略", modelId,
                              requestedDelay));
  }
  if (modelId != defaultModel) log().notice(fmt::format("[Soniox] 使用控制面 model={}", modelId));

  const auto context = SonioxContextPayloadBuilder::build(options.contextGeneral.value_or(std::vector<ASRContextGeneralItem>{}),
                                                          options.contextTerms.value_or(std::vector<std::string>{}),
                                                          engineType);
  if (!context.isEmpty()) {
    payload["context"] = context.dictionary();
    log().notice(fmt::format("[Soniox] 设置 context: general={}, terms={}, tokens={}/{}, droppedGeneral={}, droppedTerms={}",
                             context.general.size(), context.terms.size(), context.totalTokens(),
                             ASRBiasingPolicy::budget(engineType).maxTextBudget.value_or(0),
                             context.droppedGeneralCount, context.droppedTermsCount));
  }

  std::vector<std::string> hints;
  for (const auto& language : config.allLanguages()) {
    if (auto code = ASRLanguageMapper::convert(language, LanguageCodeFormat::iso639_1)) hints.push_back(*code);
  }
  if (hints.empty()) {
    payload["enable_language_identification"] = true;
  } else {
    const bool strict = hints.size() == 1;
    std::string list;
    for (const auto& code : hints) list += (list.empty() ? "\"" : ", \"") + code + "\"";
    payload["language_hints"] = hints;
    payload["language_hints_strict"] = strict;
    payload["enable_language_identification"] = !strict;
    log().notice(fmt::format("[Soniox] 语言配置: [{}], strict={}, langId={}", list, flag(strict), flag(!strict)));
  }
  return payload;
}

}  // namespace parlix
