// A session's advanced recognition configuration: one options record per provider, the
// context prepared for each engine, and the session-wide context.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRContextGeneralItem.h"
#include "Shared/ASR/ASREngineContextProjection.h"
#include "Shared/ASR/AppleSpeechAdvancedOptions.h"
#include "Shared/ASR/DeepgramAdvancedOptions.h"
#include "Shared/ASR/ElevenLabsAdvancedOptions.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/ASR/GroqASRAdvancedOptions.h"
#include "Shared/ASR/Qwen3ASRAdvancedOptions.h"
#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/ASR/SpeechAnalyzerAdvancedOptions.h"

namespace parlix {

// A plain value built by the app per stream; travels as JSON (snake_case, absent fields
// omitted) inside StartStreamReq and the speech service's recognition calls. Nothing is
// enforced when it is built or decoded.
struct ASRAdvancedConfig {
  std::optional<SpeechAnalyzerAdvancedOptions> speechAnalyzer{};
  std::optional<AppleSpeechAdvancedOptions> appleSpeech{};
  std::optional<SonioxAdvancedOptions> soniox{};
  std::optional<DeepgramAdvancedOptions> deepgram{};
  std::optional<ElevenLabsAdvancedOptions> elevenLabs{};
  std::optional<GroqASRAdvancedOptions> groq{};
  std::optional<OpenRouterASRAdvancedOptions> openRouter{};
  std::optional<Qwen3ASRAdvancedOptions> qwenASR{};
  // Keyed by engine identifier.
  std::optional<std::map<std::string, ASREngineContextProjection>> engineContexts{};
  std::optional<std::string> sessionContextText{};
  std::optional<std::vector<ASRContextGeneralItem>> sessionContextGeneral{};
  std::optional<std::vector<std::string>> sessionContextTerms{};
  std::optional<std::string> sessionPreviousText{};

  // Carries nothing: every section absent or empty by its own test, no Qwen3 language,
  // no engine context content, and the session texts and lists absent or empty.
  bool isEmpty() const;
  bool operator==(const ASRAdvancedConfig& other) const;

  // The built-in defaults of the ten user preferences (a fresh copy on every call).
  static ASRAdvancedConfig parlixDefaults();
  // Only the ten preference values of this configuration; nullopt when it holds none.
  std::optional<ASRAdvancedConfig> userPreferenceProjection() const;
  // Every preference value from the stored configuration when it has one, else from the
  // defaults; the four preference sections are always present, nothing else is kept.
  static ASRAdvancedConfig resolvingUserPreferences(const std::optional<ASRAdvancedConfig>& stored);

  // The context projection stored for the engine, if any.
  std::optional<ASREngineContextProjection> engineContext(EngineType engine) const;
  // Merges into the engine's projection, then folds lexical terms that differ only in
  // letter case (the first written form and surface win), keeps at most the engine's
  // lexicon cap of them, and keeps only trusted terms that name a kept term. An entry left
  // with no fuels, trusted terms or identifiers is removed; an empty map becomes absent.
  void mergeEngineContext(EngineType engine, const std::vector<ASRContextFuel>& fuels,
                          const std::vector<Uuid>& attributionEntryIds,
                          const std::vector<std::string>& trustedLexicalTerms);
};

void to_json(nlohmann::json& j, const ASRAdvancedConfig& c);
void from_json(const nlohmann::json& j, ASRAdvancedConfig& c);

}  // namespace parlix
