// Construction, live subject-history selection and its checks, and copies without
// subject history.
#include "Shared/AIEnhancement/AIEnhancementPromptRuntimeContext.h"

#include <ctime>

#include "Shared/AIEnhancement/AIEnhancementPromptBuilder.h"
#include "Shared/AIEnhancement/ContextRelevanceGate.h"

namespace parlix {
namespace {

std::string count(int64_t n) { return std::to_string(n); }

int64_t utteranceCount(const std::optional<AIEnhancementSubjectHistory>& history) {
  return history ? static_cast<int64_t>(history->utterances.size()) : 0;
}

// The anchor's verdict allowed the candidate but the final text's does not.
bool relevanceLost(std::string_view anchor, std::string_view finalText, std::string_view candidate) {
  using R = ContextRelevanceGate::Reason;
  return ContextRelevanceGate::evaluate(anchor, candidate).reason != R::belowThreshold &&
         ContextRelevanceGate::evaluate(finalText, candidate).reason == R::belowThreshold;
}

}  // namespace

AIEnhancementPromptRuntimeContext::AIEnhancementPromptRuntimeContext(Fields fields) : f_(std::move(fields)) {
  // Without a snapshot the given histories are what the selection would have counted.
  const int64_t givenCount =
      f_.subjectHistory ? utteranceCount(f_.subjectHistory) : utteranceCount(f_.fallbackSubjectHistory);
  if (f_.usesLiveSubjectHistory) {
    f_.subjectHistory.reset();
    f_.fallbackSubjectHistory.reset();
  }
  const auto& snapshot = f_.subjectHistorySnapshot;
  diagnostics_["candidate_count"] = count(snapshot ? (*snapshot)->candidateCount() : givenCount);
  diagnostics_["candidate_budget_dropped"] = count(snapshot ? (*snapshot)->budgetDroppedCount() : 0);
  diagnostics_["selected_count"] = count(utteranceCount(f_.subjectHistory));
  diagnostics_["unreplayable_count"] = count(snapshot ? (*snapshot)->unreplayableCount() : 0);
  if (snapshot) {
    if (auto reason = (*snapshot)->invalidationReason()) diagnostics_["skip_reason"] = *reason;
  }
  selectLiveSubjectHistory(nullptr);
}

void AIEnhancementPromptRuntimeContext::setTranscription(std::string transcription) {
  const bool changed = transcription != f_.transcription;
  f_.transcription = std::move(transcription);
  if (f_.usesLiveSubjectHistory && !f_.prefixAnchorTranscription && changed) selectLiveSubjectHistory(nullptr);
}

void AIEnhancementPromptRuntimeContext::selectLiveSubjectHistory(const AIEnhancementPromptPreparation* preparation) {
  if (!f_.usesLiveSubjectHistory) return;
  const auto& snapshot = f_.subjectHistorySnapshot;
  if (!snapshot) {
    f_.subjectHistory.reset();
  } else {
    const std::string& text = f_.prefixAnchorTranscription ? *f_.prefixAnchorTranscription : f_.transcription;
    const std::vector<std::string> toolHistory =
        AIEnhancementPromptBuilder::subjectHistoryToolHistory(*this, preparation ? preparation->nonce : "00000000");
    f_.subjectHistory = (*snapshot)->selectForEnhancement(text, toolHistory, f_.preparedSubjectHistory.get(),
                                                          f_.usesStoredRetrievalTerms);
  }
  diagnostics_["selected_count"] = count(utteranceCount(f_.subjectHistory));
  if (snapshot) {
    if (auto reason = (*snapshot)->invalidationReason()) diagnostics_["skip_reason"] = *reason;
  }
}

std::optional<SubjectHistorySemanticSelection> AIEnhancementPromptRuntimeContext::matchingSemanticSelection() const {
  if (f_.subjectHistorySelection && f_.subjectHistorySelection->request.matches(*this)) return f_.subjectHistorySelection;
  return std::nullopt;
}

std::optional<AIEnhancementSubjectHistory> AIEnhancementPromptRuntimeContext::resolvedSubjectHistory() const {
  if (f_.usesLiveSubjectHistory) return f_.subjectHistory;
  if (auto selection = matchingSemanticSelection()) return selection->history;
  if (!f_.subjectHistorySnapshot) return std::nullopt;
  return (*f_.subjectHistorySnapshot)
      ->select(f_.prefixAnchorTranscription ? *f_.prefixAnchorTranscription : f_.transcription);
}

bool AIEnhancementPromptRuntimeContext::anchoredSelectionHolds(std::string_view finalTranscription) const {
  if (!f_.prefixAnchorTranscription) return true;
  const std::string& anchor = *f_.prefixAnchorTranscription;
  std::optional<std::string> toolText;
  if (!matchingSemanticSelection() && !f_.recentCodingInputs.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < f_.recentCodingInputs.size(); ++i) {
      if (i) joined += "\n";
      joined += f_.recentCodingInputs[i];
    }
    toolText = std::move(joined);
  }
  if (f_.windowBodyText && relevanceLost(anchor, finalTranscription, *f_.windowBodyText)) return false;
  if (toolText && relevanceLost(anchor, finalTranscription, *toolText)) return false;
  const auto history = resolvedSubjectHistory();
  if (!history || !f_.subjectHistorySnapshot) return true;
  return (*f_.subjectHistorySnapshot)->selectionStillRelated(*history, finalTranscription, f_.usesLiveSubjectHistory);
}

