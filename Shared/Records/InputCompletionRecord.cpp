// Lenient JSON, sensitive-text screening and equality of input-completion records.
#include "Shared/Records/InputCompletionRecord.h"

#include <nlohmann/json.hpp>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/SensitiveTextDetector.h"

namespace parlix {
namespace {

using record_equality::fieldEquals;

std::string screened(const std::string& text) {
  return SensitiveTextDetector::looksHighRiskChunk(text) ? std::string() : text;
}

}  // namespace

bool ICRecordDevDetail::operator==(const ICRecordDevDetail& o) const {
  return fieldEquals(questionText, o.questionText) && fieldEquals(replyText, o.replyText);
}

void to_json(nlohmann::json& j, const ICRecordDevDetail& d) {
  j = {{"question_text", screened(d.questionText)}, {"reply_text", screened(d.replyText)}};
}

void from_json(const nlohmann::json& j, ICRecordDevDetail& d) {
  d.questionText = optionalField<std::string>(j, "question_text").value_or("");
  d.replyText = optionalField<std::string>(j, "reply_text").value_or("");
}

bool InputCompletionRecord::operator==(const InputCompletionRecord& other) const {
  const Fields& a = f_;
  const Fields& b = other.f_;
  return a.id == b.id && a.occurredAt == b.occurredAt && fieldEquals(a.bundleID, b.bundleID) &&
         fieldEquals(a.questionSourceKind, b.questionSourceKind) && a.questionShape == b.questionShape &&
         fieldEquals(a.questionHash, b.questionHash) && a.outcome == b.outcome &&
         fieldEquals(a.silenceReason, b.silenceReason) && a.firstTokenLatencyMs == b.firstTokenLatencyMs &&
         a.totalLatencyMs == b.totalLatencyMs && fieldEquals(a.modelID, b.modelID) &&
         fieldEquals(a.devDetail, b.devDetail);
}

void to_json(nlohmann::json& j, const InputCompletionRecord& r) {
  j = {{"id", r.id()},
       {"occurred_at", dateToJson(r.occurredAt())},
       {"outcome", kInputCompletionOutcomeTable.raw(r.outcome())}};
  putOptional(j, "bundle_id", r.bundleID());
  putOptional(j, "question_source_kind", r.questionSourceKind());
  if (r.questionShape()) j["question_shape"] = kQuestionShapeTable.raw(*r.questionShape());
  putOptional(j, "question_hash", r.questionHash());
  putOptional(j, "silence_reason", r.silenceReason());
  putOptional(j, "first_token_latency_ms", r.firstTokenLatencyMs());
  putOptional(j, "total_latency_ms", r.totalLatencyMs());
  putOptional(j, "model_id", r.modelID());
  putOptional(j, "dev_detail", r.devDetail());
}

}  // namespace parlix

namespace nlohmann {

parlix::InputCompletionRecord adl_serializer<parlix::InputCompletionRecord>::from_json(const json& j) {
  using namespace parlix;
  using Outcome = InputCompletionRecord::Outcome;
  using QuestionShape = InputCompletionRecord::QuestionShape;
  InputCompletionRecord::Fields f;
  f.id = requiredField<Uuid>(j, "id");
  f.occurredAt = requiredDate(j, "occurred_at");
  f.bundleID = optionalField<std::string>(j, "bundle_id");
  f.questionSourceKind = optionalField<std::string>(j, "question_source_kind");
  if (const auto shape = j.find("question_shape"); shape != j.end() && !shape->is_null()) {
    f.questionShape = shape->is_string() && *shape == "structured" ? QuestionShape::structured : QuestionShape::text;
  }
  f.questionHash = optionalField<std::string>(j, "question_hash");
  if (const auto outcome = j.find("outcome"); outcome != j.end() && outcome->is_string()) {
    f.outcome = kInputCompletionOutcomeTable.parse(outcome->get_ref<const std::string&>()).value_or(Outcome::ignored);
  }
  f.silenceReason = optionalField<std::string>(j, "silence_reason");
  f.firstTokenLatencyMs = optionalField<int64_t>(j, "first_token_latency_ms");
  f.totalLatencyMs = optionalField<int64_t>(j, "total_latency_ms");
  f.modelID = optionalField<std::string>(j, "model_id");
  f.devDetail = optionalField<ICRecordDevDetail>(j, "dev_detail");
  return InputCompletionRecord(std::move(f));
}

}  // namespace nlohmann
