// The prompt budget of the on-device model's small context window: up to three variants
// of a rewriting prompt, measured in the model's tokens, and the choice of the largest one
// that leaves room for the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Parlix/AI/SystemLanguageModel.h"
#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"

namespace parlix {

// Stateless apart from its two expressions, compiled once. Any thread.
struct AppleFoundationModelsPromptBudget {
  // Raw values "full", "without_runtime_context", "essential".
  enum class Variant { full, withoutRuntimeContext, essential };

  struct Candidate {
    Variant variant = Variant::full;
    AIEnhancementPromptMessages messages;
    bool operator==(const Candidate&) const = default;
  };

  struct Selection {
    std::size_t candidateIndex = 0;
    int64_t promptTokens = -1;  // -1: not measured
    int64_t responseReserveTokens = 1;
    bool operator==(const Selection&) const = default;
  };

  static constexpr std::string_view kTaskReminder =
      "Process only the following current transcription according to the task above. Return only the processed text:\n";

  static std::string_view rawValue(Variant variant);
  static std::optional<Variant> variant(std::string_view raw);

  // `full`, then (when they differ) the prompt without its runtime-context block and
  // without its context block too; every one with the task reminder before its input block.
  static std::vector<Candidate> candidates(const AIEnhancementPromptMessages& messages);
  // One count per candidate (instructions plus user text), or nothing when the model
  // cannot count or a count fails.
  static awaitable<std::optional<std::vector<int64_t>>> promptTokenCounts(SystemLanguageModel& model,
                                                                          const std::vector<Candidate>& candidates);
  static int64_t contextSize(const SystemLanguageModel& model);
  // The first candidate leaving room for the answer; else the one with most room when
  // that is at least min(reserve, 32); else nothing.
  static std::optional<Selection> select(const std::vector<int64_t>& promptTokenCounts, int64_t contextSize,
                                         int64_t maximumResponseTokens);
  // After an overflow: the smallest candidate, when it is not the one that overflowed.
  static std::optional<Selection> retrySelection(std::size_t currentIndex, const std::vector<Candidate>& candidates,
                                                 const std::optional<std::vector<int64_t>>& promptTokenCounts,
                                                 int64_t contextSize, int64_t maximumResponseTokens);
};

}  // namespace parlix
