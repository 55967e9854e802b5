// Chunking, query, URL, messages and start-up errors of the ElevenLabs realtime protocol.
#include "Shared/ASR/ElevenLabsRealtimeCodec.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "Shared/Foundation/JsonFields.h"
#include "Shared/Text/UnicodeText.h"

namespace parlix {
namespace {

constexpr std::string_view kProvider = "ElevenLabs";

// Shortest text that reads back as the same double, always with a digit after the point.
std::string decimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// Everything but the unreserved characters is escaped, so names and values never break the
// query apart.
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

template <class T>
T clamped(T value, T low, T high) {
  if (value <= low) return low;
  if (value > high) return high;
  return value;
}

std::vector<std::string> startupValues(const ElevenLabsRealtimeMessage& m) {
  std::vector<std::string> values;
  for (const auto* field : {&m.message_type, &m.code, &m.reason, &m.error}) {
    if (!*field) continue;
    std::string value = UnicodeText::lowercased(UnicodeText::trimmingWhitespaceAndNewlines(**field));
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

bool anyContains(const std::vector<std::string>& values, std::initializer_list<std::string_view> words) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return v.find(w) != std::string::npos; });
  });
}

bool anyEquals(const std::vector<std::string>& values, std::string_view word) {
  return std::find(values.begin(), values.end(), word) != values.end();
}

}  // namespace

ElevenLabsAudioChunker::ElevenLabsAudioChunker(int64_t sampleRate, int64_t channels, int64_t chunkDurationMs) {
  const int64_t product = sampleRate * channels * 2 * chunkDurationMs;
  bytesPerChunk_ = product <= 999 ? 1 : product / 1000;
}

std::vector<std::vector<uint8_t>> ElevenLabsAudioChunker::append(std::span<const uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  std::vector<std::vector<uint8_t>> chunks;
  if (isFirstChunk_ && !buffer_.empty()) {
    // The first audio of a session goes out at once, whatever its length.
    isFirstChunk_ = false;
    chunks.push_back(std::move(buffer_));
    buffer_.clear();
    return chunks;
  }
  std::size_t offset = 0;
  const auto size = static_cast<std::size_t>(bytesPerChunk_);
  while (buffer_.size() - offset >= size) {
    chunks.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(offset),
                        buffer_.begin() + static_cast<std::ptrdiff_t>(offset + size));
    offset += size;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
  return chunks;
}

std::optional<std::vector<uint8_t>> ElevenLabsAudioChunker::flush() {
  if (buffer_.empty()) return std::nullopt;
  std::vector<uint8_t> rest = std::move(buffer_);
  buffer_.clear();
  return rest;
}

void ElevenLabsAudioChunker::reset() {
  buffer_.clear();
  isFirstChunk_ = true;
}

ElevenLabsRealtimeQuery::ElevenLabsRealtimeQuery(Fields fields) : fields_(std::move(fields)) {
  fields_.secondaryLanguages = normalizeSecondaryLanguages(fields_.secondaryLanguages, fields_.languageCode);
  fields_.keyterms = normalizeKeyterms(fields_.keyterms);
  if (fields_.includeTimestamps) fields_.filterBackgroundAudio.reset();
}

