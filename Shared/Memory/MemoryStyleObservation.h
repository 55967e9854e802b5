// One observed edit of dictated text: what the system typed into a field and what the
// user left there, the raw material of style learning.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Perception/Scenario.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

class SessionRecord;

// A value; any thread.
struct MemoryStyleObservation {
  // Which of the session's texts reached the field.
  enum class Stage { asr, enhancement, unknown };

  Uuid sessionID;
  Date observedAt;
  Scenario scenario = Scenario::general;
  Stage stage = Stage::unknown;
  std::string injectedText;  // line endings normalised
  std::string observedText;  // line endings normalised

  // The observation a finished session yields at `now`, or nothing: the injection
  // succeeded, the field was read back as an edited fragment between the session's start
  // and `now`, the texts pass the size gate, some dictated letters or digits stayed, and
  // the edit deleted something or inserted only white space and punctuation.
  static std::optional<MemoryStyleObservation> observation(const SessionRecord& session, Date now);

  // The edit changed no number, link, mail address, path, identifier or acronym, and the
  // stage and scenario are known: it speaks to style rather than content.
  bool canSupportStyleRule() const;

  bool operator==(const MemoryStyleObservation& other) const;
};

inline constexpr EnumTable<MemoryStyleObservation::Stage, 3> kMemoryStyleObservationStageTable{{{
    {MemoryStyleObservation::Stage::asr, "asr"},
    {MemoryStyleObservation::Stage::enhancement, "enhancement"},
    {MemoryStyleObservation::Stage::unknown, "unknown"},
}}};

// Every key written and required; dates in the current DateCodingScope.
void to_json(nlohmann::json& j, const MemoryStyleObservation& o);
void from_json(const nlohmann::json& j, MemoryStyleObservation& o);

}  // namespace parlix
