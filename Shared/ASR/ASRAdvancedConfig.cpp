// Emptiness, defaults, preference projection and resolution, and JSON of ASRAdvancedConfig.
#include "Shared/ASR/ASRAdvancedConfig.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/EngineCapability.h"
#include "Shared/ASR/OptionValues.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

template <class Options>
bool isAbsentOrEmptyOptions(const std::optional<Options>& options) {
  return !options || options->isEmpty();
}

bool projectionIsEmpty(const ASREngineContextProjection& p) {
  return p.fuels.empty() && p.attributionEntryIds.empty() && OptionValues::isAbsentOrEmpty(p.trustedLexicalTerms);
}

// A Deepgram record holding only the six preference values; enableVadEvents false.
DeepgramAdvancedOptions deepgramPreferences(std::optional<bool> numerals, std::optional<bool> smartFormat,
                                            std::optional<bool> dictation, std::optional<bool> fillerWords,
                                            std::optional<bool> profanityFilter, std::optional<bool> mipOptOut) {
  DeepgramAdvancedOptions d;
  d.numerals = numerals;
  d.smartFormat = smartFormat;
  d.dictation = dictation;
  d.fillerWords = fillerWords;
  d.profanityFilter = profanityFilter;
  d.mipOptOut = mipOptOut;
  return d;
}

// The value of a preference field in a section of the stored projection, else in the defaults.
template <class Section, class Field>
std::optional<bool> preferred(const std::optional<Section>& stored, const std::optional<Section>& defaults,
                              Field field) {
  if (stored && (*stored).*field) return (*stored).*field;
  if (defaults) return (*defaults).*field;
  return std::nullopt;
}

}  // namespace

bool ASRAdvancedConfig::isEmpty() const {
  if (!isAbsentOrEmptyOptions(speechAnalyzer) || !isAbsentOrEmptyOptions(appleSpeech) ||
      !isAbsentOrEmptyOptions(soniox) || !isAbsentOrEmptyOptions(deepgram) || !isAbsentOrEmptyOptions(elevenLabs) ||
      !isAbsentOrEmptyOptions(groq) || !isAbsentOrEmptyOptions(openRouter)) {
    return false;
  }
  if (qwenASR && qwenASR->language) return false;
  if (engineContexts) {
    for (const auto& [engine, projection] : *engineContexts) {
      if (!projectionIsEmpty(projection)) return false;
    }
  }
  return OptionValues::isAbsentOrEmpty(sessionContextText) && OptionValues::isAbsentOrEmpty(sessionPreviousText) &&
         OptionValues::isAbsentOrEmpty(sessionContextGeneral) && OptionValues::isAbsentOrEmpty(sessionContextTerms);
}

bool ASRAdvancedConfig::operator==(const ASRAdvancedConfig& o) const {
  return speechAnalyzer == o.speechAnalyzer && appleSpeech == o.appleSpeech && soniox == o.soniox &&
         deepgram == o.deepgram && elevenLabs == o.elevenLabs && groq == o.groq && openRouter == o.openRouter &&
         qwenASR == o.qwenASR && engineContexts == o.engineContexts &&
         OptionValues::sameText(sessionContextText, o.sessionContextText) &&
         sessionContextGeneral == o.sessionContextGeneral &&
         OptionValues::sameTexts(sessionContextTerms, o.sessionContextTerms) &&
         OptionValues::sameText(sessionPreviousText, o.sessionPreviousText);
}

ASRAdvancedConfig ASRAdvancedConfig::parlixDefaults() {
  ASRAdvancedConfig c;
  c.speechAnalyzer = SpeechAnalyzerAdvancedOptions{.etiquetteReplacements = false};
  c.appleSpeech = AppleSpeechAdvancedOptions{.addsPunctuation = true};
  c.deepgram = deepgramPreferences(true, true, false, false, false, true);
  c.elevenLabs = ElevenLabsAdvancedOptions{.noVerbatim = true, .filterBackgroundAudio = true};
  return c;
}

