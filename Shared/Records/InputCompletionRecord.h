// One attempt of input completion to offer a short reply to a coding agent's pending
// question: when, where, which question, what came of it and how fast the model was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/Uuid.h"
#include "Shared/Records/RecordCoding.h"

namespace parlix {

// The question and reply texts, kept only in developer mode. A value; any thread.
struct ICRecordDevDetail {
  std::string questionText;
  std::string replyText;

  bool operator==(const ICRecordDevDetail& other) const;
};

// "question_text" and "reply_text" always written; a missing one reads as the empty text.
// A text that looks like a credential, contact or web address is written as the empty
// text, so it never reaches the record files.
void to_json(nlohmann::json& j, const ICRecordDevDetail& d);
void from_json(const nlohmann::json& j, ICRecordDevDetail& d);

// An immutable value identified by id(); any thread. Appended as one JSON line per
// attempt by the record store.
class InputCompletionRecord {
 public:
  enum class Outcome { shown, accepted, ignored, silent };
  enum class QuestionShape { text, structured };

  struct Fields {
    Uuid id;
    Date occurredAt;
    std::optional<std::string> bundleID;
    std::optional<std::string> questionSourceKind;  // "claude_code" or "codex"
    std::optional<QuestionShape> questionShape;
    std::optional<std::string> questionHash;
    Outcome outcome = Outcome::ignored;
    std::optional<std::string> silenceReason;
    std::optional<int64_t> firstTokenLatencyMs;
    std::optional<int64_t> totalLatencyMs;
    std::optional<std::string> modelID;
    std::optional<ICRecordDevDetail> devDetail;
  };

  explicit InputCompletionRecord(Fields fields) : f_(std::move(fields)) {}

  const Uuid& id() const { return f_.id; }
  Date occurredAt() const { return f_.occurredAt; }
  const std::optional<std::string>& bundleID() const { return f_.bundleID; }
  const std::optional<std::string>& questionSourceKind() const { return f_.questionSourceKind; }
  const std::optional<QuestionShape>& questionShape() const { return f_.questionShape; }
  const std::optional<std::string>& questionHash() const { return f_.questionHash; }
  Outcome outcome() const { return f_.outcome; }
  const std::optional<std::string>& silenceReason() const { return f_.silenceReason; }
  const std::optional<int64_t>& firstTokenLatencyMs() const { return f_.firstTokenLatencyMs; }
  const std::optional<int64_t>& totalLatencyMs() const { return f_.totalLatencyMs; }
  const std::optional<std::string>& modelID() const { return f_.modelID; }
  const std::optional<ICRecordDevDetail>& devDetail() const { return f_.devDetail; }

  bool operator==(const InputCompletionRecord& other) const;

 private:
  Fields f_;
};

inline constexpr EnumTable<InputCompletionRecord::Outcome, 4> kInputCompletionOutcomeTable{{{
    {InputCompletionRecord::Outcome::shown, "shown"},
    {InputCompletionRecord::Outcome::accepted, "accepted"},
    {InputCompletionRecord::Outcome::ignored, "ignored"},
    {InputCompletionRecord::Outcome::silent, "silent"},
}}};

inline constexpr EnumTable<InputCompletionRecord::QuestionShape, 2> kQuestionShapeTable{{{
    {InputCompletionRecord::QuestionShape::text, "text"},
    {InputCompletionRecord::QuestionShape::structured, "structured"},
}}};

// snake_case keys. "id", "occurred_at" and "outcome" always written. Reading is lenient
// about the outcome (anything unrecognised, missing or null is `ignored`) and the question
// shape (anything but "structured" is `text`; missing or null is absent), strict otherwise.
void to_json(nlohmann::json& j, const InputCompletionRecord& r);

}  // namespace parlix

namespace nlohmann {
template <>
struct adl_serializer<parlix::InputCompletionRecord> {
  static parlix::InputCompletionRecord from_json(const json& j);
  static void to_json(json& j, const parlix::InputCompletionRecord& r) { parlix::to_json(j, r); }
};
}  // namespace nlohmann
