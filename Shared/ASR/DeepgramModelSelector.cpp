// Language normalisation, request plans and model choice of DeepgramModelSelector.
#include "Shared/ASR/DeepgramModelSelector.h"

#include <algorithm>
#include <set>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

using LanguageSet = std::set<std::string, std::less<>>;

const LanguageSet& nova3Languages() {
  static const LanguageSet kSet = {
      "multi", "bg", "ca", "cs", "da", "da-dk", "nl", "nl-be", "en", "en-us", "en-au", "en-gb", "en-in", "en-nz",
      "et", "fi", "fr", "fr-ca", "de", "de-ch", "el", "hi", "hu", "id", "it", "ja", "ko", "ko-kr", "lv", "lt",
      "ms", "no", "pl", "pt", "pt-br", "pt-pt", "ro", "ru", "sk", "es", "es-419", "sv", "sv-se", "th", "th-th",
      "tr", "uk", "vi", "ar", "ar-ae", "ar-sa", "ar-qa", "ar-kw", "ar-sy", "ar-lb", "ar-ps", "ar-jo", "ar-eg",
      "ar-sd", "ar-td", "ar-ma", "ar-dz", "ar-tn", "ar-iq", "ar-ir", "be", "bn", "bs", "hr", "fa", "he", "kn",
      "mk", "mr", "sr", "sl", "ta", "te", "tl", "zh", "zh-cn", "zh-hans", "zh-tw", "zh-hant", "zh-hk"};
  return kSet;
}

const LanguageSet& detectionLanguages() {
  static const LanguageSet kSet = {"bg", "ca", "cs", "da", "de", "de-ch", "el", "en", "es", "et", "fi", "fr",
                                   "hi", "hu", "id", "it", "ja", "ko", "lt", "lv", "ms", "nl", "nl-be", "no",
                                   "pl", "pt", "ro", "ru", "sk", "sv", "th", "tr", "uk", "vi", "zh"};
  return kSet;
}

const LanguageSet& fluxMultiLanguages() {
  static const LanguageSet kSet = {"en", "es", "fr", "de", "hi", "ru", "pt", "ja", "it", "nl"};
  return kSet;
}

// Lower case, cut before the first hyphen; leading hyphens are skipped.
std::string baseLanguage(std::string_view code) {
  std::string lower = UnicodeText::lowercased(code);
  const auto start = lower.find_first_not_of('-');
  if (start == std::string::npos) return {};
  lower.erase(0, start);
  const auto dash = lower.find('-');
  if (dash != std::string::npos) lower.resize(dash);
  return lower;
}

// The code itself when it is in the set, else its base language when that is, else none.
std::optional<std::string> match(const std::string& code, const LanguageSet& set) {
  if (set.count(UnicodeText::lowercased(code)) > 0) return code;
  std::string base = baseLanguage(code);
  if (set.count(base) > 0) return base;
  return std::nullopt;
}

void appendUnique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

std::vector<std::string> normalizedOrDefault(const std::vector<std::string>& languages) {
  std::vector<std::string> list = DeepgramModelSelector::normalizedLanguages(languages);
  if (list.empty()) list.emplace_back(DeepgramModelSelector::defaultPrimaryLanguage);
  return list;
}

bool isMulti(const std::string& code) { return UnicodeText::lowercased(code) == DeepgramModelSelector::multiLanguage; }

// Whether every code is one the multilingual Flux model serves.
bool allServedByFlux(const std::vector<std::string>& codes) {
  return std::none_of(codes.begin(), codes.end(), [](const std::string& code) {
    return isMulti(code) || fluxMultiLanguages().count(baseLanguage(code)) == 0;
  });
}

std::optional<std::string> fluxResolution(const std::string& model, const std::vector<std::string>& languages) {
  const std::vector<std::string> list = normalizedOrDefault(languages);
  if (!allServedByFlux(list)) return std::nullopt;
  if (model == DeepgramModelSelector::fluxGeneralEnglishModel) {
    const auto hints = DeepgramModelSelector::fluxLanguageHints(list);
    if (hints == std::vector<std::string>{"en"}) return std::string(DeepgramModelSelector::fluxGeneralEnglishModel);
  }
  return std::string(DeepgramModelSelector::fluxGeneralMultiModel);
}