std::vector<std::shared_ptr<SubjectHistorySourceBinding>> AIEnhancementPromptRuntimeContext::subjectHistorySourceBindings()
    const {
  std::vector<std::shared_ptr<SubjectHistorySourceBinding>> bindings;
  for (const auto* history : {&f_.subjectHistory, &f_.fallbackSubjectHistory}) {
    if (!*history || !(*history)->sourceBinding) continue;
    if (!bindings.empty() && bindings.front() == (*history)->sourceBinding) continue;
    bindings.push_back((*history)->sourceBinding);
  }
  return bindings;
}

AIEnhancementPromptRuntimeContext AIEnhancementPromptRuntimeContext::removingSubjectHistory(std::string_view reason) const {
  Fields fields = f_;
  fields.subjectHistory.reset();
  fields.fallbackSubjectHistory.reset();
  fields.subjectHistorySnapshot.reset();
  fields.preparedSubjectHistory.reset();
  fields.subjectHistorySelection.reset();
  fields.usesLiveSubjectHistory = false;
  fields.usesStoredRetrievalTerms = false;
  AIEnhancementPromptRuntimeContext copy(std::move(fields));
  copy.diagnostics_ = diagnostics_;
  copy.diagnostics_["skip_reason"] = std::string(reason);
  copy.shortTextSkipThreshold_ = shortTextSkipThreshold_;
  copy.richTextTarget_ = richTextTarget_;
  return copy;
}

std::string AIEnhancementPromptRuntimeContext::currentDatetime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[32];
  // The C locale of strftime gives Western digits whatever the user's locale.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

bool AIEnhancementPromptRuntimeContext::operator==(const AIEnhancementPromptRuntimeContext& other) const {
  return f_ == other.f_ && diagnostics_ == other.diagnostics_ && richTextTarget_ == other.richTextTarget_ &&
         shortTextSkipThreshold_ == other.shortTextSkipThreshold_;
}

bool SubjectHistorySemanticRequest::matches(const AIEnhancementPromptRuntimeContext& context) const {
  return context.subjectHistorySnapshot() && *this == of(context);
}

SubjectHistorySemanticRequest SubjectHistorySemanticRequest::of(const AIEnhancementPromptRuntimeContext& context) {
  SubjectHistorySemanticRequest request;
  if (context.subjectHistorySnapshot()) request.snapshot = (*context.subjectHistorySnapshot())->identifier();
  request.transcription = context.transcription();
  request.toolHistory = context.recentCodingInputs();
  request.visibleContext = {context.appBundle(),     context.windowTitle(),    context.focusedFieldText(),
                            context.selectedText(),  context.windowBodyText(), context.vibeProjectTag(),
                            context.vibeTaskSummary()};
  return request;
}

}  // namespace parlix
