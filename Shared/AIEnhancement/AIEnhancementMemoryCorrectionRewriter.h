// Filters the memory's corrections into safe, unambiguous pairs that actually occur in a
// text, stores the pairs a rewrite applied as one compact text, and reads the corrections
// of a stored prompt back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"

namespace parlix {

// Static, pure; any thread. Bad input gives fewer or no results.
class AIEnhancementMemoryCorrectionRewriter {
 public:
  // The session metadata key of the applied pairs.
  static constexpr std::string_view appliedPairsMetadataKey = "ai_memory_correction_applied_pairs";

  // Safe wrong forms only (EntryValidator); a wrong form survives when exactly one primary
  // claims it and it is neither a protected form nor any correction's primary (ignoring
  // case and surrounding space); corrections with one primary merge.
  static std::vector<AIEnhancementMemoryCorrection> unambiguousCorrections(
      const std::vector<AIEnhancementMemoryCorrection>& corrections, const std::vector<std::string>& protectedForms);
  // The wrong forms that occur in sourceInput standalone and outside every shield.
  static std::vector<AIEnhancementMemoryCorrection> correctionsSupportedBySource(
      const std::vector<AIEnhancementMemoryCorrection>& corrections, std::string_view sourceInput);
  // Case-sensitive occurrences not glued to an ASCII word character on a side where the
  // term itself ends in one.
  static bool containsStandaloneOccurrence(std::string_view term, std::string_view text);
  // wrongForm U+001F primary, pairs joined by U+001E.
  static std::string encodeAppliedCorrections(const std::vector<AIEnhancementAppliedCorrection>& applied);
  static std::vector<AIEnhancementAppliedCorrection> decodeAppliedCorrections(const std::optional<std::string>& text);
  // The corrections listed in a prompt's <confirmed_corrections> section, filtered again
  // for safety; the keep-intact list of a line is read back as its shields.
  static std::vector<AIEnhancementMemoryCorrection> confirmedCorrections(const std::optional<std::string>& prompt);
  // One line of that section; nullopt for anything that is not a correction line.
  static std::optional<AIEnhancementMemoryCorrection> parseConfirmedCorrectionLine(std::string_view line);
};

}  // namespace parlix
