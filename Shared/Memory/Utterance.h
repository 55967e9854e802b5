// One final dictated text kept as subject history: what the user said in one session to
// a chat partner, a group or a coding project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Error.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/LearningTextProvenance.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

enum class UtteranceSubjectKind { im, project };

inline constexpr EnumTable<UtteranceSubjectKind, 2> kUtteranceSubjectKindTable{{{
    {UtteranceSubjectKind::im, "im"},
    {UtteranceSubjectKind::project, "project"},
}}};

// A value identified by `id`; any thread.
struct Utterance {
  // The memory store keeps at most this many under one subject key, and in all; the
  // oldest by recordedAt (then id) go first.
  static constexpr int64_t maxPerSubject = 200;
  static constexpr int64_t maxTotal = 5000;

  std::string id;
  Uuid sessionId;  // at most one utterance per session
  UtteranceSubjectKind subjectKind = UtteranceSubjectKind::im;
  std::string subjectKey;
  std::optional<std::string> projectRemoteKey;  // a project's remote repository
  std::optional<std::string> threadKey;
  std::optional<std::string> displayName;
  std::string text;
  std::optional<LearningTextProvenance> provenance;
  std::optional<std::vector<std::string>> retrievalTerms;  // absent until a batch made them
  std::optional<std::string> retrievalRevision;            // revision token of `text`
  Date recordedAt;
  Date updatedAt;
  int64_t schemaVersion = 4;

  // `updatedAt` absent takes recordedAt; nothing else is touched.
  static Utterance make(Utterance fields, std::optional<Date> updatedAt = std::nullopt);

  bool operator==(const Utterance& other) const;
};

void to_json(nlohmann::json& j, const Utterance& u);
void from_json(const nlohmann::json& j, Utterance& u);
void to_json(nlohmann::json& j, UtteranceSubjectKind kind);
void from_json(const nlohmann::json& j, UtteranceSubjectKind& kind);

// The subject whose earlier utterances are recalled. A value; any thread.
struct SubjectHistorySubject {
  UtteranceSubjectKind kind = UtteranceSubjectKind::im;
  std::string subjectKey;
  std::optional<std::string> projectRemoteKey;
  std::optional<std::string> threadKey;
  std::optional<std::string> displayName;

  bool operator==(const SubjectHistorySubject&) const = default;
};

// A language model's reply to a subject-history request that cannot be used.
class SubjectHistorySelectionError : public Error {
 public:
  enum class Case { invalidResponse };
  static SubjectHistorySelectionError invalidResponse();
  Case errorCase() const { return case_; }
  bool operator==(const SubjectHistorySelectionError& other) const { return case_ == other.case_; }

 private:
  SubjectHistorySelectionError(Case c, const char* text) : Error(text), case_(c) {}
  Case case_;
};

}  // namespace parlix
