// The context object of the Soniox protocol (general key/value facts and terms), built
// within the engine's token budget, with counts of what did not fit.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRContextGeneralItem.h"
#include "Shared/ASR/EngineType.h"

namespace parlix {

// A plain value, fixed at construction.
struct SonioxContextPayload {
  std::vector<ASRContextGeneralItem> general;  // the facts that fit, in input order
  std::vector<std::string> terms;              // the terms that fit, in input order
  int generalTokens = 0;
  int termsTokens = 0;
  int droppedGeneralCount = 0;
  int droppedTermsCount = 0;

  bool isEmpty() const { return general.empty() && terms.empty(); }
  int totalTokens() const { return generalTokens + termsTokens; }
  // {"general": [{"key", "value"}...], "terms": [...]}, each key only when its list is
  // not empty; an empty payload gives an empty object.
  nlohmann::json dictionary() const;

  bool operator==(const SonioxContextPayload&) const = default;
};

// Stateless; any thread.
struct SonioxContextPayloadBuilder {
  // General items are cleaned as the Soniox options clean them and charged first; terms
  // are trimmed, composed, de-duplicated ignoring letter case and charged next, within
  // the engine's term limit. Costs are Soniox token estimates; an item or term that does
  // not fit is counted as dropped and the walk goes on. An engine without a text budget
  // drops everything.
  static SonioxContextPayload build(const std::vector<ASRContextGeneralItem>& general,
                                    const std::vector<std::string>& terms, EngineType engine);
};

}  // namespace parlix
