// Makes a platform recogniser look like every other engine to the engine coordinator.
#include "Tympan/Apple/UnifiedEngineAdapter.h"

#include <fmt/format.h>

#include "Shared/ASR/SonioxAdvancedOptions.h"
#include "Shared/Foundation/AppLogger.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Apple/AppleSpeechAdapter.h"
#include "Tympan/Apple/Retaining.h"
#include "Tympan/Apple/SpeechAnalyzerAdapter.h"

namespace parlix {

namespace {

std::string_view id8(const std::string& id) { return std::string_view(id).substr(0, 8); }

std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = UnicodeText::trimmingWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string_view statusName(const FinalizeResult::Status& status) {
  switch (status.kind) {
    case FinalizeResult::Status::Kind::complete: return "complete";
    case FinalizeResult::Status::Kind::partial: return "partial";
    case FinalizeResult::Status::Kind::failed: return "failed";
  }
  return "unknown";
}

}  // namespace

std::shared_ptr<UnifiedEngineAdapter> UnifiedEngineAdapter::make(asio::any_io_executor executor,
                                                                 std::shared_ptr<UnifiedASREngine> engine,
                                                                 EngineType engineType, std::string defaultLanguage) {
  return std::shared_ptr<UnifiedEngineAdapter>(
      new UnifiedEngineAdapter(std::move(executor), std::move(engine), engineType, std::move(defaultLanguage)));
}

UnifiedEngineAdapter::UnifiedEngineAdapter(asio::any_io_executor executor, std::shared_ptr<UnifiedASREngine> engine,
                                           EngineType engineType, std::string defaultLanguage)
    : queue_(std::move(executor), "com.tovan.parlix.asr.unified-engine-adapter"),
      engine_(std::move(engine)),
      engineTypeValue_(engineType),
      defaultLanguage_(std::move(defaultLanguage)) {
  AppLogger::asr().debug(fmt::format("🔄 Created UnifiedEngineAdapter for {}", EngineTypes::displayName(engineType)));
}

awaitable<bool> UnifiedEngineAdapter::isAvailable() { return engine_->isAvailable(); }

std::string UnifiedEngineAdapter::resolvedLanguage(const std::string& streamId) const {
  if (const auto stream = streamConfigBySession_.find(streamId); stream != streamConfigBySession_.end()) {
    if (stream->second.languages) {
      for (const auto& language : *stream->second.languages) {
        if (auto trimmed = trimmedNonEmpty(language)) return *trimmed;
      }
    }
    if (auto trimmed = trimmedNonEmpty(stream->second.language)) return *trimmed;
  }
  if (const auto global = globalConfigBySession_.find(streamId); global != globalConfigBySession_.end()) {
    if (auto trimmed = trimmedNonEmpty(global->second.primaryLanguage)) return *trimmed;
  }
  return defaultLanguage_;
}

std::optional<ASRAdvancedConfig> UnifiedEngineAdapter::adjustedAdvancedConfig(const ASRAdvancedConfig& record,
                                                                              const std::string& language) const {
  auto adjusted = record;
  const auto derived = GlobalASRConfig::from(record, language, engineTypeValue_);
  switch (engineTypeValue_) {
    case EngineType::speechAnalyzer: {
      // The vocabulary of the session reaches the analyser as contextual strings.
      auto options = record.speechAnalyzer.value_or(SpeechAnalyzerAdvancedOptions{});
      auto terms = options.contextualStrings.value_or(std::vector<std::string>{});
      if (const auto context = record.engineContext(EngineType::speechAnalyzer)) {
        const auto lexical = context->lexicalTerms(EngineType::speechAnalyzer);
        terms.insert(terms.end(), lexical.begin(), lexical.end());
      }
      options.contextualStrings = SonioxAdvancedOptions::normalizeTerms(terms);
      adjusted.speechAnalyzer = std::move(options);
      break;
    }
    case EngineType::appleSpeech:
      adjusted.appleSpeech = derived.appleSpeechAdvanced;
      break;
    default:
      break;
  }
  return adjusted;
}

awaitable<void> UnifiedEngineAdapter::startSession(std::string streamId, int64_t sampleRate, int64_t channels) {
  return onQueue(queue_, retaining(shared_from_this(), doStartSession(std::move(streamId), sampleRate, channels)));
}

RecognitionConfig UnifiedEngineAdapter::recognitionConfig(const std::string& streamId, int64_t sampleRate,
                                                          int64_t channels) const {
  RecognitionConfig config;
  config.language = resolvedLanguage(streamId);
  config.sampleRate = sampleRate;
  config.channels = channels;
  if (const auto advanced = advancedConfigBySession_.find(streamId); advanced != advancedConfigBySession_.end()) {
    config.asrAdvancedConfig = adjustedAdvancedConfig(advanced->second, config.language);
  }
  return config;
}

awaitable<void> UnifiedEngineAdapter::doStartSession(std::string streamId, int64_t sampleRate, int64_t channels) {
  finalizedSessions_.erase(streamId);
  co_await engine_->startSession(streamId, recognitionConfig(streamId, sampleRate, channels));
  advancedConfigBySession_.erase(streamId);
  AppLogger::asr().debug(fmt::format("✅ Session started via bridge: {}", id8(streamId)));
}

awaitable<std::vector<RecognitionResult>> UnifiedEngineAdapter::processAudio(std::string streamId,
                                                                            std::vector<uint8_t> pcmData) {
  return engine_->pushAudio(std::move(streamId), std::move(pcmData));
}

awaitable<FinalizeResult> UnifiedEngineAdapter::finalizeSession(std::string sessionId, double timeoutSeconds) {
  auto body = [](std::shared_ptr<UnifiedEngineAdapter> self, std::string sessionId,
                 double timeoutSeconds) -> awaitable<FinalizeResult> {
    auto result = co_await self->engine_->finalize(sessionId, timeoutSeconds);
    self->finalizedSessions_.insert(sessionId);
    co_return result;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<void> UnifiedEngineAdapter::endSession(std::string streamId) {
  return onQueue(queue_, retaining(shared_from_this(), doEndSession(std::move(streamId))));
}

awaitable<void> UnifiedEngineAdapter::doEndSession(std::string streamId) {
  if (finalizedSessions_.count(streamId) != 0) {
    AppLogger::asr().debug(fmt::format("✅ Session cleanup skipped duplicate finalize: {}", id8(streamId)));
    clearSession(streamId);
    co_return;
  }
  std::exception_ptr failure;
  try {
    const auto result = co_await engine_->finalize(streamId, kEndSessionFinalizeTimeout);
    const auto best = result.bestResult();
    AppLogger::asr().debug(fmt::format("✅ Session ended via bridge: {}, status={}, results={}, text={}", id8(streamId),
                                       statusName(result.status), result.results.size(),
                                       best ? std::string(UnicodeText::prefix(best->text, 50)) : "nil"));
  } catch (...) {
    failure = std::current_exception();
  }
  clearSession(streamId);
  if (failure) std::rethrow_exception(failure);
}

awaitable<void> UnifiedEngineAdapter::cancelSession(std::string streamId) {
  auto body = [](std::shared_ptr<UnifiedEngineAdapter> self, std::string streamId) -> awaitable<void> {
    co_await self->engine_->cancel(streamId);
    self->clearSession(streamId);
    AppLogger::asr().debug(fmt::format("🚫 Session cancelled via bridge: {}", id8(streamId)));
  };
  return onQueue(queue_, body(shared_from_this(), std::move(streamId)));
}

namespace {

template <class Record>
void storeOrRemove(std::map<std::string, Record>& map, std::optional<Record> record, const std::string& streamId) {
  if (record) {
    map[streamId] = std::move(*record);
  } else {
    map.erase(streamId);
  }
}

}  // namespace

awaitable<void> UnifiedEngineAdapter::setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) {
  auto body = [](std::shared_ptr<UnifiedEngineAdapter> self, std::optional<EngineStreamConfig> config,
                 std::string streamId) -> awaitable<void> {
    storeOrRemove(self->streamConfigBySession_, std::move(config), streamId);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(config), std::move(streamId)));
}

awaitable<void> UnifiedEngineAdapter::setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) {
  auto body = [](std::shared_ptr<UnifiedEngineAdapter> self, std::optional<ASRAdvancedConfig> config,
                 std::string streamId) -> awaitable<void> {
    storeOrRemove(self->advancedConfigBySession_, std::move(config), streamId);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(config), std::move(streamId)));
}

