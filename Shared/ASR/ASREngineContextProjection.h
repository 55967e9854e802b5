// The recognition context gathered for one engine: its fuels, the memory entries they were
// drawn from and the terms that count as trusted, with what the engine may see of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ASRContextFuel.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// A plain value owned by its caller. Decoded values are taken as they are; make() and
// merge() normalise what they are given.
struct ASREngineContextProjection {
  std::vector<ASRContextFuel> fuels{};
  std::vector<Uuid> attributionEntryIds{};
  std::optional<std::vector<std::string>> trustedLexicalTerms{};  // absent, not empty, when none

  // Fuels trimmed (blank ones dropped), repeated sources removed, and fuels of the same
  // kind, value and surface folded into the first (sources joined, cloud eligibility
  // or-ed); identifiers without repeats; trusted terms trimmed and without repeats.
  static ASREngineContextProjection make(const std::vector<ASRContextFuel>& fuels, const std::vector<Uuid>& ids,
                                         const std::optional<std::vector<std::string>>& trustedLexicalTerms);
  // Appends with the same normalisation; what is held comes first.
  void merge(const std::vector<ASRContextFuel>& newFuels, const std::vector<Uuid>& ids,
             const std::vector<std::string>& trustedTerms);

  // Every fuel for an on-device engine; for a cloud engine only cloud-eligible fuels whose
  // every source may leave the machine.
  std::vector<ASRContextFuel> eligibleFuels(EngineType engine) const;
  std::vector<std::string> lexicalTerms(EngineType engine) const;
  // The values of one kind, trimmed, without empty or repeated ones.
  std::vector<std::string> texts(ASRContextFuelKind kind, EngineType engine) const;
  // The value of the first fuel of the kind, as stored.
  std::optional<std::string> firstText(ASRContextFuelKind kind, EngineType engine) const;

  bool operator==(const ASREngineContextProjection&) const = default;
};

// "fuels" and "attribution_entry_ids" always; "trusted_lexical_terms" when present.
void to_json(nlohmann::json& j, const ASREngineContextProjection& p);
void from_json(const nlohmann::json& j, ASREngineContextProjection& p);

}  // namespace parlix
