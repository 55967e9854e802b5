// Candidate selection and scoring of parallel recognition results.
#include "Shared/Stream/ResultAggregator.h"

#include <algorithm>
#include <cmath>

#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

int largestPriority() {
  int largest = 0;
  bool any = false;
  for (EngineType engine : EngineTypes::allCases()) {
    largest = any ? std::max(largest, EngineTypes::priority(engine)) : EngineTypes::priority(engine);
    any = true;
  }
  return any ? largest : 1;
}

}  // namespace

double ResultAggregator::score(const RecognitionResult& result) {
  static const int kLargest = largestPriority();
  const double enginePart =
      kLargest == 0 ? 45.0
                    : static_cast<double>(kLargest - EngineTypes::priority(result.engineType)) / kLargest * 45.0;
  const bool hasConfidence = result.confidence && !std::isnan(*result.confidence);
  const double confidencePart = hasConfidence ? *result.confidence * 45.0 : 22.5;
  return enginePart + confidencePart + (result.isFinal ? 10.0 : 0.0);
}

AggregatedResults ResultAggregator::aggregate(const std::map<EngineType, std::vector<RecognitionResult>>& results,
                                              const std::map<EngineType, std::string>& errors,
                                              const std::string& /*streamId*/, AggregationStrategy strategy) {
  AggregatedResults out;
  out.resultsByEngine = results;
  for (const auto& [engine, list] : results) out.participatingEngines.insert(engine);
  for (const auto& [engine, error] : errors) out.participatingEngines.insert(engine);

  // std::map iterates in EngineType declaration order.
  std::vector<const RecognitionResult*> candidates;
  for (const auto& [engine, list] : results) {
    for (const auto& result : list) {
      if (!UnicodeText::trimmingWhitespaceAndNewlines(result.text).empty()) candidates.push_back(&result);
    }
  }
  if (strategy != AggregationStrategy::speed) {
    std::vector<const RecognitionResult*> finals;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(finals),
                 [](const RecognitionResult* r) { return r->isFinal; });
    if (!finals.empty()) candidates = std::move(finals);
  }
  if (candidates.empty()) return out;

  const RecognitionResult* best = candidates.front();
  double bestScore = score(*best);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const RecognitionResult* candidate = candidates[i];
    const double candidateScore = score(*candidate);
    bool replaces = candidateScore > bestScore;
    if (strategy == AggregationStrategy::speed) {
      replaces = candidate->timestamp < best->timestamp ||
                 (candidate->timestamp == best->timestamp && candidateScore > bestScore);
    }
    if (replaces) {
      best = candidate;
      bestScore = candidateScore;
    }
  }
  out.primaryResult = *best;
  return out;
}

}  // namespace parlix
