// Presets, language modes, resolution rules and JSON of DeepgramAdvancedOptions.
#include "Shared/ASR/DeepgramAdvancedOptions.h"

#include "Shared/ASR/DeepgramModelSelector.h"
#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using P = DeepgramPreset;

constexpr EnumTable<DeepgramLanguageMode, 2> kModes{{{
    {DeepgramLanguageMode::followPreferred, "followPreferred"},
    {DeepgramLanguageMode::forceMulti, "forceMulti"},
}}};

constexpr EnumTable<DeepgramPreset, 4> kPresets{{{
    {P::ultraFast, "ultraFast"},
    {P::balanced, "balanced"},
    {P::noisy, "noisy"},
    {P::autoPreset, "auto"},
}}};

struct PresetRow {
  std::string_view displayName;
  std::string_view description;
  int64_t endpointing;
  bool noDelay, smartFormat, numerals;
  int64_t utteranceEndMs;
  double uttSplit;
};

// In declared order: ultraFast, balanced, noisy, auto.
constexpr PresetRow kPresetRows[] = {
    {"极速模式", "最快响应，适合指令/助手场景", 300, true, false, true, 1000, 0.5},
    {"平衡模式", "兼顾响应速度与准确率", 1000, false, true, true, 1200, 1.2},
    {"噪音环境", "适合嘈杂环境（咖啡馆/键盘声）", 500, false, true, false, 1500, 1.0},
    {"自动", "根据语言自动选择最佳预设", 500, false, true, true, 1200, 1.2},
};

const PresetRow& row(DeepgramPreset p) { return kPresetRows[static_cast<int>(p)]; }

}  // namespace

const std::array<DeepgramLanguageMode, 2>& DeepgramLanguageModes::allCases() {
  static constexpr std::array<DeepgramLanguageMode, 2> kAll = {DeepgramLanguageMode::followPreferred,
                                                               DeepgramLanguageMode::forceMulti};
  return kAll;
}
std::string_view DeepgramLanguageModes::rawValue(DeepgramLanguageMode m) { return kModes.raw(m); }
std::optional<DeepgramLanguageMode> DeepgramLanguageModes::fromRawValue(std::string_view raw) { return kModes.parse(raw); }

const std::array<DeepgramPreset, 4>& DeepgramPresets::allCases() {
  static constexpr std::array<DeepgramPreset, 4> kAll = {P::ultraFast, P::balanced, P::noisy, P::autoPreset};
  return kAll;
}
std::string_view DeepgramPresets::rawValue(DeepgramPreset p) { return kPresets.raw(p); }
std::optional<DeepgramPreset> DeepgramPresets::fromRawValue(std::string_view raw) { return kPresets.parse(raw); }
std::string_view DeepgramPresets::displayName(DeepgramPreset p) { return row(p).displayName; }
std::string_view DeepgramPresets::description(DeepgramPreset p) { return row(p).description; }
int64_t DeepgramPresets::endpointing(DeepgramPreset p) { return row(p).endpointing; }
bool DeepgramPresets::noDelay(DeepgramPreset p) { return row(p).noDelay; }
bool DeepgramPresets::smartFormat(DeepgramPreset p) { return row(p).smartFormat; }
bool DeepgramPresets::numerals(DeepgramPreset p) { return row(p).numerals; }
int64_t DeepgramPresets::utteranceEndMs(DeepgramPreset p) { return row(p).utteranceEndMs; }
double DeepgramPresets::uttSplit(DeepgramPreset p) { return row(p).uttSplit; }

DeepgramPreset DeepgramPresets::resolve(const std::optional<std::string>& language) {
  if (!language) return P::balanced;
  const std::string lower = UnicodeText::lowercased(*language);
  return lower.starts_with("en") ? P::ultraFast : P::balanced;
}

bool DeepgramAdvancedOptions::isEmpty() const {
  return !modelId && !version && !preset && !languageMode && OptionValues::isAbsentOrEmpty(keywords) &&
         !utteranceEndMs && !endpointing && !endpointingDisabled && !numerals && !smartFormat && !punctuate &&
         !dictation && !fillerWords && OptionValues::isAbsentOrEmpty(diarizeModel) &&
         OptionValues::isAbsentOrEmpty(redact) && !profanityFilter && OptionValues::isAbsentOrEmpty(replacements) &&
         !mipOptOut && !noDelay && !uttSplit && !utterances && !fluxEOTThreshold && !fluxEagerEOTThreshold &&
         !fluxEOTTimeoutMs && !enableVadEvents;
}

std::optional<DeepgramPreset> DeepgramAdvancedOptions::effectivePreset(const std::optional<std::string>& language) const {
  if (preset == P::autoPreset) return DeepgramPresets::resolve(language);
  return preset;
}

int64_t DeepgramAdvancedOptions::resolveEndpointing(const std::optional<std::string>& language) const {
  if (endpointing) return *endpointing;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::endpointing(*p) : defaultEndpointing;
}

bool DeepgramAdvancedOptions::resolveNoDelay(const std::optional<std::string>& language) const {
  if (noDelay) return *noDelay;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::noDelay(*p) : false;
}

bool DeepgramAdvancedOptions::resolveSmartFormat(const std::optional<std::string>& language) const {
  if (smartFormat) return *smartFormat;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::smartFormat(*p) : true;
}

bool DeepgramAdvancedOptions::resolveNumerals(const std::optional<std::string>& language) const {
  if (numerals) return *numerals;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::numerals(*p) : false;
}