awaitable<void> UnifiedEngineAdapter::setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) {
  auto body = [](std::shared_ptr<UnifiedEngineAdapter> self, std::optional<GlobalASRConfig> config,
                 std::string streamId) -> awaitable<void> {
    storeOrRemove(self->globalConfigBySession_, std::move(config), streamId);
    co_return;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(config), std::move(streamId)));
}

void UnifiedEngineAdapter::clearSession(const std::string& streamId) {
  advancedConfigBySession_.erase(streamId);
  streamConfigBySession_.erase(streamId);
  globalConfigBySession_.erase(streamId);
  finalizedSessions_.erase(streamId);
}

std::shared_ptr<UnifiedEngineAdapter> makeAppleSpeechEngine(asio::any_io_executor executor, const std::string& locale) {
  auto engine = AppleSpeechAdapter::make(executor, locale, 5);
  return UnifiedEngineAdapter::make(std::move(executor), std::move(engine), EngineType::appleSpeech, locale);
}

std::shared_ptr<UnifiedEngineAdapter> makeSpeechAnalyzerEngine(asio::any_io_executor executor,
                                                               const std::string& locale) {
  auto engine = SpeechAnalyzerAdapter::make(executor, 5);
  return UnifiedEngineAdapter::make(std::move(executor), std::move(engine), EngineType::speechAnalyzer, locale);
}

}  // namespace parlix
