// Factories and best result of FinalizeResult.
#include "Shared/Wire/FinalizeResult.h"

#include "Shared/Text/UnicodeText.h"

namespace parlix {

FinalizeResult FinalizeResult::complete(std::vector<RecognitionResult> results, EngineType engine) {
  return {Status::complete(), std::move(results), engine};
}

FinalizeResult FinalizeResult::partial(std::string reason, std::vector<RecognitionResult> results, EngineType engine) {
  return {Status::partial(std::move(reason)), std::move(results), engine};
}

FinalizeResult FinalizeResult::failed(std::exception_ptr error, EngineType engine) {
  return {Status::failed(std::move(error)), {}, engine};
}

std::optional<RecognitionResult> FinalizeResult::bestResult() const {
  if (results.empty()) return std::nullopt;
  for (const auto& r : results) {
    if (r.isFinal) return r;
  }
  const RecognitionResult* best = &results.front();
  std::size_t bestLength = UnicodeText::characterCount(best->text);
  for (const auto& r : results) {
    const std::size_t length = UnicodeText::characterCount(r.text);
    if (length > bestLength) {
      best = &r;
      bestLength = length;
    }
  }
  return *best;
}

}  // namespace parlix
