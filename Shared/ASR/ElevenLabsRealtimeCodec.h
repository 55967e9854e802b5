// The stateless half of the ElevenLabs realtime speech-to-text client: audio chunking, the
// connection URL and upgrade request, the client's audio message and the provider's
// messages, and the mapping of a refused session start to an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/ASR/ElevenLabsAdvancedOptions.h"
#include "Shared/Foundation/SharedError.h"

namespace parlix {

// Cuts streamed 16-bit PCM into chunks of a fixed duration; the first non-empty append of a
// session goes out whole at once. Owned by one streaming session, which serialises its use.
class ElevenLabsAudioChunker {
 public:
  ElevenLabsAudioChunker(int64_t sampleRate, int64_t channels, int64_t chunkDurationMs);

  std::vector<std::vector<uint8_t>> append(std::span<const uint8_t> bytes);
  // The buffered rest, or nullopt when nothing is buffered.
  std::optional<std::vector<uint8_t>> flush();
  void reset();

  int64_t bytesPerChunk() const { return bytesPerChunk_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }
  int64_t bufferedBytes() const { return static_cast<int64_t>(buffer_.size()); }
  bool isEmpty() const { return buffer_.empty(); }

 private:
  int64_t bytesPerChunk_;
  std::vector<uint8_t> buffer_;
  bool isFirstChunk_ = true;
};

// The parameters of one realtime connection; normalised once, when built.
class ElevenLabsRealtimeQuery {
 public:
  static constexpr std::size_t maxKeyterms = 50;
  static constexpr std::size_t maxKeytermLength = 20;  // characters

  struct Fields {
    std::string modelId{};
    std::string audioFormat{};
    std::string commitStrategy{};  // "vad" or "manual"
    std::optional<std::string> languageCode{};
    std::vector<std::string> secondaryLanguages{};
    std::optional<double> vadSilenceThresholdSecs{};
    std::optional<double> vadThreshold{};
    std::optional<int64_t> minSpeechDurationMs{};
    std::optional<int64_t> minSilenceDurationMs{};
    std::vector<std::string> keyterms{};
    bool includeTimestamps = false;
    bool includeLanguageDetection = false;
    std::optional<bool> noVerbatim{};
    std::optional<bool> filterBackgroundAudio{};
    std::optional<bool> enableLogging{};
    bool operator==(const Fields&) const = default;
  };

  // Stores the fields unchanged but normalises the secondary languages and keyterms, and
  // drops filterBackgroundAudio when timestamps are requested. Clamps nothing.
  explicit ElevenLabsRealtimeQuery(Fields fields);

  const Fields& fields() const { return fields_; }

  // Trimmed, blank, repeated and primary-equal entries dropped; first occurrences kept.
  static std::vector<std::string> normalizeSecondaryLanguages(const std::vector<std::string>& languages,
                                                              const std::optional<std::string>& primary);
  // Trimmed, cut to maxKeytermLength characters, blank and repeated ones dropped, at most
  // maxKeyterms.
  static std::vector<std::string> normalizeKeyterms(const std::vector<std::string>& keyterms);

  // The query items in their fixed order (name, value).
  std::vector<std::pair<std::string, std::string>> toQueryItems() const;

 private:
  Fields fields_;
};

// The client's audio message. JSON keys equal the field names, written in declared order.
struct ElevenLabsInputAudioChunk {
  std::string message_type = "input_audio_chunk";
  std::string audio_base_64{};  // standard Base64 of the PCM bytes, filled by the caller
  bool commit = false;
  int64_t sample_rate = 0;
  std::optional<std::string> previous_text{};
  bool operator==(const ElevenLabsInputAudioChunk&) const = default;
};

// Any message from the provider; every member optional.
struct ElevenLabsRealtimeMessage {
  std::optional<std::string> message_type{};
  std::optional<std::string> text{};
  std::optional<std::string> error{};
  std::optional<std::string> code{};
  std::optional<std::string> reason{};
  std::optional<std::string> language_code{};
  bool operator==(const ElevenLabsRealtimeMessage&) const = default;
};

struct ElevenLabsParsedResult {
  std::string text{};
  bool isFinal = false;  // committed transcript
  bool operator==(const ElevenLabsParsedResult&) const = default;
};

// The upgrade request of a realtime connection.
struct ElevenLabsRealtimeRequest {
  std::string url;
  double timeoutSeconds = 60;
  std::vector<std::pair<std::string, std::string>> headers;  // the API key under "xi-api-key"
};

// Stateless; any thread.
struct ElevenLabsRealtimeCodec {
  static constexpr std::string_view defaultModelId = "scribe_v2_realtime";
  static constexpr std::string_view defaultAudioFormat = "pcm_16000";
  static constexpr std::string_view defaultCommitStrategy = "vad";
  static constexpr std::size_t maxPreviousTextLength = 49;  // characters a caller sends; not cut here
  static constexpr std::string_view realtimeEndpointURL = "wss://api.elevenlabs.io/v1/speech-to-text/realtime";
  static constexpr std::string_view apiKeyHeader = "xi-api-key";

  // nullopt for "manual", 1.5 for any other strategy.
  static std::optional<double> defaultVADSilenceThresholdSecs(std::string_view commitStrategy);

  // The streaming engine's query: commit strategy and voice-activity values from the
  // options (clamped), keyterms of the argument then of the options, switches passed on.
  static ElevenLabsRealtimeQuery makeDefaultRealtimeQuery(std::string modelId, std::string audioFormat,
                                                          std::optional<std::string> languageCode,
                                                          const std::vector<std::string>& secondaryLanguages,
                                                          const std::vector<std::string>& keyterms,
                                                          bool includeLanguageDetection, bool includeTimestamps,
                                                          const std::optional<ElevenLabsAdvancedOptions>& options);

  static std::string makeRealtimeURL(const ElevenLabsRealtimeQuery& query);
  static ElevenLabsRealtimeRequest makeRealtimeRequest(const std::string& apiKey, const ElevenLabsRealtimeQuery& query);

  // Compact JSON text of one client message.
  static std::string encodeInputChunk(const ElevenLabsInputAudioChunk& chunk);
  // nullopt for anything that is not a JSON object whose known members are strings or null.
  static std::optional<ElevenLabsRealtimeMessage> decodeMessage(std::string_view bytes);
  // Partial or committed transcript with a non-empty text; nullopt for anything else.
  static std::optional<ElevenLabsParsedResult> parseResult(const ElevenLabsRealtimeMessage& message);

  // "message_type=auth_error, code=401" from the present, non-blank members; "unknown".
  static std::string startupFailureDescription(const ElevenLabsRealtimeMessage& message);
  // Quota, then authentication, then rate limit, else unavailable.
  static SharedError startupFailureError(const ElevenLabsRealtimeMessage& message);
};

struct ElevenLabsLanguagePolicy {
  // The preferred code trimmed, or nullopt when it is absent or blank (no language is sent).
  static std::optional<std::string> resolveLanguageCode(const std::optional<std::string>& preferred,
                                                        const std::vector<std::string>& languages);
};

void to_json(nlohmann::json& j, const ElevenLabsInputAudioChunk& c);
void from_json(const nlohmann::json& j, ElevenLabsInputAudioChunk& c);
void to_json(nlohmann::json& j, const ElevenLabsRealtimeMessage& m);
void from_json(const nlohmann::json& j, ElevenLabsRealtimeMessage& m);

}  // namespace parlix
