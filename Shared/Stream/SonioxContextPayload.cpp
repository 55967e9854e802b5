// Budgeting of the Soniox context object.
#include "Shared/Stream/SonioxContextPayload.h"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "Shared/ASR/ASRBiasingPolicy.h"
#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {

nlohmann::json SonioxContextPayload::dictionary() const {
  nlohmann::json out = nlohmann::json::object();
  if (!general.empty()) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : general) items.push_back({{"key", item.key}, {"value", item.value}});
    out["general"] = std::move(items);
  }
  if (!terms.empty()) out["terms"] = terms;
  return out;
}

SonioxContextPayload SonioxContextPayloadBuilder::build(const std::vector<ASRContextGeneralItem>& general,
                                                        const std::vector<std::string>& terms, EngineType engine) {
  const auto budget = ASRBiasingPolicy::budget(engine);
  // The unit is not consulted: every cost is a Soniox token estimate.
  int remaining = budget.maxTextBudget.value_or(0);
  SonioxContextPayload payload;

  for (auto& item : SonioxAdvancedOptions::normalizeGeneral(general)) {
    const int cost = ASRBiasingPolicy::estimateSonioxTokens(item.key) + ASRBiasingPolicy::estimateSonioxTokens(item.value);
    if (cost > remaining) {
      ++payload.droppedGeneralCount;
      continue;
    }
    payload.generalTokens += cost;
    remaining -= cost;
    payload.general.push_back(std::move(item));
  }

  std::unordered_set<std::string> seen;
  for (const auto& raw : terms) {
    std::string term = UnicodeText::nfc(UnicodeText::trimmingWhitespaceAndNewlines(raw));
    if (term.empty() || !seen.insert(UnicodeText::caseInsensitiveKey(term)).second) continue;
    if (payload.terms.size() >= static_cast<std::size_t>(budget.maxTerms)) {
      ++payload.droppedTermsCount;
      continue;
    }
    const int cost = ASRBiasingPolicy::estimateSonioxTokens(term);
    if (cost > remaining) {
      ++payload.droppedTermsCount;
      continue;
    }
    payload.termsTokens += cost;
    remaining -= cost;
    payload.terms.push_back(std::move(term));
  }
  return payload;
}

}  // namespace parlix
