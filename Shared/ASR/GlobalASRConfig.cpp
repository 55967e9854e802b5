// Copy-with operations, derivation from the advanced configuration, and JSON of
// GlobalASRConfig.
#include "Shared/ASR/GlobalASRConfig.h"

#include <unordered_set>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/ASRSceneSentence.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using E = EngineType;

constexpr std::size_t kAppleContextualStringLimit = 100;

// The general-item keys of the context kinds collected from a projection, in order.
constexpr std::pair<ASRContextFuelKind, const char*> kGeneralKinds[] = {
    {ASRContextFuelKind::application, "application"},
    {ASRContextFuelKind::project, "project"},
    {ASRContextFuelKind::task, "task"},
    {ASRContextFuelKind::person, "person"},
    {ASRContextFuelKind::domain, "domain"},
};

template <class T>
void append(std::vector<T>& list, const std::vector<T>& more) {
  list.insert(list.end(), more.begin(), more.end());
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Terms trimmed, blank and repeated (trimmed, exact) ones skipped; each hotword keeps its
// term as written.
std::vector<GlobalASRConfig::Hotword> hotwordsFrom(const std::vector<std::string>& terms) {
  std::vector<GlobalASRConfig::Hotword> out;
  std::unordered_set<std::string> seen;
  for (const auto& term : terms) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (trimmed.empty() || !seen.insert(UnicodeText::canonicalKey(trimmed)).second) continue;
    out.push_back({term});
  }
  return out;
}

// The previous text: the first candidate that exists wins, even when blank.
std::optional<std::string> previousTextFor(const std::optional<ASRAdvancedConfig>& a, std::optional<EngineType> engine,
                                           const std::optional<ASREngineContextProjection>& projection) {
  std::optional<std::string> taken;
  if (engine && projection) taken = projection->firstText(ASRContextFuelKind::previousText, *engine);
  if (!taken && (!engine || engine == E::elevenLabs) && a && a->sessionPreviousText) {
    taken = std::string(UnicodeText::trimmingWhitespaceAndNewlines(*a->sessionPreviousText));
  }
  if (!taken && engine == E::elevenLabs && a && a->elevenLabs && a->elevenLabs->previousText) {
    taken = std::string(UnicodeText::trimmingWhitespaceAndNewlines(*a->elevenLabs->previousText));
  }
  if (taken && taken->empty()) return std::nullopt;
  return taken;
}

}  // namespace

GlobalASRConfig::ContextConfig::ContextConfig(const std::vector<ASRContextGeneralItem>& general,
                                              std::optional<std::string> customText,
                                              std::optional<std::string> previousText)
    : general_(SonioxAdvancedOptions::normalizeGeneral(general)),
      customText_(std::move(customText)),
      previousText_(std::move(previousText)) {}

GlobalASRConfig GlobalASRConfig::withLanguage(const std::string& language) {
  GlobalASRConfig c;
  c.primaryLanguage = language;
  return c;
}

GlobalASRConfig GlobalASRConfig::withPrimaryLanguage(const std::string& language) const {
  GlobalASRConfig c = *this;
  c.primaryLanguage = language;
  return c;
}

GlobalASRConfig GlobalASRConfig::withSecondaryLanguages(std::vector<std::string> languages) const {
  GlobalASRConfig c = *this;
  c.secondaryLanguages = std::move(languages);
  return c;
}

GlobalASRConfig GlobalASRConfig::retainingEngineSpecificOptions(EngineType engine) const {
  GlobalASRConfig c = *this;
  c.qwenASR.reset();
  c.speechAnalyzerAdvanced.reset();
  c.deepgramAdvanced.reset();
  c.sonioxAdvanced.reset();
  c.appleSpeechAdvanced.reset();
  c.elevenLabsAdvanced.reset();
  c.groqAdvanced.reset();
  c.openRouterAdvanced.reset();
  switch (engine) {
    case E::speechAnalyzer: c.speechAnalyzerAdvanced = speechAnalyzerAdvanced; break;
    case E::appleSpeech: c.appleSpeechAdvanced = appleSpeechAdvanced; break;
    case E::deepgram: c.deepgramAdvanced = deepgramAdvanced; break;
    case E::soniox:
    case E::parlixCloud: c.sonioxAdvanced = sonioxAdvanced; break;
    case E::elevenLabs: c.elevenLabsAdvanced = elevenLabsAdvanced; break;
    case E::qwenASRSwiftStreaming: c.qwenASR = qwenASR; break;
    case E::groq: c.groqAdvanced = groqAdvanced; break;
    case E::openRouter: c.openRouterAdvanced = openRouterAdvanced; break;
    case E::nemotronASRSwiftStreaming:
    case E::voxtralASRSwiftStreaming: break;
  }
  return c;
}