std::vector<std::string> ElevenLabsRealtimeQuery::normalizeSecondaryLanguages(const std::vector<std::string>& languages,
                                                                             const std::optional<std::string>& primary) {
  std::unordered_set<std::string> seen;
  if (primary) seen.insert(UnicodeText::canonicalKey(*primary));
  std::vector<std::string> out;
  for (const auto& language : languages) {
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(language);
    if (trimmed.empty() || !seen.insert(UnicodeText::canonicalKey(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string> ElevenLabsRealtimeQuery::normalizeKeyterms(const std::vector<std::string>& keyterms) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& term : keyterms) {
    if (out.size() >= maxKeyterms) break;
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(term);
    if (trimmed.empty()) continue;
    const std::string_view cut = UnicodeText::prefix(trimmed, maxKeytermLength);
    if (!seen.insert(UnicodeText::canonicalKey(cut)).second) continue;
    out.emplace_back(cut);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ElevenLabsRealtimeQuery::toQueryItems() const {
  const Fields& f = fields_;
  std::vector<std::pair<std::string, std::string>> items = {
      {"model_id", f.modelId}, {"audio_format", f.audioFormat}, {"commit_strategy", f.commitStrategy}};
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  if (f.languageCode) items.emplace_back("language_code", *f.languageCode);
  for (const auto& language : f.secondaryLanguages) items.emplace_back("secondary_languages", language);
  if (f.vadSilenceThresholdSecs) items.emplace_back("vad_silence_threshold_secs", decimal(*f.vadSilenceThresholdSecs));
  if (f.vadThreshold) items.emplace_back("vad_threshold", decimal(*f.vadThreshold));
  if (f.minSpeechDurationMs) items.emplace_back("min_speech_duration_ms", std::to_string(*f.minSpeechDurationMs));
  if (f.minSilenceDurationMs) items.emplace_back("min_silence_duration_ms", std::to_string(*f.minSilenceDurationMs));
  for (const auto& term : f.keyterms) items.emplace_back("keyterms", term);
  if (f.includeTimestamps) items.emplace_back("include_timestamps", "true");
  if (f.includeLanguageDetection) items.emplace_back("include_language_detection", "true");
  if (f.noVerbatim) items.emplace_back("no_verbatim", flag(*f.noVerbatim));
  if (f.filterBackgroundAudio) items.emplace_back("filter_background_audio", flag(*f.filterBackgroundAudio));
  if (f.enableLogging) items.emplace_back("enable_logging", flag(*f.enableLogging));
  return items;
}

std::optional<double> ElevenLabsRealtimeCodec::defaultVADSilenceThresholdSecs(std::string_view commitStrategy) {
  if (commitStrategy == "manual") return std::nullopt;
  return 1.5;
}

ElevenLabsRealtimeQuery ElevenLabsRealtimeCodec::makeDefaultRealtimeQuery(
    std::string modelId, std::string audioFormat, std::optional<std::string> languageCode,
    const std::vector<std::string>& secondaryLanguages, const std::vector<std::string>& keyterms,
    bool includeLanguageDetection, bool includeTimestamps, const std::optional<ElevenLabsAdvancedOptions>& options) {
  ElevenLabsRealtimeQuery::Fields f;
  const bool manual = options && options->commitStrategy == ElevenLabsCommitStrategy::manual;
  f.commitStrategy = manual ? "manual" : std::string(defaultCommitStrategy);
  if (!manual) {
    const ElevenLabsAdvancedOptions o = options.value_or(ElevenLabsAdvancedOptions{});
    f.vadSilenceThresholdSecs = o.vadSilenceThresholdSecs ? clamped(*o.vadSilenceThresholdSecs, 0.3, 3.0)
                                                          : defaultVADSilenceThresholdSecs(f.commitStrategy);
    f.vadThreshold = clamped(o.vadThreshold.value_or(0.4), 0.1, 0.9);
    if (o.minSpeechDurationMs) f.minSpeechDurationMs = clamped<int64_t>(*o.minSpeechDurationMs, 50, 2000);
    if (o.minSilenceDurationMs) f.minSilenceDurationMs = clamped<int64_t>(*o.minSilenceDurationMs, 50, 2000);
  }
  f.keyterms = keyterms;
  if (options && options->keyterms) f.keyterms.insert(f.keyterms.end(), options->keyterms->begin(), options->keyterms->end());
  f.secondaryLanguages = secondaryLanguages;
  f.includeTimestamps = options && options->includeTimestamps ? *options->includeTimestamps : includeTimestamps;
  f.includeLanguageDetection =
      options && options->includeLanguageDetection ? *options->includeLanguageDetection : includeLanguageDetection;
  if (options) {
    f.noVerbatim = options->noVerbatim;
    f.enableLogging = options->enableLogging;
    f.filterBackgroundAudio = options->filterBackgroundAudio;
  }
  f.modelId = std::move(modelId);
  f.audioFormat = std::move(audioFormat);
  f.languageCode = std::move(languageCode);
  return ElevenLabsRealtimeQuery(std::move(f));
}

std::string ElevenLabsRealtimeCodec::makeRealtimeURL(const ElevenLabsRealtimeQuery& query) {
  std::string url(realtimeEndpointURL);
  const auto items = query.toQueryItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += percentEncoded(items[i].first);
    url += '=';
    url += percentEncoded(items[i].second);
  }
  return url;
}

ElevenLabsRealtimeRequest ElevenLabsRealtimeCodec::makeRealtimeRequest(const std::string& apiKey,
                                                                       const ElevenLabsRealtimeQuery& query) {
  return {makeRealtimeURL(query), 60, {{std::string(apiKeyHeader), apiKey}}};
}

std::string ElevenLabsRealtimeCodec::encodeInputChunk(const ElevenLabsInputAudioChunk& chunk) {
  // Written in declared order, as the provider documents the message.
  nlohmann::ordered_json j{{"message_type", chunk.message_type},
                           {"audio_base_64", chunk.audio_base_64},
                           {"commit", chunk.commit},
                           {"sample_rate", chunk.sample_rate}};
  if (chunk.previous_text) j["previous_text"] = *chunk.previous_text;
  return j.dump();
}

std::optional<ElevenLabsRealtimeMessage> ElevenLabsRealtimeCodec::decodeMessage(std::string_view bytes) {
  try {
    return nlohmann::json::parse(bytes).get<ElevenLabsRealtimeMessage>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ElevenLabsParsedResult> ElevenLabsRealtimeCodec::parseResult(const ElevenLabsRealtimeMessage& message) {
  if (!message.message_type || !message.text || message.text->empty()) return std::nullopt;
  const bool committed = message.message_type->starts_with("committed_transcript");
  if (!committed && *message.message_type != "partial_transcript") return std::nullopt;
  return ElevenLabsParsedResult{*message.text, committed};
}

std::string ElevenLabsRealtimeCodec::startupFailureDescription(const ElevenLabsRealtimeMessage& m) {
  std::string out;
  const std::pair<const char*, const std::optional<std::string>*> parts[] = {
      {"message_type", &m.message_type}, {"code", &m.code}, {"reason", &m.reason}, {"error", &m.error}};
  for (const auto& [key, value] : parts) {
    if (!*value) continue;
    const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(**value);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += ", ";
    out += key;
    out += '=';
    out += trimmed;
  }
  return out.empty() ? "unknown" : out;
}

SharedError ElevenLabsRealtimeCodec::startupFailureError(const ElevenLabsRealtimeMessage& message) {
  const std::vector<std::string> values = startupValues(message);
  if (anyContains(values, {"quota", "insufficient_funds", "resource_exhausted"})) {
    return SharedError::asrEngineQuotaExceeded(std::string(kProvider));
  }
  if (anyEquals(values, "401") || anyContains(values, {"auth", "invalid_api_key"})) {
    return SharedError::asrEngineAuthFailed(std::string(kProvider), startupFailureDescription(message));
  }
  if (anyEquals(values, "429") || anyContains(values, {"rate_limited", "throttled", "queue_overflow"})) {
    return SharedError::asrEngineRateLimited(std::string(kProvider));
  }
  return SharedError::asrEngineUnavailable("ElevenLabs 验证失败: " + startupFailureDescription(message));
}

std::optional<std::string> ElevenLabsLanguagePolicy::resolveLanguageCode(const std::optional<std::string>& preferred,
                                                                         const std::vector<std::string>&) {
  if (!preferred) return std::nullopt;
  const std::string_view trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*preferred);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void to_json(nlohmann::json& j, const ElevenLabsInputAudioChunk& c) {
  j = nlohmann::json{{"message_type", c.message_type},
                     {"audio_base_64", c.audio_base_64},
                     {"commit", c.commit},
                     {"sample_rate", c.sample_rate}};
  putOptional(j, "previous_text", c.previous_text);
}

void from_json(const nlohmann::json& j, ElevenLabsInputAudioChunk& c) {
  c.message_type = requiredField<std::string>(j, "message_type");
  c.audio_base_64 = requiredField<std::string>(j, "audio_base_64");
  c.commit = requiredField<bool>(j, "commit");
  c.sample_rate = requiredField<int64_t>(j, "sample_rate");
  c.previous_text = optionalField<std::string>(j, "previous_text");
}

void to_json(nlohmann::json& j, const ElevenLabsRealtimeMessage& m) {
  j = nlohmann::json::object();
  putOptional(j, "message_type", m.message_type);
  putOptional(j, "text", m.text);
  putOptional(j, "error", m.error);
  putOptional(j, "code", m.code);
  putOptional(j, "reason", m.reason);
  putOptional(j, "language_code", m.language_code);
}

void from_json(const nlohmann::json& j, ElevenLabsRealtimeMessage& m) {
  m.message_type = optionalField<std::string>(j, "message_type");
  m.text = optionalField<std::string>(j, "text");
  m.error = optionalField<std::string>(j, "error");
  m.code = optionalField<std::string>(j, "code");
  m.reason = optionalField<std::string>(j, "reason");
  m.language_code = optionalField<std::string>(j, "language_code");
}

}  // namespace parlix
