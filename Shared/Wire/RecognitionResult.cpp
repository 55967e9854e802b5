// Conversions and copy operations of RecognitionResult.
#include "Shared/Wire/RecognitionResult.h"

#include <chrono>

#include <fmt/format.h>

#include "Shared/Foundation/CheckedNumbers.h"
#include "Shared/Text/UnicodeText.h"
#include "Shared/Wire/NormalizedASREventKind.h"

namespace parlix {
namespace {

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

AsrResult RecognitionResult::toAsrResult() const {
  AsrResult out;
  out.streamId = streamId;
  out.text = text;
  out.isPartial = !isFinal;
  out.engineType = std::string(EngineTypes::rawValue(engineType));
  out.confidence = confidence;
  if (audioStartTime) {
    out.tMs = CheckedNumbers::millisecondsFromSeconds(*audioStartTime);
    if (audioEndTime && *audioStartTime <= *audioEndTime) {
      out.durationMs = CheckedNumbers::millisecondsFromSeconds(*audioEndTime - *audioStartTime);
    }
  }
  Metadata map = metadata.value_or(Metadata{});
  if (engineType == EngineType::speechAnalyzer) {
    map.try_emplace(std::string(NormalizedASREventKinds::rawTextSemanticsMetadataKey), "absolute_display");
  }
  if (!map.empty()) out.metadata = std::move(map);
  out.utteranceId = utteranceId;
  out.isUtteranceFinal = isUtteranceFinal;
  return out;
}

RecognitionResult RecognitionResult::from(const AsrResult& a) {
  RecognitionResult r;
  r.id = Uuid::random();
  r.streamId = a.streamId;
  r.text = a.text;
  r.isFinal = !(a.isPartial && *a.isPartial);
  r.isUtteranceFinal = a.isUtteranceFinal;
  r.utteranceId = a.utteranceId;
  r.engineType = EngineTypes::resolveIdentifier(a.engineType).value_or(EngineType::appleSpeech);
  r.confidence = a.confidence;
  r.timestamp = nowSeconds();
  if (a.tMs) {
    r.audioStartTime = static_cast<double>(*a.tMs) / 1000.0;
    if (const auto end = a.durationMs ? CheckedNumbers::add(*a.tMs, *a.durationMs) : std::nullopt) {
      r.audioEndTime = static_cast<double>(*end) / 1000.0;
    }
  }
  r.metadata = a.metadata;
  return r;
}

RecognitionResult RecognitionResult::asFinal() const {
  RecognitionResult copy = *this;
  copy.isFinal = true;
  return copy;
}

RecognitionResult RecognitionResult::mergingMetadata(const Metadata& entries) const {
  RecognitionResult copy = *this;
  Metadata merged = metadata.value_or(Metadata{});
  for (const auto& [key, value] : entries) merged[key] = value;
  copy.metadata = std::move(merged);
  return copy;
}

std::vector<RecognitionResult> RecognitionResult::markingSessionFinalOnLastFinal(std::vector<RecognitionResult> results) {
  for (auto it = results.rbegin(); it != results.rend(); ++it) {
    if (!it->isFinal) continue;
    *it = it->mergingMetadata({{"raw_is_session_final", "true"}, {"raw_is_utterance_final", "true"}});
    break;
  }
  return results;
}

std::string RecognitionResult::shortDescription() const {
  const std::string conf = confidence ? fmt::format("{:.2f}", *confidence) : std::string("N/A");
  return fmt::format("[{}] {} '{}' (conf: {})", EngineTypes::rawValue(engineType), isFinal ? "Final" : "Partial",
                     UnicodeText::prefix(text, 30), conf);
}

}  // namespace parlix