std::vector<std::string> GlobalASRConfig::allLanguages() const {
  std::vector<std::string> out{primaryLanguage};
  append(out, secondaryLanguages);
  return out;
}

std::vector<std::string> GlobalASRConfig::hotwordTexts() const {
  std::vector<std::string> out;
  out.reserve(hotwords.size());
  for (const auto& h : hotwords) out.push_back(h.text);
  return out;
}

GlobalASRConfig GlobalASRConfig::from(const std::optional<ASRAdvancedConfig>& a, const std::string& language,
                                      std::optional<EngineType> engine) {
  std::vector<std::string> terms;
  std::vector<ASRContextGeneralItem> general;
  std::optional<std::string> customText;
  std::string primaryLanguage = language;
  GlobalASRConfig out;

  // Soniox's own terms seed the two engines of its protocol and the session-wide view.
  const bool sonioxProtocol = engine == E::soniox || engine == E::parlixCloud;
  if ((sonioxProtocol || !engine) && a && a->soniox) {
    terms = a->soniox->contextTerms.value_or(std::vector<std::string>{});
    if (!engine) {
      append(general, a->soniox->contextGeneral.value_or(std::vector<ASRContextGeneralItem>{}));
      customText = a->soniox->contextText;
    }
  }

  if (engine == E::qwenASRSwiftStreaming || !engine) {
    if (a) out.qwenASR = a->qwenASR;
    if (out.qwenASR && out.qwenASR->language) {
      const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*out.qwenASR->language);
      if (!trimmed.empty()) primaryLanguage = std::string(trimmed);
    }
  }

  if (!engine && a) {
    if (a->sessionContextText) {
      const std::string_view session = UnicodeText::trimmingWhitespaceAndNewlines(*a->sessionContextText);
      if (!session.empty()) {
        customText = customText && !customText->empty() ? *customText + "\n" + std::string(session) : std::string(session);
      }
    }
    append(terms, a->sessionContextTerms.value_or(std::vector<std::string>{}));
    append(general, a->sessionContextGeneral.value_or(std::vector<ASRContextGeneralItem>{}));
  }

  const std::optional<ASREngineContextProjection> projection =
      engine && a ? a->engineContext(*engine) : std::optional<ASREngineContextProjection>{};
  if (engine && projection) {
    append(terms, projection->lexicalTerms(*engine));
    std::string joined;
    for (const auto& text : projection->texts(ASRContextFuelKind::contextText, *engine)) {
      if (!joined.empty()) joined += "\n";
      joined += text;
    }
    customText = nonEmpty(std::string(UnicodeText::trimmingWhitespaceAndNewlines(joined)));
    for (const auto& [kind, key] : kGeneralKinds) {
      for (const auto& text : projection->texts(kind, *engine)) general.push_back({key, text});
    }
  }

  out.appleSpeechAdvanced = a ? a->appleSpeech : std::nullopt;
  if (engine == E::appleSpeech) {
    AppleSpeechAdvancedOptions apple = out.appleSpeechAdvanced.value_or(AppleSpeechAdvancedOptions{});
    std::vector<std::string> strings = apple.contextualStrings.value_or(std::vector<std::string>{});
    append(strings, terms);
    strings = SonioxAdvancedOptions::normalizeTerms(strings);
    if (strings.size() > kAppleContextualStringLimit) strings.resize(kAppleContextualStringLimit);
    const bool othersAbsent = !apple.requiresOnDeviceRecognition && !apple.addsPunctuation && !apple.taskHint;
    apple.contextualStrings = strings;
    out.appleSpeechAdvanced = strings.empty() && othersAbsent ? std::nullopt : std::optional(apple);
  }

  out.elevenLabsAdvanced = a ? a->elevenLabs : std::nullopt;
  if (engine == E::elevenLabs) {
    ElevenLabsAdvancedOptions eleven = out.elevenLabsAdvanced.value_or(ElevenLabsAdvancedOptions{});
    std::vector<std::string> keyterms = eleven.keyterms.value_or(std::vector<std::string>{});
    append(keyterms, terms);
    eleven.keyterms = SonioxAdvancedOptions::normalizeTerms(keyterms);
    out.elevenLabsAdvanced = eleven.isEmpty() ? std::nullopt : std::optional(eleven);
  }

  out.hotwords = hotwordsFrom(terms);
  const std::vector<std::string> hotwordTexts = out.hotwordTexts();

  out.sonioxAdvanced = a ? a->soniox : std::nullopt;
  if (sonioxProtocol) {
    SonioxAdvancedOptions soniox = out.sonioxAdvanced.value_or(SonioxAdvancedOptions{});
    soniox.contextText.reset();
    soniox.contextTerms = SonioxAdvancedOptions::normalizeTerms(hotwordTexts);
    soniox.contextGeneral = SonioxAdvancedOptions::normalizeGeneral(general);
    out.sonioxAdvanced = soniox.isEmpty() ? std::nullopt : std::optional(soniox);
  }

  out.context = ContextConfig(general, customText, previousTextFor(a, engine, projection));

  out.groqAdvanced = a ? a->groq : std::nullopt;
  if (engine == E::groq) {
    GroqASRAdvancedOptions groq = out.groqAdvanced.value_or(GroqASRAdvancedOptions{});
    groq.prompt = whisperPrompt(groq.prompt, general, hotwordTexts);
    out.groqAdvanced = groq.isEmpty() ? std::nullopt : std::optional(groq);
  }

  out.openRouterAdvanced = a ? a->openRouter : std::nullopt;
  if (engine == E::openRouter) {
    std::optional<OpenRouterASRAdvancedOptions> openRouter = out.openRouterAdvanced;
    if (openRouter) {
      openRouter->groqPrompt.reset();
      const bool nothingLeft = !openRouter->temperature && OptionValues::isAbsentOrEmpty(openRouter->responseFormat) &&
                               OptionValues::isAbsentOrEmpty(openRouter->timestampGranularities);
      if (nothingLeft) openRouter.reset();
    }
    out.openRouterAdvanced = openRouter;
  }

  out.speechAnalyzerAdvanced = engine == E::speechAnalyzer && a ? a->speechAnalyzer : std::nullopt;
  out.deepgramAdvanced = a ? a->deepgram : std::nullopt;
  out.primaryLanguage = primaryLanguage;
  return out;
}