bool isNova3(const std::string& model) { return model == "nova-3" || model.starts_with("nova-3-"); }

std::string explicitModelKey(const std::optional<std::string>& explicitModel) {
  if (!explicitModel) return {};
  return UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(*explicitModel));
}

std::string nova3OrFallback(const std::string& model, const DeepgramModelSelector::RequestPlan& plan) {
  const std::string hint = DeepgramModelSelector::modelSelectionLanguageHint(plan);
  if (!hint.empty() && match(hint, nova3Languages())) return model;
  return std::string(DeepgramModelSelector::nova2Model);
}

std::vector<std::string> singleLanguageList(const std::optional<std::string>& language) {
  const std::string_view trimmed =
      language ? UnicodeText::trimmingWhitespaceAndNewlines(*language) : std::string_view();
  if (trimmed.empty()) return {std::string(DeepgramModelSelector::defaultPrimaryLanguage)};
  return DeepgramModelSelector::normalizedLanguages({std::string(trimmed)});
}

}  // namespace

bool DeepgramModelSelector::RequestPlan::requiresLegacyModelFallback() const {
  return hasExplicitLanguageInput && supportedRequestedLanguages.empty() && requestLanguage != multiLanguage;
}

std::optional<std::string> DeepgramModelSelector::RequestPlan::batchLanguage() const {
  if (usesLanguageDetection) return std::nullopt;
  return requestLanguage;
}

std::string DeepgramModelSelector::canonicalLanguageCode(std::string_view code) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= code.size()) {
    const std::size_t dash = code.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? code.size() : dash;
    if (end > start) pieces.push_back(UnicodeText::lowercased(code.substr(start, end - start)));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string piece = pieces[i];
    if (i > 0) {
      const std::size_t length = UnicodeText::characterCount(piece);
      if (length == 4) {
        const std::string_view first = UnicodeText::prefix(piece, 1);
        piece = UnicodeText::uppercased(first) + piece.substr(first.size());
      } else if (length == 2 || length == 3) {
        piece = UnicodeText::uppercased(piece);
      }
    }
    if (!out.empty()) out += '-';
    out += piece;
  }
  return out;
}

std::vector<std::string> DeepgramModelSelector::normalizedLanguages(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& language : languages) {
    std::string code(UnicodeText::trimmingWhitespaceAndNewlines(language));
    if (code.empty()) continue;
    std::replace(code.begin(), code.end(), '_', '-');
    appendUnique(out, canonicalLanguageCode(code));
  }
  return out;
}

DeepgramModelSelector::RequestPlan DeepgramModelSelector::requestPlan(const std::vector<std::string>& languages,
                                                                      bool forceMulti) {
  RequestPlan plan;
  const std::vector<std::string> normalized = normalizedLanguages(languages);
  plan.hasExplicitLanguageInput = !normalized.empty();
  plan.requestedLanguages = normalized.empty() ? std::vector<std::string>{std::string(defaultPrimaryLanguage)} : normalized;
  for (const auto& code : plan.requestedLanguages) {
    if (auto supported = match(code, nova3Languages())) appendUnique(plan.supportedRequestedLanguages, *supported);
  }
  for (const auto& code : normalized) {
    if (!match(code, nova3Languages())) plan.unsupportedRequestedLanguages.push_back(code);
  }
  if (forceMulti) {
    plan.requestLanguage = multiLanguage;
    plan.modelSelectionLanguages = {std::string(multiLanguage)};
    return plan;
  }
  plan.detectionCandidates = normalizedDetectionLanguageCandidates(plan.requestedLanguages);
  plan.usesLanguageDetection = plan.requestedLanguages.size() >= 2 && !plan.detectionCandidates.empty();
  plan.requestLanguage = plan.supportedRequestedLanguages.empty() ? plan.requestedLanguages.front()
                                                                  : plan.supportedRequestedLanguages.front();
  if (plan.usesLanguageDetection) {
    plan.modelSelectionLanguages = plan.detectionCandidates;
  } else if (!plan.supportedRequestedLanguages.empty()) {
    plan.modelSelectionLanguages = {plan.requestLanguage};
  } else {
    plan.modelSelectionLanguages = plan.requestedLanguages;
  }
  return plan;
}

