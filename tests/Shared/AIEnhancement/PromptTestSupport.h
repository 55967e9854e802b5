// Runtime contexts and a scripted subject-history snapshot for the prompt tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"

namespace parlix::test {

using Clock = std::chrono::system_clock;

inline AIEnhancementPromptRuntimeContext::Fields baseFields(std::string transcription = "hello world") {
  AIEnhancementPromptRuntimeContext::Fields f;
  f.transcription = std::move(transcription);
  f.datetime = "2025-03-07 09:05:03";
  return f;
}

inline AIEnhancementSubjectUtterance utterance(std::string text, std::optional<Clock::time_point> at = std::nullopt,
                                               std::vector<std::string> ids = {}, bool superseded = false) {
  return {at, std::move(text), std::move(ids), superseded, std::nullopt};
}

// A snapshot whose answers the test sets; it records what it was asked.
class ScriptedSnapshot : public SubjectHistorySnapshotSource {
 public:
  Uuid id = Uuid::random();
  int64_t candidates = 3, budgetDropped = 1, unreplayable = 2;
  bool utterances = true;
  std::optional<std::string> invalidation;
  std::optional<AIEnhancementSubjectHistory> selection;
  bool stillRelated = true;
  mutable std::vector<std::string> askedTexts;
  mutable std::vector<std::vector<std::string>> askedToolHistories;

  Uuid identifier() const override { return id; }
  int64_t budgetDroppedCount() const override { return budgetDropped; }
  int64_t unreplayableCount() const override { return unreplayable; }
  int64_t candidateCount() const override { return candidates; }
  bool hasUtterances() const override { return utterances; }
  std::optional<std::string> invalidationReason() const override { return invalidation; }
  std::optional<AIEnhancementSubjectHistory> selectForEnhancement(std::string_view text,
                                                                  const std::vector<std::string>& toolHistory,
                                                                  const SubjectHistoryPreparedIndex*, bool) const override {
    askedTexts.emplace_back(text);
    askedToolHistories.push_back(toolHistory);
    return selection;
  }
  std::optional<AIEnhancementSubjectHistory> select(std::string_view text) const override {
    askedTexts.emplace_back(text);
    return selection;
  }
  bool selectionStillRelated(const AIEnhancementSubjectHistory&, std::string_view, bool) const override {
    return stillRelated;
  }
};

}  // namespace parlix::test
