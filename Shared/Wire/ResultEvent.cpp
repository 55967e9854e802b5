// Raw values, JSON and log line of ResultEvent.
#include "Shared/Wire/ResultEvent.h"

#include <cmath>

#include "Shared/Foundation/EnumTable.h"
#include "Shared/Foundation/JsonFields.h"

namespace parlix {
namespace {
using S = ResultEvent::Stage;
constexpr EnumTable<S, 5> kStages{{{
    {S::asrFinalizeTimeout, "asrFinalizeTimeout"},
    {S::promotePartialToFinal, "promotePartialToFinal"},
    {S::fallbackPartialSelected, "fallbackPartialSelected"},
    {S::finalSelected, "finalSelected"},
    {S::injectionBlocked, "injectionBlocked"},
}}};
}  // namespace

std::string_view ResultEvent::rawValue(Stage stage) { return kStages.raw(stage); }
std::optional<ResultEvent::Stage> ResultEvent::stageFromRawValue(std::string_view raw) { return kStages.parse(raw); }

std::string ResultEvent::jsonString() const {
  // The JSON writer would turn a non-finite number into null; such an event is not encodable.
  if (durationMs && !std::isfinite(*durationMs)) return "{}";
  try {
    return nlohmann::json(*this).dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

void to_json(nlohmann::json& j, const ResultEvent& e) {
  j = nlohmann::json{{"stage", std::string(kStages.raw(e.stage))},
                     {"streamId", e.streamId},
                     {"textLength", e.textLength},
                     {"isFinal", e.isFinal},
                     {"isPromoted", e.isPromoted}};
  putOptional(j, "engine", e.engine);
  putOptional(j, "durationMs", e.durationMs);
}

void from_json(const nlohmann::json& j, ResultEvent& e) {
  e.stage = requiredRawValue(j, "stage", kStages);
  e.streamId = requiredField<std::string>(j, "streamId");
  e.engine = optionalField<std::string>(j, "engine");
  e.textLength = requiredField<int64_t>(j, "textLength");
  e.isFinal = requiredField<bool>(j, "isFinal");
  e.isPromoted = requiredField<bool>(j, "isPromoted");
  e.durationMs = optionalField<double>(j, "durationMs");
}

}  // namespace parlix
