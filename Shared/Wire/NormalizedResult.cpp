// Conversion of NormalizedResult.
#include "Shared/Wire/NormalizedResult.h"

namespace parlix {

RecognitionResult NormalizedResult::toRecognitionResult() const {
  RecognitionResult r;
  r.id = Uuid::random();
  r.streamId = sessionId;
  r.text = displayText;
  r.isFinal = isFinal;
  r.isUtteranceFinal = isUtteranceFinal;
  r.engineType = engineType;
  r.confidence = confidence;
  r.timestamp = timestamp;
  r.audioStartTime = audioStartTime;
  r.audioEndTime = audioEndTime;
  r.metadata = metadata;
  return r;
}

}  // namespace parlix
