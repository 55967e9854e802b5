// Options of the Deepgram engines, with the presets and language mode that supply their
// defaults and the rules that turn them into request values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class DeepgramLanguageMode { followPreferred, forceMulti };
enum class DeepgramPreset { ultraFast, balanced, noisy, autoPreset };

struct DeepgramLanguageModes {
  static const std::array<DeepgramLanguageMode, 2>& allCases();
  static std::string_view rawValue(DeepgramLanguageMode mode);
  static std::optional<DeepgramLanguageMode> fromRawValue(std::string_view raw);
};

// The values each preset supplies. `autoPreset` (raw value "auto") is replaced by
// resolve(language) before any of them is read by the options' resolve operations.
struct DeepgramPresets {
  static const std::array<DeepgramPreset, 4>& allCases();
  static std::string_view rawValue(DeepgramPreset preset);
  static std::optional<DeepgramPreset> fromRawValue(std::string_view raw);
  static std::string_view displayName(DeepgramPreset preset);
  static std::string_view description(DeepgramPreset preset);

  static int64_t endpointing(DeepgramPreset preset);
  static bool noDelay(DeepgramPreset preset);
  static bool smartFormat(DeepgramPreset preset);
  static bool numerals(DeepgramPreset preset);
  static int64_t utteranceEndMs(DeepgramPreset preset);
  static double uttSplit(DeepgramPreset preset);

  // ultraFast for an English language, balanced otherwise (also when absent or empty).
  static DeepgramPreset resolve(const std::optional<std::string>& language);
};

// A plain value; every field but enableVadEvents optional. JSON snake_case.
struct DeepgramAdvancedOptions {
  static constexpr int64_t defaultEndpointing = 1000;
  static constexpr double defaultUttSplit = 1.2;
  static constexpr std::string_view defaultPrimaryLanguage = "zh-CN";

  std::optional<std::string> modelId{};
  std::optional<std::string> version{};
  std::optional<DeepgramPreset> preset{};
  std::optional<DeepgramLanguageMode> languageMode{};
  std::optional<std::string> keywords{};
  std::optional<int64_t> utteranceEndMs{};
  std::optional<int64_t> endpointing{};
  std::optional<bool> endpointingDisabled{};
  std::optional<bool> numerals{};
  std::optional<bool> smartFormat{};
  std::optional<bool> punctuate{};
  std::optional<bool> dictation{};
  std::optional<bool> fillerWords{};
  std::optional<std::string> diarizeModel{};
  std::optional<std::vector<std::string>> redact{};
  std::optional<bool> profanityFilter{};
  std::optional<std::vector<std::string>> replacements{};
  std::optional<bool> mipOptOut{};
  std::optional<bool> noDelay{};
  std::optional<double> uttSplit{};
  std::optional<bool> utterances{};
  std::optional<double> fluxEOTThreshold{};
  std::optional<double> fluxEagerEOTThreshold{};
  std::optional<int64_t> fluxEOTTimeoutMs{};
  bool enableVadEvents = false;

  bool isEmpty() const;
  bool operator==(const DeepgramAdvancedOptions&) const = default;

  // The record's own value when set; else the effective preset's value; else, without a
  // preset, the fallback (1000, false, true, false, 1200, 1.2).
  int64_t resolveEndpointing(const std::optional<std::string>& language) const;
  bool resolveNoDelay(const std::optional<std::string>& language) const;
  bool resolveSmartFormat(const std::optional<std::string>& language) const;
  bool resolveNumerals(const std::optional<std::string>& language) const;
  int64_t resolveUtteranceEndMs(const std::optional<std::string>& language) const;
  double resolveUttSplit(const std::optional<std::string>& language) const;
  // keywords unless absent or "" (not trimmed).
  std::optional<std::string> resolveKeywords() const;

  std::string resolveLanguage(const std::string& primaryLanguage, const std::vector<std::string>& secondaryLanguages) const;
  std::string resolveModel(const std::string& primaryLanguage, const std::vector<std::string>& secondaryLanguages) const;

 private:
  std::optional<DeepgramPreset> effectivePreset(const std::optional<std::string>& language) const;
};

void to_json(nlohmann::json& j, const DeepgramAdvancedOptions& o);
void from_json(const nlohmann::json& j, DeepgramAdvancedOptions& o);

}  // namespace parlix
