// The speech service's and the app's recognition result with an identity, and its
// conversions to and from the wire record AsrResult.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Shared/ASR/AsrResult.h"
#include "Shared/ASR/EngineType.h"
#include "Shared/Foundation/Uuid.h"

namespace parlix {

// A plain value, never sent by itself: it crosses processes as an AsrResult, so `id` and
// `timestamp` do not survive the crossing.
struct RecognitionResult {
  using Metadata = std::map<std::string, std::string>;

  Uuid id{};
  std::string streamId{};
  std::string text{};
  bool isFinal = false;
  std::optional<bool> isUtteranceFinal{};
  std::optional<std::string> utteranceId{};
  EngineType engineType = EngineType::appleSpeech;
  std::optional<double> confidence{};
  double timestamp = 0;  // seconds since 1970
  std::optional<double> audioStartTime{};  // seconds on the stream's audio time line
  std::optional<double> audioEndTime{};
  std::optional<Metadata> metadata{};

  // Identity: results with the same id are equal whatever else they hold.
  bool operator==(const RecognitionResult& other) const { return id == other.id; }

  // Times become whole milliseconds (halves away from zero); a time that is not finite or
  // does not fit 64 bits leaves its field absent.
  AsrResult toAsrResult() const;
  // A new id and the current time; an unknown or absent engine counts as appleSpeech.
  static RecognitionResult from(const AsrResult& asrResult);

  RecognitionResult asFinal() const;
  // Always leaves metadata present, even when both maps were empty.
  RecognitionResult mergingMetadata(const Metadata& entries) const;
  // Marks the last final result of the list as the session's final one.
  static std::vector<RecognitionResult> markingSessionFinalOnLastFinal(std::vector<RecognitionResult> results);

  // "[apple_speech] Partial 'hello' (conf: N/A)", for log lines.
  std::string shortDescription() const;
};

}  // namespace parlix