std::optional<ASRAdvancedConfig> ASRAdvancedConfig::userPreferenceProjection() const {
  ASRAdvancedConfig p;
  if (speechAnalyzer && speechAnalyzer->etiquetteReplacements) {
    p.speechAnalyzer = SpeechAnalyzerAdvancedOptions{.etiquetteReplacements = speechAnalyzer->etiquetteReplacements};
  }
  if (appleSpeech && appleSpeech->addsPunctuation) {
    p.appleSpeech = AppleSpeechAdvancedOptions{.addsPunctuation = appleSpeech->addsPunctuation};
  }
  const DeepgramAdvancedOptions d = deepgram ? *deepgram : DeepgramAdvancedOptions{};
  const DeepgramAdvancedOptions dp =
      deepgramPreferences(d.numerals, d.smartFormat, d.dictation, d.fillerWords, d.profanityFilter, d.mipOptOut);
  if (!dp.isEmpty()) p.deepgram = dp;
  if (elevenLabs && (elevenLabs->noVerbatim || elevenLabs->filterBackgroundAudio)) {
    p.elevenLabs = ElevenLabsAdvancedOptions{.noVerbatim = elevenLabs->noVerbatim,
                                             .filterBackgroundAudio = elevenLabs->filterBackgroundAudio};
  }
  if (p.isEmpty()) return std::nullopt;
  return p;
}

ASRAdvancedConfig ASRAdvancedConfig::resolvingUserPreferences(const std::optional<ASRAdvancedConfig>& stored) {
  const std::optional<ASRAdvancedConfig> s = stored ? stored->userPreferenceProjection() : std::nullopt;
  const ASRAdvancedConfig d = parlixDefaults();
  const ASRAdvancedConfig none;
  const ASRAdvancedConfig& p = s ? *s : none;

  ASRAdvancedConfig out;
  out.speechAnalyzer = SpeechAnalyzerAdvancedOptions{
      .etiquetteReplacements =
          preferred(p.speechAnalyzer, d.speechAnalyzer, &SpeechAnalyzerAdvancedOptions::etiquetteReplacements)};
  out.appleSpeech = AppleSpeechAdvancedOptions{
      .addsPunctuation = preferred(p.appleSpeech, d.appleSpeech, &AppleSpeechAdvancedOptions::addsPunctuation)};
  using D = DeepgramAdvancedOptions;
  out.deepgram = deepgramPreferences(
      preferred(p.deepgram, d.deepgram, &D::numerals), preferred(p.deepgram, d.deepgram, &D::smartFormat),
      preferred(p.deepgram, d.deepgram, &D::dictation), preferred(p.deepgram, d.deepgram, &D::fillerWords),
      preferred(p.deepgram, d.deepgram, &D::profanityFilter), preferred(p.deepgram, d.deepgram, &D::mipOptOut));
  using L = ElevenLabsAdvancedOptions;
  out.elevenLabs = L{.noVerbatim = preferred(p.elevenLabs, d.elevenLabs, &L::noVerbatim),
                     .filterBackgroundAudio = preferred(p.elevenLabs, d.elevenLabs, &L::filterBackgroundAudio)};
  return out;
}

std::optional<ASREngineContextProjection> ASRAdvancedConfig::engineContext(EngineType engine) const {
  if (!engineContexts) return std::nullopt;
  const auto it = engineContexts->find(std::string(EngineTypes::rawValue(engine)));
  if (it == engineContexts->end()) return std::nullopt;
  return it->second;
}

