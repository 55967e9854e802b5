// Whether a piece of captured context (a window's body text, recent coding inputs, a
// selection, earlier utterances) has anything to do with what was just said.
#pragma once

#include <string_view>

#include "Shared/Foundation/EnumTable.h"

namespace parlix {

// Static; any thread.
class ContextRelevanceGate {
 public:
  enum class Reason {
    pass,               // enough of the transcript's terms occur in the candidate
    belowThreshold,     // too few of them occur
    emptyCandidate,     // nothing left of the candidate after cleaning
    insufficientQuery,  // the transcript yields fewer than 4 terms: no judgement
  };

  struct Verdict {
    bool passed = false;
    double score = 0;  // share of the transcript's terms found in the candidate
    Reason reason = Reason::emptyCandidate;
    bool operator==(const Verdict&) const = default;
  };

  static constexpr double threshold = 0.02;

  // Terms: two-character runs of East-Asian text, Latin words of three or more
  // characters, and their camel-case parts; the candidate loses one leading bracketed
  // label. Passed when at least 2 % of the terms occur in it, ignoring case.
  static Verdict evaluate(std::string_view transcription, std::string_view candidate);
};

inline constexpr EnumTable<ContextRelevanceGate::Reason, 4> kContextRelevanceReasonTable{{{
    {ContextRelevanceGate::Reason::pass, "pass"},
    {ContextRelevanceGate::Reason::belowThreshold, "below_threshold"},
    {ContextRelevanceGate::Reason::emptyCandidate, "empty_candidate"},
    {ContextRelevanceGate::Reason::insufficientQuery, "insufficient_query"},
}}};

}  // namespace parlix
