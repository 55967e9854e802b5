// CloudTympan: the request of each batch provider (Groq, ElevenLabs, Deepgram and the
// OpenRouter flow) with every field and the rule that decides it, and the small helpers
// that clean option lists.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "Parlix/Speech/CloudTympan.h"
#include "Platform/Net/Url.h"
#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/ASRLanguageMapper.h"
#include "Shared/ASR/DeepgramModelSelector.h"
#include "Shared/ASR/GlobalASRConfig.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/Base64.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using platform::HttpFormPart;
using platform::HttpRequest;

constexpr auto kRequestIdle = std::chrono::seconds(60);

// The shortest round-trip form, with at least one fractional digit: 0.0, 0.25, 2.0.
std::string decimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("in") == std::string::npos) text += ".0";
  return text;
}

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string trimmed(std::string_view text) { return std::string(UnicodeText::trimmingWhitespaceAndNewlines(text)); }

std::string lowercased(std::string_view text) { return UnicodeText::lowercased(text); }

// The codes of the language list that are left after trimming, empty ones dropped.
std::vector<std::string> nonEmptyLanguages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& code : languages) {
    std::string t = trimmed(code);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

GlobalASRConfig configFor(const CloudTympan::BatchInputs& inputs) {
  return GlobalASRConfig::from(inputs.advancedConfig, inputs.language, ASREngines::engineType(inputs.engine));
}

HttpFormPart field(std::string name, std::string value) { return {std::move(name), std::move(value), {}, {}}; }

HttpFormPart audioFile(const std::vector<uint8_t>& wav) {
  return {"file", std::string(wav.begin(), wav.end()), "audio.wav", "audio/wav"};
}

std::string url(ASREngine engine) {
  const auto base = BatchProviderHosts::base(engine);
  const auto path = CloudTympan::batchPath(engine);
  if (!base || !path) throw CloudTympanError::invalidEndpoint();
  return *base + *path;
}

// The timestamp granularities to send with the verbose JSON format: the sanitised ones
// the model supports, when it supports any and the format is chosen and supported.
std::vector<std::string> granularities(const ASRResolvedModelCapabilities& capabilities,
                                       const std::optional<std::string>& format,
                                       const std::optional<std::vector<std::string>>& requested) {
  std::vector<std::string> out;
  if (format != "verbose_json" || !capabilities.supportedResponseFormats.count("verbose_json") ||
      capabilities.supportedTimestampGranularities.empty()) {
    return out;
  }
  for (auto& value : CloudTympan::sanitizeTimestampGranularities(requested)) {
    if (capabilities.supportedTimestampGranularities.count(value)) out.push_back(std::move(value));
  }
  return out;
}

CloudTympan::BatchRequest groqRequest(const CloudTympan::BatchInputs& inputs) {
  const auto options = configFor(inputs).groqAdvanced.value_or(GroqASRAdvancedOptions{});
  const auto& capabilities = inputs.capabilities;
  HttpRequest request;
  request.method = "POST";
  request.url = url(inputs.engine);
  request.idleTimeout = kRequestIdle;
  request.headers.add("Authorization", CloudTympan::authorizationHeader(inputs.engine, inputs.apiKey));
  request.form.push_back(audioFile(inputs.audio));
  request.form.push_back(field("model", inputs.model));
  if (const auto code = capabilities.languageCode(inputs.language)) {
    request.form.push_back(field("language", *code));
  } else if (!inputs.language.empty()) {
    AppLogger::asr().warning(fmt::format(
        "⚠️ [Whisper] 无法映射语言代码 '{}' 为 ISO-639-1，省略 language 参数", inputs.language));
  }
  const auto format = capabilities.responseFormat(options.responseFormat);
  if (format) request.form.push_back(field("response_format", *format));
  if (capabilities.supportsTemperature) {
    request.form.push_back(field("temperature", decimal(std::clamp(options.temperature.value_or(0.0), 0.0, 1.0))));
  }
  if (capabilities.contextRoute.kind == ASRSTTContextRoute::Kind::providerPrompt) {
    if (const auto prompt = ASRBiasingPolicy::cropGroqPrompt(options.prompt))
      request.form.push_back(field("prompt", *prompt));
  }
  for (auto& value : granularities(capabilities, format, options.timestampGranularities)) {
    request.form.push_back(field("timestamp_granularities[]", std::move(value)));
  }
  return {std::move(request), false};
}

CloudTympan::BatchRequest elevenLabsRequest(const CloudTympan::BatchInputs& inputs) {
  const auto options = configFor(inputs).elevenLabsAdvanced;
  HttpRequest request;
  request.method = "POST";
  request.url = url(inputs.engine);
  if (options && options->enableLogging) request.url += "?enable_logging=" + boolean(*options->enableLogging);
  if (!platform::Url::parse(request.url)) throw CloudTympanError::invalidEndpoint();
  request.idleTimeout = kRequestIdle;
  request.headers.add("xi-api-key", inputs.apiKey);
  request.form.push_back(audioFile(inputs.audio));
  request.form.push_back(field("model_id", inputs.model));
  const auto languages = nonEmptyLanguages(inputs.languages);
  if (languages.size() == 1) {
    if (const auto code = ASRLanguageMapper::convert(languages.front(), LanguageCodeFormat::iso639_3)) {
      request.form.push_back(field("language_code", *code));
    }
  }
  if (!options) return {std::move(request), false};
  for (auto& term : CloudTympan::sanitizeKeyterms(options->keyterms.value_or(std::vector<std::string>{}))) {
    request.form.push_back(field("keyterms", std::move(term)));
  }
  if (options->noVerbatim) request.form.push_back(field("no_verbatim", boolean(*options->noVerbatim)));
  if (!options->batch) return {std::move(request), false};

  const ElevenLabsBatchAdvancedOptions& b = *options->batch;
  const bool multi = b.useMultiChannel == true;
  const bool combined = b.multichannelOutputStyle == ElevenLabsMultichannelOutputStyle::combined;
  const bool diarize = b.diarize == true;
  if (b.tagAudioEvents) request.form.push_back(field("tag_audio_events", boolean(*b.tagAudioEvents)));
  if (b.timestampsGranularity) {
    const bool asWord = multi && combined && *b.timestampsGranularity == ElevenLabsBatchTimestampGranularity::none;
    request.form.push_back(field("timestamps_granularity",
                                 asWord ? "word" : std::string(ElevenLabsEnums::rawValue(*b.timestampsGranularity))));
  }
  if (b.temperature) request.form.push_back(field("temperature", decimal(std::clamp(*b.temperature, 0.0, 2.0))));
  if (b.seed) request.form.push_back(field("seed", std::to_string(std::clamp<int64_t>(*b.seed, 0, 2147483647))));
  if (multi || b.diarize) request.form.push_back(field("diarize", multi ? "false" : boolean(diarize)));
  if (!multi && b.numSpeakers) {
    request.form.push_back(field("num_speakers", std::to_string(std::clamp<int64_t>(*b.numSpeakers, 1, 32))));
  }
  if (!multi && !b.numSpeakers && diarize && b.diarizationThreshold) {
    request.form.push_back(field("diarization_threshold", decimal(std::clamp(*b.diarizationThreshold, 0.1, 0.4))));
  }
  if (b.useMultiChannel) request.form.push_back(field("use_multi_channel", boolean(*b.useMultiChannel)));
  if (multi && b.multichannelOutputStyle) {
    request.form.push_back(
        field("multichannel_output_style", std::string(ElevenLabsEnums::rawValue(*b.multichannelOutputStyle))));
  }
  int redactions = 0;
  if (!(multi && combined)) {
    const auto detection = CloudTympan::normalizeStringList(b.entityDetection);
    for (const auto& value : detection) request.form.push_back(field("entity_detection", value));
    if (!detection.empty()) {
      const bool all = std::find(detection.begin(), detection.end(), "all") != detection.end();
      for (auto& value : CloudTympan::normalizeStringList(b.entityRedaction)) {
        if (!all && std::find(detection.begin(), detection.end(), value) == detection.end()) continue;
        request.form.push_back(field("entity_redaction", std::move(value)));
        ++redactions;
      }
    }
  }
  if (redactions > 0 && b.entityRedactionMode) {
    request.form.push_back(
        field("entity_redaction_mode", std::string(ElevenLabsEnums::rawValue(*b.entityRedactionMode))));
  }
  if (!multi && diarize && b.useSpeakerLibrary) {
    request.form.push_back(field("use_speaker_library", boolean(*b.useSpeakerLibrary)));
  }
  if (!multi && diarize && b.detectSpeakerRoles) {
    request.form.push_back(field("detect_speaker_roles", boolean(*b.detectSpeakerRoles)));
  }
  return {std::move(request), false};
}

CloudTympan::BatchRequest deepgramRequest(const CloudTympan::BatchInputs& inputs) {
  const auto plan = DeepgramModelSelector::requestPlan(inputs.languages, false);
  if (plan.requiresLegacyModelFallback()) {
    std::string list;
    for (const auto& code : plan.unsupportedRequestedLanguages) list += (list.empty() ? "" : ", ") + code;
    throw CloudTympanError::unsupportedLanguages("当前 Deepgram Nova 路径不支持语言: " + list);
  }
  const GlobalASRConfig config = configFor(inputs);
  const auto& o = config.deepgramAdvanced;
  std::vector<std::pair<std::string, std::string>> query;
  auto add = [&](std::string name, std::string value) { query.emplace_back(std::move(name), std::move(value)); };
  add("model", inputs.model);
  add("punctuate", o && o->dictation != true && o->punctuate == false ? "false" : "true");
  add("smart_format", o && o->smartFormat == false ? "false" : "true");
  if (o) {
    if (const std::string version = trimmed(o->version.value_or("")); !version.empty()) add("version", version);
    if (o->numerals) add("numerals", boolean(*o->numerals));
    if (o->dictation) add("dictation", boolean(*o->dictation));
    if (o->fillerWords) add("filler_words", boolean(*o->fillerWords));
    if (o->diarizeModel) {
      const std::string model = lowercased(trimmed(*o->diarizeModel));
      if (model == "latest" || model == "v1" || model == "v2") add("diarize_model", model);
    }
    auto distinct = [&](const char* name, const std::optional<std::vector<std::string>>& values) {
      std::set<std::string> seen;
      for (const auto& value : values.value_or(std::vector<std::string>{})) {
        std::string t = trimmed(value);
        if (!t.empty() && seen.insert(t).second) add(name, t);
      }
    };
    distinct("redact", o->redact);
    if (o->profanityFilter) add("profanity_filter", boolean(*o->profanityFilter));
    distinct("replace", o->replacements);
    if (o->mipOptOut) add("mip_opt_out", boolean(*o->mipOptOut));
    if (o->utterances || o->uttSplit) {
      const bool utterances = o->utterances.value_or(true);
      add("utterances", boolean(utterances));
      if (o->uttSplit && utterances) add("utt_split", decimal(std::clamp(*o->uttSplit, 0.1, 5.0)));
    }
  }
  std::string languageNote = " without a language preference";
  if (plan.hasExplicitLanguageInput && plan.usesLanguageDetection) {
    std::string joined;
    for (const auto& candidate : plan.detectionCandidates) {
      add("detect_language", candidate);
      joined += (joined.empty() ? "" : ",") + candidate;
    }
    languageNote = " with detect_language=" + joined;
  } else if (plan.hasExplicitLanguageInput) {
    add("language", plan.requestLanguage);
    languageNote = " with language=" + plan.requestLanguage;
  }
  AppLogger::asr().notice("🔍 [Deepgram] Using " + inputs.model + languageNote);

  std::vector<std::string> terms = config.hotwordTexts();
  if (o && o->keywords) {
    std::size_t start = 0;
    const std::string& keywords = *o->keywords;
    while (start <= keywords.size()) {
      const auto comma = keywords.find(',', start);
      std::string piece = keywords.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!piece.empty()) terms.push_back(std::move(piece));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  const std::string model = lowercased(inputs.model);
  const bool keyterm =
      model == "nova-3" || model.starts_with("nova-3-") || model == "flux" || model.starts_with("flux-");
  for (auto& term : ASRBiasingPolicy::cropDeepgramTerms(terms)) add(keyterm ? "keyterm" : "keywords", std::move(term));

  HttpRequest request;
  request.method = "POST";
  request.url = url(inputs.engine);
  for (std::size_t i = 0; i < query.size(); ++i) {
    request.url +=
        (i == 0 ? "?" : "&") + platform::percentEncode(query[i].first) + "=" + platform::percentEncode(query[i].second);
  }
  AppLogger::asr().notice("🔍 [Deepgram] Final URL: " + (platform::Url::parse(request.url)
                                                            ? CloudTympan::redactedURL(request.url)
                                                            : std::string("nil")));
  request.idleTimeout = kRequestIdle;
  request.headers.add("Authorization", CloudTympan::authorizationHeader(inputs.engine, inputs.apiKey));
  request.headers.add("Content-Type", "audio/wav");
  request.body.assign(inputs.audio.begin(), inputs.audio.end());
  return {std::move(request), true};
}

}  // namespace

CloudTympan::BatchRequest CloudTympan::makeBatchRequest(const BatchInputs& inputs) {
  switch (inputs.engine) {
    case ASREngine::groq: return groqRequest(inputs);
    case ASREngine::elevenLabs: return elevenLabsRequest(inputs);
    case ASREngine::deepgram: return deepgramRequest(inputs);
    default: throw CloudTympanError::invalidEndpoint();
  }
}

nlohmann::json CloudTympan::openRouterBody(const BatchInputs& inputs) {
  const auto options = configFor(inputs).openRouterAdvanced.value_or(OpenRouterASRAdvancedOptions{});
  const auto& capabilities = inputs.capabilities;
  nlohmann::json body = {{"model", inputs.model},
                         {"input_audio", {{"data", Base64::encode(inputs.audio)}, {"format", "wav"}}}};
  const auto languages = nonEmptyLanguages(inputs.languages);
  if (languages.size() == 1) {
    if (const auto code = capabilities.languageCode(languages.front())) body["language"] = *code;
  }
  if (capabilities.supportsTemperature) body["temperature"] = std::clamp(options.temperature.value_or(0.0), 0.0, 1.0);
  const auto format = capabilities.responseFormat(options.responseFormat);
  if (format) body["response_format"] = *format;
  if (auto values = granularities(capabilities, format, options.timestampGranularities); !values.empty()) {
    body["timestamp_granularities"] = std::move(values);
  }
  return body;
}

awaitable<std::string> CloudTympan::transcribeOpenRouter(const BatchInputs& inputs) {
  HttpRequest request;
  request.method = "POST";
  request.url = url(inputs.engine);
  request.idleTimeout = std::chrono::seconds(65);
  request.headers.add("Content-Type", "application/json");
  request.headers.add("Authorization", authorizationHeader(inputs.engine, inputs.apiKey));
  request.body = openRouterBody(inputs).dump();
  const platform::HttpResponse response = co_await http_.send(std::move(request));
  if (response.status() <= 0) throw CloudTympanError::requestFailed(-1, "无效响应");
  if (response.status() < 200 || response.status() > 299) {
    const std::string body = UnicodeText::isValidUtf8(response.body) ? response.body : std::string();
    std::rethrow_exception(
        makeHTTPFailure(inputs.engine, response.status(), body, CloudTympanError::Case::requestFailed));
  }
  const auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (!json.is_object() || !json.contains("text") || !json["text"].is_string())
    throw CloudTympanError::noTextReturned();
  co_return json["text"].get<std::string>();
}

std::vector<std::string> CloudTympan::sanitizeTimestampGranularities(
    const std::optional<std::vector<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& value : values.value_or(std::vector<std::string>{})) {
    std::string v = lowercased(trimmed(value));
    if ((v == "word" || v == "segment") && std::find(out.begin(), out.end(), v) == out.end())
      out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::string> CloudTympan::sanitizeKeyterms(const std::vector<std::string>& terms) {
  constexpr std::size_t kMaxTerms = 1000, kMaxWords = 5, kMaxCharacters = 49;
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& entry : terms) {
    if (out.size() >= kMaxTerms) break;
    std::vector<std::string> words;
    std::string word;
    for (const auto character : UnicodeText::characters(entry)) {
      const char32_t scalar = UnicodeText::firstScalar(character);
      if (UnicodeText::isWhitespaceOrNewline(scalar)) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word += character;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::string joined;
    for (std::size_t i = 0; i < std::min(words.size(), kMaxWords); ++i) joined += (i == 0 ? "" : " ") + words[i];
    std::string term = trimmed(UnicodeText::prefix(joined, kMaxCharacters));
    if (term.empty() || term.find_first_of("<>{}[]\\") != std::string::npos || !seen.insert(term).second) continue;
    out.push_back(std::move(term));
  }
  return out;
}

std::vector<std::string> CloudTympan::normalizeStringList(const std::optional<std::vector<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& value : values.value_or(std::vector<std::string>{})) {
    std::string v = lowercased(trimmed(value));
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace parlix
