// The runtime context captured for one rewrite: the transcription, the application in
// front with its window, field, caret, selection and body, the clipboard, the coding
// session and its inputs, earlier utterances about the same subject, the memory text and
// the confirmed corrections. The prompt builder renders it into the user prompt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/AIEnhancement/AIEnhancementPromptRecords.h"
#include "Shared/AIEnhancement/AIEnhancementSubjectHistory.h"
#include "Shared/Memory/MemoryFeedbackAttribution.h"
#include "Shared/Records/SessionProfileUsageSnapshot.h"

namespace parlix {

// A value that lives for one rewrite; copies are independent except for the subject
// history's shared snapshot, index and bindings. Not for concurrent mutation; copies may
// go to any thread.
class AIEnhancementPromptRuntimeContext {
 public:
  // What the capture supplies; the constructor takes it all.
  struct Fields {
    std::string transcription;
    std::optional<std::string> prefixAnchorTranscription;  // the partial text a prefix was prepared for
    std::optional<std::string> appName;
    std::optional<std::string> appBundle;
    std::string datetime;  // currentDatetime() at capture
    std::optional<std::string> clipboard;
    std::optional<std::string> windowTitle;
    std::optional<std::string> focusedFieldText;
    std::optional<std::string> textBeforeCaret;
    std::optional<std::string> textAfterCaret;
    std::optional<std::string> selectedText;
    std::optional<std::string> windowBodyText;
    std::vector<std::string> recentCodingInputs;  // the tool history, in the order given
    std::optional<std::string> vibeProjectTag;
    std::optional<std::string> vibeTaskSummary;
    std::optional<std::string> vibeProjectBrief;
    std::optional<AIEnhancementSubjectHistory> subjectHistory;
    std::optional<AIEnhancementSubjectHistory> fallbackSubjectHistory;  // rendered only when nothing better is there
    std::optional<SubjectHistorySnapshot> subjectHistorySnapshot;
    bool usesLiveSubjectHistory = false;  // select from the snapshot instead of taking subjectHistory
    std::shared_ptr<const SubjectHistoryPreparedIndex> preparedSubjectHistory;
    bool usesStoredRetrievalTerms = false;
    std::optional<SubjectHistorySemanticSelection> subjectHistorySelection;
    std::optional<std::string> memoryContext;
    std::vector<AIEnhancementMemoryCorrection> confirmedCorrections;
    MemoryFeedbackAttribution memoryAttribution;
    std::optional<SessionProfileUsageSnapshot> profileUsageSnapshot;

    bool operator==(const Fields&) const = default;
  };

  // Live contexts drop the given histories and select from the snapshot; the diagnostics
  // are computed here.
  explicit AIEnhancementPromptRuntimeContext(Fields fields);

