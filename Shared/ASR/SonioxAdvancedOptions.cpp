// Limits, cleaners, emptiness, equality and JSON of SonioxAdvancedOptions.
#include "Shared/ASR/SonioxAdvancedOptions.h"

#include <algorithm>
#include <unordered_set>

#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

// The snake_case key, or the legacy key when the first is missing or null.
template <class T>
std::optional<T> fieldWithLegacyKey(const nlohmann::json& j, const char* key, const char* legacyKey) {
  if (auto value = optionalField<T>(j, key)) return value;
  return optionalField<T>(j, legacyKey);
}

}  // namespace

bool SonioxAdvancedOptions::isEmpty() const {
  return OptionValues::isAbsentOrEmpty(contextText) && OptionValues::isAbsentOrEmpty(contextGeneral) &&
         OptionValues::isAbsentOrEmpty(contextTerms) && !maxNonFinalTokensDurationMs && !maxEndpointDelayMs &&
         !enableSpeakerDiarization;
}

bool SonioxAdvancedOptions::operator==(const SonioxAdvancedOptions& o) const {
  return OptionValues::sameText(contextText, o.contextText) && contextGeneral == o.contextGeneral &&
         OptionValues::sameTexts(contextTerms, o.contextTerms) &&
         maxNonFinalTokensDurationMs == o.maxNonFinalTokensDurationMs && maxEndpointDelayMs == o.maxEndpointDelayMs &&
         enableSpeakerDiarization == o.enableSpeakerDiarization;
}

int64_t SonioxAdvancedOptions::clampNonFinalTokensDurationMs(int64_t value) {
  return std::min(std::max(value, minNonFinalTokensDurationMs), maxNonFinalTokensDurationMsLimit);
}

int64_t SonioxAdvancedOptions::clampEndpointDelayMs(int64_t value) {
  return std::min(std::max(value, minEndpointDelayMs), maxEndpointDelayMsLimit);
}

std::optional<std::string> SonioxAdvancedOptions::normalizeText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(UnicodeText::prefix(trimmed, maxContextTextLength));
}

std::vector<ASRContextGeneralItem> SonioxAdvancedOptions::normalizeGeneral(const std::vector<ASRContextGeneralItem>& items) {
  std::vector<ASRContextGeneralItem> out;
  std::unordered_set<std::string> seenKeys;
  for (const auto& item : items) {
    if (out.size() >= maxGeneralItems) break;
    const std::string_view key = UnicodeText::trimmingWhitespaceAndNewlines(item.key);
    const std::string_view value = UnicodeText::trimmingWhitespaceAndNewlines(item.value);
    if (key.empty() || value.empty()) continue;
    if (!seenKeys.insert(UnicodeText::caseInsensitiveKey(key)).second) continue;
    out.push_back({std::string(key), std::string(value)});
  }
  return out;
}

std::vector<std::string> SonioxAdvancedOptions::normalizeTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& term : terms) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (trimmed.empty()) continue;
    if (!seen.insert(UnicodeText::canonicalKey(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

void to_json(nlohmann::json& j, const SonioxAdvancedOptions& o) {
  j = nlohmann::json::object();
  putOptional(j, "context_text", o.contextText);
  putOptional(j, "context_general", o.contextGeneral);
  putOptional(j, "context_terms", o.contextTerms);
  putOptional(j, "max_non_final_tokens_duration_ms", o.maxNonFinalTokensDurationMs);
  putOptional(j, "max_endpoint_delay_ms", o.maxEndpointDelayMs);
  putOptional(j, "enable_speaker_diarization", o.enableSpeakerDiarization);
}

void from_json(const nlohmann::json& j, SonioxAdvancedOptions& o) {
  o.contextText = fieldWithLegacyKey<std::string>(j, "context_text", "contextText");
  o.contextGeneral = fieldWithLegacyKey<std::vector<ASRContextGeneralItem>>(j, "context_general", "contextGeneral");
  o.contextTerms = fieldWithLegacyKey<std::vector<std::string>>(j, "context_terms", "contextTerms");
  o.maxNonFinalTokensDurationMs =
      fieldWithLegacyKey<int64_t>(j, "max_non_final_tokens_duration_ms", "maxNonFinalTokensDurationMs");
  o.maxEndpointDelayMs = fieldWithLegacyKey<int64_t>(j, "max_endpoint_delay_ms", "maxEndpointDelayMs");
  o.enableSpeakerDiarization = optionalField<bool>(j, "enable_speaker_diarization");
}

}  // namespace parlix
