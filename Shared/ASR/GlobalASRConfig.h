// The recognition configuration one engine works with during one session, derived from the
// session's advanced configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRAdvancedConfig.h"
#include "Shared/ASR/ASRContextGeneralItem.h"
#include "Shared/ASR/EngineType.h"

namespace parlix {

// A plain value: a change is a new value made by the copy-with operations. The app and the
// speech service each derive it per engine; it never crosses a process boundary, and its
// JSON is stored only in the session's replay snapshot.
struct GlobalASRConfig {
  static constexpr std::size_t whisperPromptTermLimit = 10;
  static constexpr std::size_t whisperPromptCharacterLimit = 150;

  struct Hotword {
    std::string text{};
    bool operator==(const Hotword&) const = default;
  };

  // Context for biasing the recogniser. `general` always holds the normalised form of what
  // its creator supplied (SonioxAdvancedOptions::normalizeGeneral), whether built or decoded.
  class ContextConfig {
   public:
    ContextConfig() = default;
    ContextConfig(const std::vector<ASRContextGeneralItem>& general, std::optional<std::string> customText,
                  std::optional<std::string> previousText);
    static ContextConfig empty() { return {}; }

    const std::vector<ASRContextGeneralItem>& general() const { return general_; }
    const std::optional<std::string>& customText() const { return customText_; }
    const std::optional<std::string>& previousText() const { return previousText_; }
    bool operator==(const ContextConfig&) const = default;

   private:
    std::vector<ASRContextGeneralItem> general_;
    std::optional<std::string> customText_;
    std::optional<std::string> previousText_;
  };

  std::vector<Hotword> hotwords{};
  ContextConfig context{};
  std::string primaryLanguage = "zh-CN";
  std::vector<std::string> secondaryLanguages{};
  bool enableSimplifiedConversion = true;
  bool enablePunctuationCorrection = false;
  bool enableTagFiltering = true;
  bool enableEmptyLineCleanup = true;
  std::optional<Qwen3ASRAdvancedOptions> qwenASR{};
  std::optional<SpeechAnalyzerAdvancedOptions> speechAnalyzerAdvanced{};
  std::optional<DeepgramAdvancedOptions> deepgramAdvanced{};
  std::optional<SonioxAdvancedOptions> sonioxAdvanced{};
  std::optional<AppleSpeechAdvancedOptions> appleSpeechAdvanced{};
  std::optional<ElevenLabsAdvancedOptions> elevenLabsAdvanced{};
  std::optional<GroqASRAdvancedOptions> groqAdvanced{};
  std::optional<OpenRouterASRAdvancedOptions> openRouterAdvanced{};

  bool operator==(const GlobalASRConfig&) const = default;

  // The defaults: no hotwords, empty context, "zh-CN", switches on/off/on/on, no options.
  static GlobalASRConfig defaultConfig() { return {}; }
  // defaultConfig() with the primary language set to the tag, unchanged.
  static GlobalASRConfig withLanguage(const std::string& language);

  GlobalASRConfig withPrimaryLanguage(const std::string& language) const;
  GlobalASRConfig withSecondaryLanguages(std::vector<std::string> languages) const;
  // Keeps everything but the options records that do not belong to the engine.
  GlobalASRConfig retainingEngineSpecificOptions(EngineType engine) const;

  std::vector<std::string> allLanguages() const;
  bool hasHotwords() const { return !hotwords.empty(); }
  std::vector<std::string> hotwordTexts() const;

  // The configuration for one engine (or, without one, from the session-wide context);
  // never fails.
  static GlobalASRConfig from(const std::optional<ASRAdvancedConfig>& advancedConfig, const std::string& language,
                              std::optional<EngineType> engine);
  // The prompt of prompt-based engines: the existing prompt, the scene sentence and a term
  // line, cut to whisperPromptCharacterLimit characters and to the Groq token budget.
  static std::optional<std::string> whisperPrompt(const std::optional<std::string>& existing,
                                                  const std::vector<ASRContextGeneralItem>& general,
                                                  const std::vector<std::string>& terms);
};

void to_json(nlohmann::json& j, const GlobalASRConfig::Hotword& h);
void from_json(const nlohmann::json& j, GlobalASRConfig::Hotword& h);
void to_json(nlohmann::json& j, const GlobalASRConfig::ContextConfig& c);
void from_json(const nlohmann::json& j, GlobalASRConfig::ContextConfig& c);
void to_json(nlohmann::json& j, const GlobalASRConfig& c);
void from_json(const nlohmann::json& j, GlobalASRConfig& c);

}  // namespace parlix
