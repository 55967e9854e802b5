// Normalisation, merging, engine views and JSON of ASREngineContextProjection.
#include "Shared/ASR/ASREngineContextProjection.h"

#include <algorithm>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

template <class T>
void appendMissing(std::vector<T>& list, const std::vector<T>& more) {
  for (const auto& item : more) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  }
}

std::vector<ASRContextFuel> normalizeFuels(const std::vector<ASRContextFuel>& held,
                                           const std::vector<ASRContextFuel>& added) {
  std::vector<ASRContextFuel> out;
  auto take = [&out](const ASRContextFuel& fuel) {
    const std::string_view value = UnicodeText::trimmingWhitespaceAndNewlines(fuel.value);
    if (value.empty()) return;
    std::vector<ASRContextFuelSource> sources;
    appendMissing(sources, fuel.sources);
    const auto same = std::find_if(out.begin(), out.end(), [&](const ASRContextFuel& kept) {
      return kept.kind == fuel.kind && kept.surface == fuel.surface && UnicodeText::canonicallyEqual(kept.value, value);
    });
    if (same != out.end()) {
      appendMissing(same->sources, sources);
      same->cloudEligible = same->cloudEligible || fuel.cloudEligible;
      return;
    }
    out.push_back({std::string(value), fuel.kind, std::move(sources), fuel.surface, fuel.cloudEligible});
  };
  for (const auto& fuel : held) take(fuel);
  for (const auto& fuel : added) take(fuel);
  return out;
}

std::optional<std::vector<std::string>> normalizeTrusted(std::vector<std::string> terms) {
  auto normalized = SonioxAdvancedOptions::normalizeTerms(terms);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

}  // namespace

ASREngineContextProjection ASREngineContextProjection::make(const std::vector<ASRContextFuel>& fuels,
                                                            const std::vector<Uuid>& ids,
                                                            const std::optional<std::vector<std::string>>& trusted) {
  ASREngineContextProjection p;
  p.fuels = normalizeFuels({}, fuels);
  appendMissing(p.attributionEntryIds, ids);
  p.trustedLexicalTerms = normalizeTrusted(trusted.value_or(std::vector<std::string>{}));
  return p;
}

void ASREngineContextProjection::merge(const std::vector<ASRContextFuel>& newFuels, const std::vector<Uuid>& ids,
                                       const std::vector<std::string>& trustedTerms) {
  fuels = normalizeFuels(fuels, newFuels);
  std::vector<Uuid> mergedIds;
  appendMissing(mergedIds, attributionEntryIds);
  appendMissing(mergedIds, ids);
  attributionEntryIds = std::move(mergedIds);
  std::vector<std::string> terms = trustedLexicalTerms.value_or(std::vector<std::string>{});
  terms.insert(terms.end(), trustedTerms.begin(), trustedTerms.end());
  trustedLexicalTerms = normalizeTrusted(std::move(terms));
}

std::vector<ASRContextFuel> ASREngineContextProjection::eligibleFuels(EngineType engine) const {
  if (!EngineTypes::isCloudASR(engine)) return fuels;
  std::vector<ASRContextFuel> out;
  for (const auto& fuel : fuels) {
    if (!fuel.cloudEligible) continue;
    const bool sourcesAllowed = std::all_of(fuel.sources.begin(), fuel.sources.end(), [](ASRContextFuelSource s) {
      return ASRBiasingPolicy::cloudAllowedFuelSources().count(s) > 0;
    });
    if (sourcesAllowed) out.push_back(fuel);
  }
  return out;
}

std::vector<std::string> ASREngineContextProjection::lexicalTerms(EngineType engine) const {
  return texts(ASRContextFuelKind::lexicalTerm, engine);
}

std::vector<std::string> ASREngineContextProjection::texts(ASRContextFuelKind kind, EngineType engine) const {
  std::vector<std::string> values;
  for (const auto& fuel : eligibleFuels(engine)) {
    if (fuel.kind == kind) values.push_back(fuel.value);
  }
  return SonioxAdvancedOptions::normalizeTerms(values);
}

std::optional<std::string> ASREngineContextProjection::firstText(ASRContextFuelKind kind, EngineType engine) const {
  for (const auto& fuel : eligibleFuels(engine)) {
    if (fuel.kind == kind) return fuel.value;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& j, const ASREngineContextProjection& p) {
  j = nlohmann::json{{"fuels", p.fuels}, {"attribution_entry_ids", p.attributionEntryIds}};
  putOptional(j, "trusted_lexical_terms", p.trustedLexicalTerms);
}

void from_json(const nlohmann::json& j, ASREngineContextProjection& p) {
  p.fuels = requiredField<std::vector<ASRContextFuel>>(j, "fuels");
  p.attributionEntryIds = requiredField<std::vector<Uuid>>(j, "attribution_entry_ids");
  p.trustedLexicalTerms = optionalField<std::vector<std::string>>(j, "trusted_lexical_terms");
}

}  // namespace parlix
