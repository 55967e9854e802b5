// Building the Deepgram query plan: language refusal, model and transport, the Nova and
// Flux query items, biasing terms and their metrics.
#include "Tympan/Deepgram/DeepgramQueryPlan.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "Platform/Net/EndpointPolicy.h"
#include "Platform/Net/Url.h"
#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/DeepgramModelSelector.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using QueryItem = DeepgramQueryPlan::QueryItem;

std::string boolText(bool value) { return value ? "true" : "false"; }

// The shortest decimal form that reads back as the same double (0.7 gives "0.7").
std::string doubleText(double value) { return fmt::format("{}", value); }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> trimmedUniqueNonEmpty(const std::optional<std::vector<std::string>>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::set<std::string, std::less<>> seen;
  for (const auto& entry : *list) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(entry);
    if (trimmed.empty() || !seen.emplace(trimmed).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

bool startsWithLowercased(const std::optional<std::string>& text, std::string_view prefix) {
  return text && UnicodeText::lowercased(*text).starts_with(prefix);
}

void appendAdvancedQueryItems(std::vector<QueryItem>& items, const DeepgramAdvancedOptions& options,
                              bool includeDiarizeModel, bool includeRedact, bool includeReplace) {
  if (includeDiarizeModel) {
    if (auto model = trimmedNonEmpty(options.diarizeModel)) {
      const std::string lowered = UnicodeText::lowercased(*model);
      if (lowered == "latest" || lowered == "v1") items.emplace_back("diarize_model", lowered);
    }
  }
  if (includeRedact) {
    for (auto& entry : trimmedUniqueNonEmpty(options.redact)) items.emplace_back("redact", std::move(entry));
  }
  if (options.profanityFilter) items.emplace_back("profanity_filter", boolText(*options.profanityFilter));
  if (includeReplace) {
    for (auto& entry : trimmedUniqueNonEmpty(options.replacements)) items.emplace_back("replace", std::move(entry));
  }
  if (options.mipOptOut) items.emplace_back("mip_opt_out", boolText(*options.mipOptOut));
}

struct BiasTerms {
  std::vector<std::string> terms;
  int candidateCount = 0;
};

BiasTerms collectBiasTerms(const GlobalASRConfig& config, const std::optional<DeepgramAdvancedOptions>& options) {
  std::vector<std::string> candidates;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view raw) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(raw);
    if (trimmed.empty() || !seen.emplace(trimmed).second) return;
    candidates.emplace_back(trimmed);
  };
  if (config.hasHotwords()) {
    for (const auto& text : config.hotwordTexts()) add(text);
  }
  if (options) {
    if (auto keywords = options->resolveKeywords()) {
      std::string_view rest = *keywords;
      for (;;) {
        const auto comma = rest.find(',');
        add(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return {ASRBiasingPolicy::cropDeepgramTerms(candidates), static_cast<int>(candidates.size())};
}

bool resolvedNoDelay(const std::optional<DeepgramAdvancedOptions>& options,
                     const std::optional<std::string>& language) {
  if (!options) return false;
  if (options->noDelay) return *options->noDelay;
  if (options->preset == DeepgramPreset::ultraFast) return true;
  return options->preset == DeepgramPreset::autoPreset && DeepgramPresets::resolve(language) == DeepgramPreset::ultraFast;
}

std::string endpointBase() {
  return platform::EndpointPolicy::resolve(DeepgramQueryPlanner::kEndpointOverrideName,
                                           DeepgramQueryPlanner::kDefaultEndpointBase);
}

void buildFluxItems(DeepgramQueryPlan& plan, const std::optional<DeepgramAdvancedOptions>& options,
                    int sampleRate, const BiasTerms& bias) {
  auto& items = plan.items;
  items.emplace_back("model", plan.model);
  items.emplace_back("encoding", "linear16");
  items.emplace_back("sample_rate", std::to_string(sampleRate));
  if (plan.model == DeepgramModelSelector::fluxGeneralMultiModel) {
    for (const auto& hint : plan.languageHints) items.emplace_back("language_hint", hint);
  }
  if (options) {
    const auto clampThreshold = [](double value) { return std::clamp(value, 0.5, 0.9); };
    if (options->fluxEOTThreshold) items.emplace_back("eot_threshold", doubleText(clampThreshold(*options->fluxEOTThreshold)));
    if (options->fluxEagerEOTThreshold) {
      const double endOfTurn = clampThreshold(options->fluxEOTThreshold.value_or(0.7));
      const double eager = std::max(*options->fluxEagerEOTThreshold, 0.3);
      items.emplace_back("eager_eot_threshold", doubleText(std::min(endOfTurn, eager)));
    }
    if (options->fluxEOTTimeoutMs) {
      items.emplace_back("eot_timeout_ms", std::to_string(std::clamp<int64_t>(*options->fluxEOTTimeoutMs, 500, 10000)));
    }
    appendAdvancedQueryItems(items, *options, false, false, false);
  }
  for (const auto& term : bias.terms) items.emplace_back("keyterm", term);
  plan.biasingAttribution.paramName = "keyterm";
  plan.diarizationEnabled = false;
}

void buildNovaItems(DeepgramQueryPlan& plan, const std::optional<DeepgramAdvancedOptions>& options,
                    const std::optional<std::string>& languageParameter, int sampleRate, int channels,
                    const BiasTerms& bias) {
  auto& items = plan.items;
  const bool isChinese = startsWithLowercased(languageParameter, "zh");
  const bool smartFormat = options ? options->resolveSmartFormat(languageParameter) : true;
  const int64_t utteranceEndMs = options ? options->resolveUtteranceEndMs(languageParameter) : 1200;
  const char* vadValue = std::getenv(std::string(DeepgramQueryPlanner::kVadEventsVariable).c_str());
  const bool vadEvents =
      DeepgramQueryPlanner::vadEventsSwitch(vadValue).value_or(options ? options->enableVadEvents : false);

  items.emplace_back("model", plan.model);
  items.emplace_back("encoding", "linear16");
  items.emplace_back("sample_rate", std::to_string(sampleRate));
  items.emplace_back("channels", std::to_string(channels));
  items.emplace_back("smart_format", boolText(smartFormat && !isChinese));
  items.emplace_back("interim_results", "true");
  items.emplace_back("utterance_end_ms", std::to_string(std::clamp<int64_t>(utteranceEndMs, 1000, 5000)));
  items.emplace_back("vad_events", boolText(vadEvents));
  if (options) {
    if (auto version = trimmedNonEmpty(options->version)) items.emplace_back("version", *version);
  }
  if (!options) {
    if (isChinese) items.emplace_back("punctuate", "true");
  } else if (options->dictation == true) {
    items.emplace_back("punctuate", "true");
  } else if (options->punctuate) {
    items.emplace_back("punctuate", boolText(*options->punctuate));
  } else if (isChinese) {
    items.emplace_back("punctuate", "true");
  }
  if (options && options->resolveNumerals(languageParameter)) items.emplace_back("numerals", "true");
  if (!options) {
    items.emplace_back("endpointing", "1000");
  } else if (options->endpointingDisabled == true) {
    items.emplace_back("endpointing", "false");
  } else {
    items.emplace_back("endpointing", std::to_string(options->resolveEndpointing(languageParameter)));
  }
  if (resolvedNoDelay(options, languageParameter)) items.emplace_back("no_delay", "true");
  if (languageParameter) items.emplace_back("language", *languageParameter);
  if (options && options->dictation) items.emplace_back("dictation", boolText(*options->dictation));
  if (options && options->fillerWords) items.emplace_back("filler_words", boolText(*options->fillerWords));
  if (options) appendAdvancedQueryItems(items, *options, true, true, true);

  const std::string paramName = plan.model.starts_with("nova-3") ? "keyterm" : "keywords";
  for (const auto& term : bias.terms) items.emplace_back(paramName, term);
  plan.biasingAttribution.paramName = paramName;
  plan.diarizationEnabled =
      std::any_of(items.begin(), items.end(), [](const QueryItem& item) { return item.first == "diarize_model"; });
}

}  // namespace

std::string_view rawValue(DeepgramTransport transport) {
  return transport == DeepgramTransport::flux ? "flux" : "nova";
}

std::string DeepgramQueryPlan::url() const {
  std::string out = endpointURLString;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += platform::percentEncode(items[i].first);
    out += '=';
    out += platform::percentEncode(items[i].second);
  }
  return out;
}

int DeepgramQueryPlanner::deepgramTermCap() {
  static const int cap = ASRBiasingPolicy::budget(EngineType::deepgram).maxTerms;
  return cap;
}

std::optional<bool> DeepgramQueryPlanner::vadEventsSwitch(const char* value) {
  if (!value) return std::nullopt;
  const std::string lowered = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(value));
  if (lowered == "true" || lowered == "yes" || lowered == "on" || lowered == "1") return true;
  if (lowered == "false" || lowered == "no" || lowered == "off" || lowered == "0") return false;
  return std::nullopt;
}

DeepgramQueryPlan DeepgramQueryPlanner::buildQueryPlan(const GlobalASRConfig& config, int sampleRate, int channels) {
  const std::vector<std::string> requested = config.allLanguages();
  const auto& options = config.deepgramAdvanced;
  const bool forceMulti = options && options->languageMode == DeepgramLanguageMode::forceMulti;
  const auto request = DeepgramModelSelector::requestPlan(requested, forceMulti);

  // Refused before the model is chosen, so Flux-bound configurations are refused too.
  if (request.requiresLegacyModelFallback()) {
    throw SharedError::asrEngineUnavailable("当前 Deepgram Nova 路径不支持语言: " +
                                            joined(request.unsupportedRequestedLanguages));
  }

  const std::string language =
      options ? options->resolveLanguage(config.primaryLanguage, config.secondaryLanguages) : request.requestLanguage;
  std::optional<std::string> languageParameter;
  if (request.hasExplicitLanguageInput || forceMulti) languageParameter = language;

  DeepgramQueryPlan plan;
  plan.model = options ? options->resolveModel(config.primaryLanguage, config.secondaryLanguages)
                       : DeepgramModelSelector::autoSelectedModel(request.requestedLanguages);
  plan.transport = DeepgramModelSelector::isFluxModel(plan.model) ? DeepgramTransport::flux : DeepgramTransport::nova;
  plan.endpointURLString =
      endpointBase() + (plan.transport == DeepgramTransport::flux ? "/v2/listen" : "/v1/listen");
  plan.language = languageParameter.value_or("");

  const BiasTerms bias = collectBiasTerms(config, options);
  plan.biasingAttribution.sentTermCount = static_cast<int>(bias.terms.size());
  plan.biasingAttribution.candidateTermCount = bias.candidateCount;
  plan.biasingAttribution.termCap = deepgramTermCap();

  if (plan.transport == DeepgramTransport::flux) {
    if (languageParameter && plan.model == DeepgramModelSelector::fluxGeneralMultiModel) {
      plan.languageHints = DeepgramModelSelector::fluxLanguageHints(request.requestedLanguages);
    }
    if (languageParameter && plan.model != DeepgramModelSelector::fluxGeneralEnglishModel &&
        plan.languageHints.empty()) {
      throw SharedError::asrEngineUnavailable("当前 Deepgram Flux 路径不支持语言: " +
                                              joined(request.requestedLanguages));
    }
    buildFluxItems(plan, options, sampleRate, bias);
  } else {
    buildNovaItems(plan, options, languageParameter, sampleRate, channels, bias);
  }
  return plan;
}

std::map<std::string, std::string> DeepgramQueryPlanner::biasMetrics(const BiasingAttribution& attribution) {
  std::map<std::string, std::string> metrics{
      {"cloud_bias_terms_count", std::to_string(attribution.sentTermCount)},
      {"cloud_bias_candidate_terms_count", std::to_string(attribution.candidateTermCount)},
      {"cloud_bias_terms_cap", std::to_string(attribution.termCap)},
      {"cloud_bias_terms_capped", boolText(attribution.sentTermCount < attribution.candidateTermCount)},
  };
  if (attribution.paramName) metrics["cloud_bias_param"] = *attribution.paramName;
  return metrics;
}

}  // namespace parlix
