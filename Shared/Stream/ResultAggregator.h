// Picks the one result that represents a chunk when several engines recognised it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Shared/ASR/AggregationStrategy.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Wire/AggregatedResults.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// Stateless; any thread.
struct ResultAggregator {
  // Candidates are taken engine by engine in EngineType declaration order, so equal
  // scores always pick the same result. Results with blank text never become primary.
  // speed: the earliest timestamp wins, the score breaks exact ties. hybrid and all:
  // final results only (unless there are none), the highest score wins, the first on ties.
  static AggregatedResults aggregate(const std::map<EngineType, std::vector<RecognitionResult>>& results,
                                     const std::map<EngineType, std::string>& errors, const std::string& streamId,
                                     AggregationStrategy strategy);

  // Engine preference (45 for the most preferred priority down to 0), confidence × 45
  // (22.5 when absent or not a number), and 10 for a final result.
  static double score(const RecognitionResult& result);
};

}  // namespace parlix