void ASRAdvancedConfig::mergeEngineContext(EngineType engine, const std::vector<ASRContextFuel>& fuels,
                                           const std::vector<Uuid>& attributionEntryIds,
                                           const std::vector<std::string>& trustedLexicalTerms) {
  auto contexts = engineContexts.value_or(std::map<std::string, ASREngineContextProjection>{});
  const std::string key(EngineTypes::rawValue(engine));
  const auto held = contexts.find(key);
  ASREngineContextProjection merged =
      held != contexts.end() ? held->second : ASREngineContextProjection::make({}, {}, std::nullopt);
  merged.merge(fuels, attributionEntryIds, trustedLexicalTerms);

  // Lexical terms that differ only in letter case are one term to an engine.
  std::vector<ASRContextFuel> folded;
  std::unordered_map<std::string, std::size_t> termPosition;
  for (const auto& fuel : merged.fuels) {
    const std::string value(UnicodeText::trimmingWhitespaceAndNewlines(fuel.value));
    if (value.empty()) continue;
    if (fuel.kind != ASRContextFuelKind::lexicalTerm) {
      folded.push_back({value, fuel.kind, fuel.sources, fuel.surface, fuel.cloudEligible});
      continue;
    }
    const auto [at, inserted] = termPosition.try_emplace(UnicodeText::caseInsensitiveKey(value), folded.size());
    if (inserted) {
      folded.push_back({value, fuel.kind, fuel.sources, fuel.surface, fuel.cloudEligible});
      continue;
    }
    ASRContextFuel& first = folded[at->second];
    for (const auto source : fuel.sources) {
      if (std::find(first.sources.begin(), first.sources.end(), source) == first.sources.end()) {
        first.sources.push_back(source);
      }
    }
    first.cloudEligible = first.cloudEligible || fuel.cloudEligible;
  }

  // An engine never holds more lexical terms than it can use.
  const auto cap = static_cast<std::size_t>(ASRBiasingPolicy::lexiconCap(EngineTypes::injectionCapability(engine)));
  std::vector<ASRContextFuel> capped;
  std::set<std::string> keptTerms;
  for (auto& fuel : folded) {
    if (fuel.kind == ASRContextFuelKind::lexicalTerm) {
      if (keptTerms.size() >= cap) continue;
      keptTerms.insert(UnicodeText::caseInsensitiveKey(fuel.value));
    }
    capped.push_back(std::move(fuel));
  }

  // A trusted term must name a kept lexical term; it keeps its own letter case.
  std::vector<std::string> trusted;
  std::set<std::string> trustedSeen;
  for (const auto& term : merged.trustedLexicalTerms.value_or(std::vector<std::string>{})) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (trimmed.empty()) continue;
    const std::string lowered = UnicodeText::caseInsensitiveKey(trimmed);
    if (keptTerms.count(lowered) == 0 || !trustedSeen.insert(lowered).second) continue;
    trusted.emplace_back(trimmed);
  }

  if (!capped.empty() || !trusted.empty() || !merged.attributionEntryIds.empty()) {
    ASREngineContextProjection stored;
    stored.fuels = std::move(capped);
    stored.attributionEntryIds = std::move(merged.attributionEntryIds);
    if (!trusted.empty()) stored.trustedLexicalTerms = std::move(trusted);
    contexts[key] = std::move(stored);
  } else {
    contexts.erase(key);
  }
  if (contexts.empty()) {
    engineContexts.reset();
  } else {
    engineContexts = std::move(contexts);
  }
}

void to_json(nlohmann::json& j, const ASRAdvancedConfig& c) {
  j = nlohmann::json::object();
  putOptional(j, "speech_analyzer", c.speechAnalyzer);
  putOptional(j, "apple_speech", c.appleSpeech);
  putOptional(j, "soniox", c.soniox);
  putOptional(j, "deepgram", c.deepgram);
  putOptional(j, "eleven_labs", c.elevenLabs);
  putOptional(j, "groq", c.groq);
  putOptional(j, "open_router", c.openRouter);
  putOptional(j, "qwen_asr", c.qwenASR);
  putOptional(j, "engine_contexts", c.engineContexts);
  putOptional(j, "session_context_text", c.sessionContextText);
  putOptional(j, "session_context_general", c.sessionContextGeneral);
  putOptional(j, "session_context_terms", c.sessionContextTerms);
  putOptional(j, "session_previous_text", c.sessionPreviousText);
}

void from_json(const nlohmann::json& j, ASRAdvancedConfig& c) {
  c.speechAnalyzer = optionalField<SpeechAnalyzerAdvancedOptions>(j, "speech_analyzer");
  c.appleSpeech = optionalField<AppleSpeechAdvancedOptions>(j, "apple_speech");
  c.soniox = optionalField<SonioxAdvancedOptions>(j, "soniox");
  c.deepgram = optionalField<DeepgramAdvancedOptions>(j, "deepgram");
  c.elevenLabs = optionalField<ElevenLabsAdvancedOptions>(j, "eleven_labs");
  c.groq = optionalField<GroqASRAdvancedOptions>(j, "groq");
  c.openRouter = optionalField<OpenRouterASRAdvancedOptions>(j, "open_router");
  c.qwenASR = optionalField<Qwen3ASRAdvancedOptions>(j, "qwen_asr");
  c.engineContexts = optionalMapField<ASREngineContextProjection>(j, "engine_contexts");
  c.sessionContextText = optionalField<std::string>(j, "session_context_text");
  c.sessionContextGeneral = optionalField<std::vector<ASRContextGeneralItem>>(j, "session_context_general");
  c.sessionContextTerms = optionalField<std::vector<std::string>>(j, "session_context_terms");
  c.sessionPreviousText = optionalField<std::string>(j, "session_previous_text");
}

}  // namespace parlix
