// The Qwen3-ASR switches.
#include "Tympan/Local/QwenSwitches.h"

#include "Shared/Stream/QwenLanguageMap.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Local/LocalSwitches.h"
#include "Tympan/Local/QwenTranscriptParsing.h"

namespace parlix {
namespace {

bool switchValue(const char* variable, std::string_view markerFile, std::optional<bool> presentValue) {
  // The marker file is read on every call, also when the environment then decides.
  const auto marker = QwenSwitches::readQwenMarkerSwitch(markerFile, presentValue);
  return QwenSwitches::environmentSwitch(variable, marker).value_or(false);
}

}  // namespace

std::optional<bool> QwenSwitches::readQwenMarkerSwitch(std::string_view markerFile, std::optional<bool> presentValue) {
  if (!LocalSwitches::markerFileExists(markerFile)) return std::nullopt;
  const auto text = LocalSwitches::readMarkerFile(markerFile);
  if (!text) return presentValue;
  if (UnicodeText::trimmingWhitespaceAndNewlines(*text).empty()) return presentValue;
  if (const auto value = LocalSwitches::parseBooleanSwitch(*text)) return value;
  return presentValue;
}

std::optional<bool> QwenSwitches::environmentSwitch(const char* variable, std::optional<bool> fallback) {
  const auto value = LocalSwitches::environment(variable);
  if (!value) return fallback;
  if (const auto parsed = LocalSwitches::parseBooleanSwitch(*value)) return parsed;
  return fallback;
}

bool QwenSwitches::qwenShadowCorrectionEnabled() {
  return switchValue("PARLIX_QWEN_STREAMING_SHADOW_CORRECTION", "qwen_streaming_shadow_correction", true);
}

bool QwenSwitches::qwenAutoLanguageDetectEnabled() {
  return switchValue("PARLIX_QWEN_AUTO_LANGUAGE_DETECT", "qwen_auto_language_detect", std::nullopt);
}

bool QwenSwitches::qwenDebugCandidatesEnabled() {
  return switchValue("PARLIX_QWEN_STREAMING_DEBUG_CANDIDATES", "qwen_streaming_debug_candidates", true);
}

bool QwenSwitches::qwenFullpassDiagnosticsEnabled() {
  return switchValue("PARLIX_QWEN_STREAMING_FULLPASS_DIAGNOSTICS", "qwen_streaming_fullpass_diagnostics", true);
}

bool QwenSwitches::qwenPriorContextDiagnosticsEnabled() {
  return switchValue("PARLIX_QWEN_STREAMING_PRIOR_CONTEXT_DIAGNOSTICS", "qwen_streaming_prior_context_diagnostics",
                     true);
}

bool QwenSwitches::qwenPromotionFirstPublishEnabled() {
  return switchValue("PARLIX_QWEN_STREAMING_PROMOTION_FIRST_PUBLISH", "qwen_streaming_promotion_first_publish", true);
}

inference::QwenStreamingConfiguration QwenSwitches::makeQwenStreamingConfiguration(const GlobalASRConfig& config,
                                                                                 bool shadowCorrection,
                                                                                 bool autoLanguageDetect) {
  inference::QwenStreamingConfiguration configuration;
  if (!autoLanguageDetect) configuration.language = QwenLanguageMap::modelLanguageName(config.primaryLanguage);
  configuration.contextText = QwenTranscriptParsing::qwenContextText(config.hotwordTexts());
  configuration.emitShadowCorrectionCandidates = shadowCorrection && !config.hotwords.empty();
  configuration.emitTokenConfidenceDiagnostics = qwenDebugCandidatesEnabled();
  configuration.emitLiveFullPassDiagnostics = qwenFullpassDiagnosticsEnabled();
  configuration.emitPriorContextDiagnostics = qwenPriorContextDiagnosticsEnabled();
  return configuration;
}

}  // namespace parlix
