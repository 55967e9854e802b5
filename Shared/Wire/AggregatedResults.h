// Recognition results of one stream grouped by engine.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "Shared/ASR/EngineType.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// A plain grouping built with every field given; no JSON form.
struct AggregatedResults {
  std::optional<RecognitionResult> primaryResult;
  std::map<EngineType, std::vector<RecognitionResult>> resultsByEngine;
  std::set<EngineType> participatingEngines;
};

}  // namespace parlix
