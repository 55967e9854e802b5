// What the speech service's normalising engine wrapper makes of an engine's raw output.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Shared/ASR/EngineType.h"
#include "Shared/Wire/RecognitionResult.h"

namespace parlix {

// A plain value; not encoded to JSON.
struct NormalizedResult {
  std::string sessionId{};
  std::string displayText{};
  bool isFinal = false;
  bool isUtteranceFinal = false;
  std::optional<double> confidence{};
  EngineType engineType = EngineType::appleSpeech;
  double timestamp = 0;  // seconds since 1970
  std::optional<double> audioStartTime{};
  std::optional<double> audioEndTime{};
  std::optional<std::map<std::string, std::string>> metadata{};

  // A result with a fresh id on every call, no utterance id, and the utterance-final flag
  // always present.
  RecognitionResult toRecognitionResult() const;
};

}  // namespace parlix
