// A language model's judgement of one learned term, keyed by the term's folded key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class TermVerdict {
  verified,   // a real term of the user's vocabulary
  suspect,    // not to be used
  uncertain,  // the evidence was not enough to decide
};

inline constexpr EnumTable<TermVerdict, 3> kTermVerdictTable{{{
    {TermVerdict::verified, "verified"},
    {TermVerdict::suspect, "suspect"},
    {TermVerdict::uncertain, "uncertain"},
}}};

// A value; any thread.
struct TermVerdictRecord {
  std::string foldedKey;
  TermVerdict verdict = TermVerdict::uncertain;
  std::string modelID;
  std::string promptVersion;
  int64_t evidenceHits = 0;
  std::optional<std::string> evidenceFingerprint;
  Date judgedAt;

  bool operator==(const TermVerdictRecord&) const = default;
};

// Keys equal the field names; "evidenceFingerprint" only when present; dates in the
// current DateCodingScope.
void to_json(nlohmann::json& j, const TermVerdictRecord& r);
void from_json(const nlohmann::json& j, TermVerdictRecord& r);

}  // namespace parlix