std::string DeepgramModelSelector::normalizedRequestLanguage(const std::optional<std::string>& primaryLanguage) {
  std::vector<std::string> list;
  if (primaryLanguage) list.push_back(*primaryLanguage);
  return requestPlan(list, false).requestLanguage;
}

std::vector<std::string> DeepgramModelSelector::normalizedDetectionLanguageCandidates(
    const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& code : normalizedOrDefault(languages)) {
    if (auto candidate = match(code, detectionLanguages())) appendUnique(out, *candidate);
  }
  return out;
}

std::string DeepgramModelSelector::modelSelectionLanguageHint(const RequestPlan& plan) {
  if (plan.requestLanguage == multiLanguage) return std::string(multiLanguage);
  if (plan.usesLanguageDetection && plan.modelSelectionLanguages.size() > 1) return std::string(multiLanguage);
  return plan.modelSelectionLanguages.empty() ? plan.requestLanguage : plan.modelSelectionLanguages.front();
}

std::string DeepgramModelSelector::autoSelectedNovaModel(const std::vector<std::string>& userLanguages) {
  for (const auto& code : requestPlan(userLanguages, false).modelSelectionLanguages) {
    if (code.empty() || !match(code, nova3Languages())) return std::string(nova2Model);
  }
  return std::string(nova3Model);
}

std::string DeepgramModelSelector::autoSelectedModel(const std::vector<std::string>& userLanguages) {
  if (!allServedByFlux(normalizedOrDefault(userLanguages))) return autoSelectedNovaModel(userLanguages);
  return std::string(fluxGeneralMultiModel);
}

std::string DeepgramModelSelector::selectModel(const std::optional<std::string>& explicitModel,
                                               const std::vector<std::string>& languages, bool forceMulti) {
  const std::string model = explicitModelKey(explicitModel);
  const RequestPlan plan = requestPlan(languages, forceMulti);
  if (model.empty()) {
    return forceMulti ? autoSelectedNovaModel({std::string(multiLanguage)}) : autoSelectedModel(plan.requestedLanguages);
  }
  if (isNova3(model)) return nova3OrFallback(model, plan);
  if (isFluxModel(model)) {
    const auto flux =
        fluxResolution(model, forceMulti ? std::vector<std::string>{std::string(multiLanguage)} : plan.requestedLanguages);
    return flux ? *flux : autoSelectedNovaModel(plan.modelSelectionLanguages);
  }
  return model;
}

std::string DeepgramModelSelector::selectNovaModel(const std::optional<std::string>& explicitModel,
                                                   const std::vector<std::string>& languages, bool forceMulti) {
  const std::string model = explicitModelKey(explicitModel);
  const RequestPlan plan = requestPlan(languages, forceMulti);
  if (model.empty() || isFluxModel(model)) return autoSelectedNovaModel(plan.modelSelectionLanguages);
  if (isNova3(model)) return nova3OrFallback(model, plan);
  return model;
}

std::string DeepgramModelSelector::selectModel(const std::optional<std::string>& explicitModel,
                                               const std::optional<std::string>& language) {
  return selectModel(explicitModel, singleLanguageList(language), false);
}

std::string DeepgramModelSelector::selectNovaModel(const std::optional<std::string>& explicitModel,
                                                   const std::optional<std::string>& language) {
  return selectNovaModel(explicitModel, singleLanguageList(language), false);
}

bool DeepgramModelSelector::isFluxModel(std::string_view modelId) {
  const std::string model = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(modelId));
  return model == "flux" || model.starts_with("flux-");
}

std::vector<std::string> DeepgramModelSelector::fluxLanguageHints(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  for (const auto& code : normalizedOrDefault(languages)) {
    if (isMulti(code)) continue;
    std::string base = baseLanguage(code);
    if (fluxMultiLanguages().count(base) > 0) appendUnique(out, std::move(base));
  }
  return out;
}

}  // namespace parlix