std::optional<std::string> GlobalASRConfig::whisperPrompt(const std::optional<std::string>& existing,
                                                          const std::vector<ASRContextGeneralItem>& general,
                                                          const std::vector<std::string>& terms) {
  std::vector<std::string> parts;
  if (existing) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*existing);
    if (!trimmed.empty()) parts.emplace_back(trimmed);
  }
  if (auto sentence = ASRSceneSentence::render(general)) parts.push_back(std::move(*sentence));
  std::vector<std::string_view> kept;
  for (const auto& term : terms) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  if (!kept.empty()) {
    std::string line = "术语：";
    for (std::size_t i = 0; i < kept.size() && i < whisperPromptTermLimit; ++i) {
      if (i > 0) line += "、";
      line += kept[i];
    }
    parts.push_back(std::move(line));
  } else if (parts.empty()) {
    return std::nullopt;
  }
  std::string prompt;
  for (const auto& part : parts) {
    if (!prompt.empty()) prompt += "\n";
    prompt += part;
  }
  return ASRBiasingPolicy::cropGroqPrompt(std::string(UnicodeText::prefix(prompt, whisperPromptCharacterLimit)));
}

void to_json(nlohmann::json& j, const GlobalASRConfig::Hotword& h) { j = nlohmann::json{{"text", h.text}}; }

