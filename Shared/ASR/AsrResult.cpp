// JSON and copy operations of AsrResult.
#include "Shared/ASR/AsrResult.h"

#include "Shared/Foundation/JsonFields.h"

namespace parlix {

AsrResult AsrResult::withText(std::string newText) const {
  AsrResult copy = *this;
  copy.text = std::move(newText);
  return copy;
}

AsrResult AsrResult::mergingMetadata(const Metadata& entries) const {
  AsrResult copy = *this;
  if (entries.empty()) return copy;
  Metadata merged = metadata.value_or(Metadata{});
  for (const auto& [key, value] : entries) merged[key] = value;
  copy.metadata = std::move(merged);
  return copy;
}

std::optional<std::string> AsrResult::speakerLabel() const {
  if (!metadata || metadata->empty()) return std::nullopt;
  const auto it = metadata->find(std::string(speakerMetadataKey));
  if (it == metadata->end()) return std::nullopt;
  return it->second;
}

void to_json(nlohmann::json& j, const AsrResult& r) {
  j = nlohmann::json{{"stream_id", r.streamId}, {"text", r.text}};
  putOptional(j, "is_partial", r.isPartial);
  putOptional(j, "engine_type", r.engineType);
  putOptional(j, "confidence", r.confidence);
  putOptional(j, "t_ms", r.tMs);
  putOptional(j, "duration_ms", r.durationMs);
  putOptional(j, "metadata", r.metadata);
  putOptional(j, "utterance_id", r.utteranceId);
  putOptional(j, "is_utterance_final", r.isUtteranceFinal);
}

void from_json(const nlohmann::json& j, AsrResult& r) {
  r.streamId = requiredField<std::string>(j, "stream_id");
  r.text = requiredField<std::string>(j, "text");
  r.isPartial = optionalField<bool>(j, "is_partial");
  r.engineType = optionalField<std::string>(j, "engine_type");
  r.confidence = optionalField<double>(j, "confidence");
  r.tMs = optionalField<int64_t>(j, "t_ms");
  r.durationMs = optionalField<int64_t>(j, "duration_ms");
  r.metadata = optionalMapField<std::string>(j, "metadata");
  r.utteranceId = optionalField<std::string>(j, "utterance_id");
  r.isUtteranceFinal = optionalField<bool>(j, "is_utterance_final");
}

}  // namespace parlix