int64_t DeepgramAdvancedOptions::resolveUtteranceEndMs(const std::optional<std::string>& language) const {
  if (utteranceEndMs) return *utteranceEndMs;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::utteranceEndMs(*p) : 1200;
}

double DeepgramAdvancedOptions::resolveUttSplit(const std::optional<std::string>& language) const {
  if (uttSplit) return *uttSplit;
  const auto p = effectivePreset(language);
  return p ? DeepgramPresets::uttSplit(*p) : defaultUttSplit;
}

std::optional<std::string> DeepgramAdvancedOptions::resolveKeywords() const {
  if (!keywords || keywords->empty()) return std::nullopt;
  return keywords;
}

std::string DeepgramAdvancedOptions::resolveLanguage(const std::string& primaryLanguage,
                                                     const std::vector<std::string>& secondaryLanguages) const {
  std::vector<std::string> languages{primaryLanguage};
  languages.insert(languages.end(), secondaryLanguages.begin(), secondaryLanguages.end());
  const bool forceMulti = languageMode == DeepgramLanguageMode::forceMulti;
  return DeepgramModelSelector::requestPlan(languages, forceMulti).requestLanguage;
}

std::string DeepgramAdvancedOptions::resolveModel(const std::string& primaryLanguage,
                                                  const std::vector<std::string>& secondaryLanguages) const {
  std::vector<std::string> languages{primaryLanguage};
  languages.insert(languages.end(), secondaryLanguages.begin(), secondaryLanguages.end());
  const bool forceMulti = languageMode == DeepgramLanguageMode::forceMulti;
  if (modelId) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*modelId);
    if (!trimmed.empty()) return DeepgramModelSelector::selectModel(std::string(trimmed), languages, forceMulti);
  }
  const auto plan = DeepgramModelSelector::requestPlan(languages, forceMulti);
  if (forceMulti) return DeepgramModelSelector::autoSelectedNovaModel(plan.modelSelectionLanguages);
  return DeepgramModelSelector::autoSelectedModel(plan.requestedLanguages);
}

void to_json(nlohmann::json& j, const DeepgramAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "model_id", o.modelId);
  putOptional(j, "version", o.version);
  putOptionalRawValue(j, "preset", o.preset, kPresets);
  putOptionalRawValue(j, "language_mode", o.languageMode, kModes);
  putOptional(j, "keywords", o.keywords);
  putOptional(j, "utterance_end_ms", o.utteranceEndMs);
  putOptional(j, "endpointing", o.endpointing);
  putOptional(j, "endpointing_disabled", o.endpointingDisabled);
  putOptional(j, "numerals", o.numerals);
  putOptional(j, "smart_format", o.smartFormat);
  putOptional(j, "punctuate", o.punctuate);
  putOptional(j, "dictation", o.dictation);
  putOptional(j, "filler_words", o.fillerWords);
  putOptional(j, "diarize_model", o.diarizeModel);
  putOptional(j, "redact", o.redact);
  putOptional(j, "profanity_filter", o.profanityFilter);
  putOptional(j, "replacements", o.replacements);
  putOptional(j, "mip_opt_out", o.mipOptOut);
  putOptional(j, "no_delay", o.noDelay);
  putOptional(j, "utt_split", o.uttSplit);
  putOptional(j, "utterances", o.utterances);
  putOptional(j, "flux_eot_threshold", o.fluxEOTThreshold);
  putOptional(j, "flux_eager_eot_threshold", o.fluxEagerEOTThreshold);
  putOptional(j, "flux_eot_timeout_ms", o.fluxEOTTimeoutMs);
  j["enable_vad_events"] = o.enableVadEvents;
}

void from_json(const nlohmann::json& j, DeepgramAdvancedOptions& o) {
  o.modelId = optionalField<std::string>(j, "model_id");
  o.version = optionalField<std::string>(j, "version");
  o.preset = optionalRawValue(j, "preset", kPresets);
  o.languageMode = optionalRawValue(j, "language_mode", kModes);
  o.keywords = optionalField<std::string>(j, "keywords");
  o.utteranceEndMs = optionalField<int64_t>(j, "utterance_end_ms");
  o.endpointing = optionalField<int64_t>(j, "endpointing");
  o.endpointingDisabled = optionalField<bool>(j, "endpointing_disabled");
  o.numerals = optionalField<bool>(j, "numerals");
  o.smartFormat = optionalField<bool>(j, "smart_format");
  o.punctuate = optionalField<bool>(j, "punctuate");
  o.dictation = optionalField<bool>(j, "dictation");
  o.fillerWords = optionalField<bool>(j, "filler_words");
  o.diarizeModel = optionalField<std::string>(j, "diarize_model");
  o.redact = optionalField<std::vector<std::string>>(j, "redact");
  o.profanityFilter = optionalField<bool>(j, "profanity_filter");
  o.replacements = optionalField<std::vector<std::string>>(j, "replacements");
  o.mipOptOut = optionalField<bool>(j, "mip_opt_out");
  o.noDelay = optionalField<bool>(j, "no_delay");
  o.uttSplit = optionalField<double>(j, "utt_split");
  o.utterances = optionalField<bool>(j, "utterances");
  o.fluxEOTThreshold = optionalField<double>(j, "flux_eot_threshold");
  o.fluxEagerEOTThreshold = optionalField<double>(j, "flux_eager_eot_threshold");
  o.fluxEOTTimeoutMs = optionalField<int64_t>(j, "flux_eot_timeout_ms");
  o.enableVadEvents = optionalField<bool>(j, "enable_vad_events").value_or(false);
}

}  // namespace parlix
