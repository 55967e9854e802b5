// Model loads of the speech-model runtime: verification before every load.
#include "Inference/Speech/SpeechModelRuntime.h"

#include <fmt/format.h>

#include "Shared/Text/UnicodeText.h"

namespace parlix::inference {

std::shared_ptr<NemotronModel> SpeechModelRuntime::loadNemotron(const LocalModelFolder& folder) {
  folder.verify();
  return loadVerifiedNemotron(folder);
}

std::shared_ptr<Qwen3ASRModel> SpeechModelRuntime::loadQwen3ASR(const LocalModelFolder& folder) {
  folder.verify();
  return loadVerifiedQwen3ASR(folder);
}

std::shared_ptr<VoxtralModel> SpeechModelRuntime::loadVoxtral(const LocalModelFolder& folder) {
  folder.verify();
  return loadVerifiedVoxtral(folder);
}

std::vector<std::pair<std::string, std::string>> QwenStreamingConfiguration::fields() const {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  auto number = [](double value) { return fmt::format("{}", value); };
  return {
      {"decodeIntervalSeconds", number(decodeIntervalSeconds)},
      {"boundaryDecodeIntervalSeconds", number(boundaryDecodeIntervalSeconds)},
      {"boundaryBoostSeconds", number(boundaryBoostSeconds)},
      {"encoderWindowOverlapSeconds", number(encoderWindowOverlapSeconds)},
      {"maxCachedEncoderWindows", std::to_string(maxCachedEncoderWindows)},
      {"delayPreset", "realtime"},
      {"language", language.value_or("nil")},
      {"contextTextChars", std::to_string(UnicodeText::characterCount(contextText))},
      {"temperature", number(temperature)},
      {"maxTokensPerPass", std::to_string(maxTokensPerPass)},
      {"minAgreementPasses", std::to_string(minAgreementPasses)},
      {"boundaryMinAgreementPasses", std::to_string(boundaryMinAgreementPasses)},
      {"maxDecodeWindows", std::to_string(maxDecodeWindows)},
      {"finalizeCompletedWindows", flag(finalizeCompletedWindows)},
      {"emitShadowCorrectionCandidates", flag(emitShadowCorrectionCandidates)},
      {"emitTokenConfidenceDiagnostics", flag(emitTokenConfidenceDiagnostics)},
      {"emitLiveFullPassDiagnostics", flag(emitLiveFullPassDiagnostics)},
      {"emitPriorContextDiagnostics", flag(emitPriorContextDiagnostics)},
  };
}

}  // namespace parlix::inference
