// Which of a Qwen3-ASR stream's texts becomes its online final text, and the text tests
// that choice shares with the display tests and the diagnostics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlix {

struct FinalCandidateDecision {
  std::string text;
  std::string trust;        // "covered", "precommit_trusted", "best_effort", "hallucination_suppressed"
  std::string trustReason;
  std::string finalSource;  // "ended", "confirmed", "published", "silence_drop"
  bool operator==(const FinalCandidateDecision&) const = default;
};

// Pure functions; any thread.
struct QwenFinalCandidates {
  // Chooses among the ended text (the runtime's full text at the end), the last confirmed
  // text and the last published partial, guarding against contentless, looping and
  // truncated ended texts.
  static FinalCandidateDecision decideFinalCandidate(const std::optional<std::string>& endedText,
                                                     std::string_view lastConfirmed, std::string_view lastPublished,
                                                     bool hasAudioEnergyEvidence);
  // A CJK ideograph or an alphanumeric scalar of any script.
  static bool hasSemanticContent(std::string_view text);
  static bool containsCJKIdeograph(std::string_view text);
  // A degenerate loop of a few Chinese characters: of at least 12 ideographs, one makes
  // up 35 % and 8 of them, or a 2-, 3- or 4-gram repeated at least 4 times covers 75 %.
  static bool isPathologicalCJKRepetition(std::string_view text);
};

}  // namespace parlix
