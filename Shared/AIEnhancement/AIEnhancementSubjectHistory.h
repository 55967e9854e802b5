// Earlier utterances about the same subject (a contact, group or project) that may go
// with a rewrite, and the interface through which the subject-history store supplies
// them.
//
// The store itself (capture, selection, preparation) is not part of this library: a
// runtime context holds it as a SubjectHistorySnapshot, whose source implements the
// selections. Without a snapshot a context has no live subject history.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/LearningTextProvenance.h"

namespace parlix {

class AIEnhancementPromptRuntimeContext;

// One earlier utterance. A value; any thread.
struct AIEnhancementSubjectUtterance {
  std::optional<std::chrono::system_clock::time_point> recordedAt;  // absent: tool history, time unknown
  std::string text;
  std::vector<std::string> sourceIDs;  // the stored records the line stands for
  bool isSuperseded = false;
  std::optional<LearningTextProvenance> provenance;

  bool operator==(const AIEnhancementSubjectUtterance&) const = default;
};

// Binds a subject to its stored utterances; compared by identity. Implemented by the
// subject-history store.
class SubjectHistorySourceBinding {
 public:
  virtual ~SubjectHistorySourceBinding() = default;
};

// A selection of earlier utterances. A value; copies share the binding.
struct AIEnhancementSubjectHistory {
  std::chrono::system_clock::time_point now;  // what relative days are rendered against
  std::vector<AIEnhancementSubjectUtterance> utterances;
  std::shared_ptr<SubjectHistorySourceBinding> sourceBinding;
  int64_t budgetDroppedCount = 0;  // candidates left out for budget

  // Equal fields, and the same binding object (or none on both sides).
  bool operator==(const AIEnhancementSubjectHistory&) const = default;
};

// The prepared retrieval index of a snapshot; opaque here.
class SubjectHistoryPreparedIndex {
 public:
  virtual ~SubjectHistoryPreparedIndex() = default;
};

// The captured candidate utterances of one subject, with their selections. Implemented
// by the subject-history store; must be safe to call from any thread.
class SubjectHistorySnapshotSource {
 public:
  virtual ~SubjectHistorySnapshotSource() = default;
  virtual Uuid identifier() const = 0;
  virtual int64_t budgetDroppedCount() const = 0;
  virtual int64_t unreplayableCount() const = 0;
  virtual int64_t candidateCount() const = 0;
  virtual bool hasUtterances() const = 0;
  // Present once the snapshot was invalidated.
  virtual std::optional<std::string> invalidationReason() const = 0;
  virtual std::optional<AIEnhancementSubjectHistory> selectForEnhancement(
      std::string_view transcription, const std::vector<std::string>& toolHistory,
      const SubjectHistoryPreparedIndex* preparedIndex, bool useRetrievalTerms) const = 0;
  virtual std::optional<AIEnhancementSubjectHistory> select(std::string_view transcription) const = 0;
  virtual bool selectionStillRelated(const AIEnhancementSubjectHistory& selection, std::string_view finalText,
                                     bool recentAlwaysIncluded) const = 0;
};

// A snapshot as a value: copies share the source. Compared by identity.
struct SubjectHistorySnapshot {
  std::shared_ptr<const SubjectHistorySnapshotSource> source;

  const SubjectHistorySnapshotSource* operator->() const { return source.get(); }
  bool operator==(const SubjectHistorySnapshot&) const = default;
};

// What a language-model selection of related utterances was made for.
struct SubjectHistorySemanticRequest {
  Uuid snapshot;
  std::string transcription;
  std::vector<std::string> toolHistory;
  // appBundle, windowTitle, focusedFieldText, selectedText, windowBodyText,
  // vibeProjectTag, vibeTaskSummary, in this order.
  std::vector<std::optional<std::string>> visibleContext;

  // The request was made for this context: its snapshot, transcription (not the anchor),
  // recent coding inputs and visible context.
  bool matches(const AIEnhancementPromptRuntimeContext& context) const;
  // The request a context makes.
  static SubjectHistorySemanticRequest of(const AIEnhancementPromptRuntimeContext& context);

  bool operator==(const SubjectHistorySemanticRequest&) const = default;
};

struct SubjectHistorySemanticSelection {
  SubjectHistorySemanticRequest request;
  AIEnhancementSubjectHistory history;

  bool operator==(const SubjectHistorySemanticSelection&) const = default;
};

}  // namespace parlix