void from_json(const nlohmann::json& j, GlobalASRConfig::Hotword& h) { h.text = requiredField<std::string>(j, "text"); }

void to_json(nlohmann::json& j, const GlobalASRConfig::ContextConfig& c) {
  j = nlohmann::json{{"general", c.general()}};
  putOptional(j, "custom_text", c.customText());
  putOptional(j, "previous_text", c.previousText());
}

void from_json(const nlohmann::json& j, GlobalASRConfig::ContextConfig& c) {
  c = GlobalASRConfig::ContextConfig(
      optionalField<std::vector<ASRContextGeneralItem>>(j, "general").value_or(std::vector<ASRContextGeneralItem>{}),
      optionalField<std::string>(j, "custom_text"), optionalField<std::string>(j, "previous_text"));
}

void to_json(nlohmann::json& j, const GlobalASRConfig& c) {
  j = nlohmann::json{{"hotwords", c.hotwords},
                     {"context", c.context},
                     {"primary_language", c.primaryLanguage},
                     {"secondary_languages", c.secondaryLanguages},
                     {"enable_simplified_conversion", c.enableSimplifiedConversion},
                     {"enable_punctuation_correction", c.enablePunctuationCorrection},
                     {"enable_tag_filtering", c.enableTagFiltering},
                     {"enable_empty_line_cleanup", c.enableEmptyLineCleanup}};
  putOptional(j, "qwen_asr", c.qwenASR);
  putOptional(j, "speech_analyzer_advanced", c.speechAnalyzerAdvanced);
  putOptional(j, "deepgram_advanced", c.deepgramAdvanced);
  putOptional(j, "soniox_advanced", c.sonioxAdvanced);
  putOptional(j, "apple_speech_advanced", c.appleSpeechAdvanced);
  putOptional(j, "eleven_labs_advanced", c.elevenLabsAdvanced);
  putOptional(j, "groq_advanced", c.groqAdvanced);
  putOptional(j, "open_router_advanced", c.openRouterAdvanced);
}

void from_json(const nlohmann::json& j, GlobalASRConfig& c) {
  c.hotwords = requiredField<std::vector<GlobalASRConfig::Hotword>>(j, "hotwords");
  c.context = requiredField<GlobalASRConfig::ContextConfig>(j, "context");
  c.primaryLanguage = requiredField<std::string>(j, "primary_language");
  c.secondaryLanguages = requiredField<std::vector<std::string>>(j, "secondary_languages");
  c.enableSimplifiedConversion = requiredField<bool>(j, "enable_simplified_conversion");
  c.enablePunctuationCorrection = requiredField<bool>(j, "enable_punctuation_correction");
  c.enableTagFiltering = requiredField<bool>(j, "enable_tag_filtering");
  c.enableEmptyLineCleanup = requiredField<bool>(j, "enable_empty_line_cleanup");
  c.qwenASR = optionalField<Qwen3ASRAdvancedOptions>(j, "qwen_asr");
  c.speechAnalyzerAdvanced = optionalField<SpeechAnalyzerAdvancedOptions>(j, "speech_analyzer_advanced");
  c.deepgramAdvanced = optionalField<DeepgramAdvancedOptions>(j, "deepgram_advanced");
  c.sonioxAdvanced = optionalField<SonioxAdvancedOptions>(j, "soniox_advanced");
  c.appleSpeechAdvanced = optionalField<AppleSpeechAdvancedOptions>(j, "apple_speech_advanced");
  c.elevenLabsAdvanced = optionalField<ElevenLabsAdvancedOptions>(j, "eleven_labs_advanced");
  c.groqAdvanced = optionalField<GroqASRAdvancedOptions>(j, "groq_advanced");
  c.openRouterAdvanced = optionalField<OpenRouterASRAdvancedOptions>(j, "open_router_advanced");
}

}  // namespace parlix
