// Options of the ElevenLabs engines: the realtime fields and the batch part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace parlix {

enum class ElevenLabsCommitStrategy { vad, manual };
enum class ElevenLabsBatchTimestampGranularity { none, word, character };
enum class ElevenLabsMultichannelOutputStyle { separate, combined };
enum class ElevenLabsEntityRedactionMode { redacted, entityType, enumeratedEntityType };

struct ElevenLabsEnums {
  static std::string_view rawValue(ElevenLabsCommitStrategy value);
  static std::string_view rawValue(ElevenLabsBatchTimestampGranularity value);
  static std::string_view rawValue(ElevenLabsMultichannelOutputStyle value);
  static std::string_view rawValue(ElevenLabsEntityRedactionMode value);
};

// Batch transcription options; each present field is sent as a form field named like its
// JSON key. A plain value; nothing is validated here.
struct ElevenLabsBatchAdvancedOptions {
  std::optional<bool> tagAudioEvents{};
  std::optional<ElevenLabsBatchTimestampGranularity> timestampsGranularity{};
  std::optional<double> temperature{};
  std::optional<int64_t> seed{};
  std::optional<bool> diarize{};
  std::optional<int64_t> numSpeakers{};
  std::optional<double> diarizationThreshold{};
  std::optional<bool> useMultiChannel{};
  std::optional<ElevenLabsMultichannelOutputStyle> multichannelOutputStyle{};
  std::optional<std::vector<std::string>> entityDetection{};
  std::optional<std::vector<std::string>> entityRedaction{};
  std::optional<ElevenLabsEntityRedactionMode> entityRedactionMode{};
  std::optional<bool> useSpeakerLibrary{};
  std::optional<bool> detectSpeakerRoles{};

  bool isEmpty() const;
  bool operator==(const ElevenLabsBatchAdvancedOptions& other) const;
};

// A plain value; every field optional. JSON snake_case, batch as a nested object.
struct ElevenLabsAdvancedOptions {
  std::optional<std::vector<std::string>> keyterms{};
  std::optional<std::string> previousText{};
  std::optional<bool> seedPreviousTextOnNewSession{};
  std::optional<ElevenLabsCommitStrategy> commitStrategy{};
  std::optional<double> vadSilenceThresholdSecs{};
  std::optional<double> vadThreshold{};
  std::optional<int64_t> minSpeechDurationMs{};
  std::optional<int64_t> minSilenceDurationMs{};
  std::optional<bool> includeTimestamps{};
  std::optional<bool> includeLanguageDetection{};
  std::optional<bool> noVerbatim{};
  std::optional<bool> filterBackgroundAudio{};
  std::optional<bool> enableLogging{};
  std::optional<ElevenLabsBatchAdvancedOptions> batch{};

  bool isEmpty() const;
  bool operator==(const ElevenLabsAdvancedOptions& other) const;
};

void to_json(nlohmann::json& j, const ElevenLabsBatchAdvancedOptions& o);
void from_json(const nlohmann::json& j, ElevenLabsBatchAdvancedOptions& o);
void to_json(nlohmann::json& j, const ElevenLabsAdvancedOptions& o);
void from_json(const nlohmann::json& j, ElevenLabsAdvancedOptions& o);

}  // namespace parlix
