// The text rules with which the speech analyser session builds its display text: joining
// segments, merging a new segment into the accumulated text, the tail test at finalize,
// and the correction of Chinese numerals written with homophones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/ASR/SpeechAnalyzerAdvancedOptions.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// A volatile display result and the accumulated final text (trimmed) it was built on.
struct SpeechAnalyzerVolatileSnapshot {
  RecognitionResult result;
  std::string stablePrefix;
  // Same result id and same stable prefix.
  bool operator==(const SpeechAnalyzerVolatileSnapshot& other) const {
    return result.id == other.result.id && stablePrefix == other.stablePrefix;
  }
};

// Pure functions; any thread. A character is a user-perceived character; texts are UTF-8.
// "Trimmed" means without whitespace and newlines at either end.
struct SpeechAnalyzerTextAssembly {
  // At least one scalar in U+3400–U+4DBF, U+4E00–U+9FFF or U+F900–U+FAFF (later
  // extensions do not count).
  static bool containsCJKIdeograph(std::string_view text);

  // `a` and `b` joined directly or with one space; neither is trimmed here.
  static std::string joinSegments(std::string_view a, std::string_view b);
  // For two non-empty texts: whether they join without a space (CJK neighbours, a digit
  // beside CJK, brackets, closing marks, English contractions).
  static bool joinsWithoutSpace(std::string_view a, std::string_view b);
  // "n't", "'s", "'re", "'ve", "'ll", "'d", "'m", with either apostrophe, in any case.
  static bool startsWithContractionSuffix(std::string_view text);

  // A final segment that starts at or after the end of the previous one.
  static std::string appendFinalSegment(std::string_view segment, std::string_view accumulated);
  // Any other final segment, and every volatile text: repeats and overlaps removed.
  static std::string mergeSegment(std::string_view segment, std::string_view accumulated);
  // `text` with leading copies of `committed` folded into one; nullopt when it does not
  // begin with one.
  static std::optional<std::string> stripRepeatedCommittedPrefix(std::string_view text, std::string_view committed);
  static std::string trimmingBoundaryPunctuation(std::string_view text);
  // `a` and `b` joined over the longest acceptable overlap of at most 30 characters.
  static std::optional<std::string> overlapJoin(std::string_view a, std::string_view b);
  static bool isAcceptableOverlap(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                                  size_t length);
  // Whether the snapshot's text continues the last final text, built on that final.
  static bool extendsLastFinal(const SpeechAnalyzerVolatileSnapshot& snapshot, const RecognitionResult& lastFinal);

  // Runs of Chinese numerals among the contextual strings of a Chinese locale: the hints
  // that guide applyChineseUnitCorrection. Longest first, then by scalars.
  static std::vector<std::string> makeChineseUnitCorrectionHints(
      std::string_view localeIdentifier, const std::optional<SpeechAnalyzerAdvancedOptions>& advancedOptions);
  static std::optional<std::string> unitCorrectionHint(std::string_view contextualString);
  // Homophones of numerals (各→个, 時/时→十) corrected inside runs of CJK characters whose
  // corrected form occurs in a hint.
  static std::string applyChineseUnitCorrection(std::string_view text, const std::vector<std::string>& hints);
  static std::optional<std::vector<std::string>> correctedUnitRun(const std::vector<std::string>& run,
                                                                  const std::vector<std::string>& hints);

  static constexpr size_t kOverlapLimit = 30;
};

}  // namespace parlix