  const std::string& transcription() const { return f_.transcription; }
  // A different transcription re-selects live history unless the context is anchored.
  void setTranscription(std::string transcription);
  const std::optional<std::string>& prefixAnchorTranscription() const { return f_.prefixAnchorTranscription; }
  void setPrefixAnchorTranscription(std::optional<std::string> anchor) { f_.prefixAnchorTranscription = std::move(anchor); }
  const std::optional<std::string>& appName() const { return f_.appName; }
  const std::optional<std::string>& appBundle() const { return f_.appBundle; }
  const std::string& datetime() const { return f_.datetime; }
  const std::optional<std::string>& clipboard() const { return f_.clipboard; }
  const std::optional<std::string>& windowTitle() const { return f_.windowTitle; }
  const std::optional<std::string>& focusedFieldText() const { return f_.focusedFieldText; }
  const std::optional<std::string>& textBeforeCaret() const { return f_.textBeforeCaret; }
  const std::optional<std::string>& textAfterCaret() const { return f_.textAfterCaret; }
  const std::optional<std::string>& selectedText() const { return f_.selectedText; }
  const std::optional<std::string>& windowBodyText() const { return f_.windowBodyText; }
  const std::vector<std::string>& recentCodingInputs() const { return f_.recentCodingInputs; }
  const std::optional<std::string>& vibeProjectTag() const { return f_.vibeProjectTag; }
  const std::optional<std::string>& vibeTaskSummary() const { return f_.vibeTaskSummary; }
  const std::optional<std::string>& vibeProjectBrief() const { return f_.vibeProjectBrief; }
  const std::optional<AIEnhancementSubjectHistory>& subjectHistory() const { return f_.subjectHistory; }
  void setSubjectHistory(std::optional<AIEnhancementSubjectHistory> history) { f_.subjectHistory = std::move(history); }
  const std::optional<AIEnhancementSubjectHistory>& fallbackSubjectHistory() const { return f_.fallbackSubjectHistory; }
  const std::optional<SubjectHistorySnapshot>& subjectHistorySnapshot() const { return f_.subjectHistorySnapshot; }
  bool usesLiveSubjectHistory() const { return f_.usesLiveSubjectHistory; }
  const std::shared_ptr<const SubjectHistoryPreparedIndex>& preparedSubjectHistory() const {
    return f_.preparedSubjectHistory;
  }
  bool usesStoredRetrievalTerms() const { return f_.usesStoredRetrievalTerms; }
  void setUsesStoredRetrievalTerms(bool uses) { f_.usesStoredRetrievalTerms = uses; }
  // "candidate_count", "candidate_budget_dropped", "selected_count", "unreplayable_count",
  // and "skip_reason" once one is known.
  const std::map<std::string, std::string>& subjectHistoryDiagnostics() const { return diagnostics_; }
  void setSubjectHistoryDiagnostics(std::map<std::string, std::string> d) { diagnostics_ = std::move(d); }
  const std::optional<SubjectHistorySemanticSelection>& subjectHistorySelection() const {
    return f_.subjectHistorySelection;
  }
  void setSubjectHistorySelection(std::optional<SubjectHistorySemanticSelection> s) {
    f_.subjectHistorySelection = std::move(s);
  }
  const std::optional<bool>& richTextTarget() const { return richTextTarget_; }
  void setRichTextTarget(std::optional<bool> rich) { richTextTarget_ = rich; }
  const std::optional<std::string>& memoryContext() const { return f_.memoryContext; }
  void setMemoryContext(std::optional<std::string> memory) { f_.memoryContext = std::move(memory); }
  const std::vector<AIEnhancementMemoryCorrection>& confirmedCorrections() const { return f_.confirmedCorrections; }
  void setConfirmedCorrections(std::vector<AIEnhancementMemoryCorrection> c) { f_.confirmedCorrections = std::move(c); }
  int64_t shortTextSkipThreshold() const { return shortTextSkipThreshold_; }
  void setShortTextSkipThreshold(int64_t threshold) { shortTextSkipThreshold_ = threshold; }
  const MemoryFeedbackAttribution& memoryAttribution() const { return f_.memoryAttribution; }
  const std::optional<SessionProfileUsageSnapshot>& profileUsageSnapshot() const { return f_.profileUsageSnapshot; }
  void setProfileUsageSnapshot(std::optional<SessionProfileUsageSnapshot> s) { f_.profileUsageSnapshot = std::move(s); }

  // Picks the live subject history for the current text (the anchor when present); the
  // preparation's nonce names the tags of the tool history ("00000000" without one).
  void selectLiveSubjectHistory(const AIEnhancementPromptPreparation* preparation = nullptr);
  // Whether the context and history chosen for the partial transcription still hold for
  // the final one.
  bool anchoredSelectionHolds(std::string_view finalTranscription) const;
  // The bindings of subjectHistory and fallbackSubjectHistory, each object once.
  std::vector<std::shared_ptr<SubjectHistorySourceBinding>> subjectHistorySourceBindings() const;
  // A copy without any subject history, with "skip_reason" set to `reason`.
  AIEnhancementPromptRuntimeContext removingSubjectHistory(std::string_view reason) const;
  // The subject history that applies: the live one, a semantic selection made for this
  // context, or the snapshot's selection for the current text.
  std::optional<AIEnhancementSubjectHistory> resolvedSubjectHistory() const;
  // The semantic selection when it was made for this context.
  std::optional<SubjectHistorySemanticSelection> matchingSemanticSelection() const;

  // Local time now as "yyyy-MM-dd HH:mm:ss" with Western digits.
  static std::string currentDatetime();

  bool operator==(const AIEnhancementPromptRuntimeContext&) const;

 private:
  Fields f_;
  std::map<std::string, std::string> diagnostics_;
  std::optional<bool> richTextTarget_;
  int64_t shortTextSkipThreshold_ = 5;
};

}  // namespace parlix
