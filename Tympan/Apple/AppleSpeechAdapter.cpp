// The platform recogniser as a unified engine.
#include "Tympan/Apple/AppleSpeechAdapter.h"

#include <chrono>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Shared/Text/UnicodeText.h"
#include "Tympan/Apple/PCMBufferConversion.h"
#include "Tympan/Apple/Retaining.h"
#include "Tympan/Apple/SessionLimit.h"

namespace parlix {

namespace {

std::string_view id8(const std::string& id) { return std::string_view(id).substr(0, 8); }

}  // namespace

std::shared_ptr<AppleSpeechAdapter> AppleSpeechAdapter::make(asio::any_io_executor executor, std::string locale,
                                                             int maxConcurrentSessions, SpeechRecognizerSource source,
                                                             double evictionIdleSeconds) {
  return std::shared_ptr<AppleSpeechAdapter>(new AppleSpeechAdapter(
      std::move(executor), std::move(locale), maxConcurrentSessions, std::move(source), evictionIdleSeconds));
}

AppleSpeechAdapter::AppleSpeechAdapter(asio::any_io_executor executor, std::string locale, int maxConcurrentSessions,
                                       SpeechRecognizerSource source, double evictionIdleSeconds)
    : queue_(std::move(executor), "com.tovan.parlix.asr.apple-speech-adapter"),
      defaultLocale_(std::move(locale)),
      maxConcurrentSessions_(maxConcurrentSessions),
      source_(std::move(source)),
      evictionIdleSeconds_(evictionIdleSeconds) {
  AppLogger::asr().info("🎙️ AppleSpeechAdapter initialized with locale: " + defaultLocale_);
}

size_t AppleSpeechAdapter::sessionCount() const {
  return queue_.sync([this] { return sessions_.size(); });
}

awaitable<bool> AppleSpeechAdapter::isAvailable() {
  auto recognizer = source_.makeRecognizer(defaultLocale_);
  co_return recognizer && recognizer->isAvailable() &&
      source_.authorizationStatus() == platform::SpeechAuthorizationStatus::authorized;
}

awaitable<void> AppleSpeechAdapter::startSession(std::string sessionId, RecognitionConfig config) {
  return onQueue(queue_, retaining(shared_from_this(), doStartSession(std::move(sessionId), std::move(config))));
}

awaitable<void> AppleSpeechAdapter::doStartSession(std::string sessionId, RecognitionConfig config) {
  if (sessions_.count(sessionId) != 0) throw SharedError::streamAlreadyExists(sessionId);
  if (static_cast<int>(sessions_.size()) >= maxConcurrentSessions_) {
    static constexpr SessionLimitTexts kTexts{"⚠️ AppleSpeechAdapter: Max sessions reached (", "🧹 Force cleaning: "};
    const std::function<void(const std::string&)> forget = [this](const std::string& id) { cleanupSession(id); };
    co_await makeRoomForSession(sessions_, maxConcurrentSessions_, evictionIdleSeconds_, kTexts, sessionId, forget);
    if (sessions_.count(sessionId) != 0) throw SharedError::streamAlreadyExists(sessionId);
  }
  if (source_.authorizationStatus() != platform::SpeechAuthorizationStatus::authorized) {
    throw SharedError::asrPermissionDenied("Speech recognition not authorized");
  }
  std::optional<AppleSpeechAdvancedOptions> options;
  if (config.asrAdvancedConfig) options = config.asrAdvancedConfig->appleSpeech;
  auto session = SpeechRecognitionSession::make(queue_.executor().get_inner_executor(), sessionId, config.language,
                                                std::move(options), source_);
  auto callback = [weak = weak_from_this(), queue = queue_](const AsrResult& result) {
    queue.post([weak, result] {
      if (auto adapter = weak.lock()) adapter->handleResult(result);
    });
  };
  try {
    co_await session->start(std::move(callback));
  } catch (...) {
    AppLogger::asr().error(fmt::format("❌ AppleSpeech session start failed: {}, locale: {}", id8(sessionId),
                                       config.language),
                           std::current_exception());
    throw;
  }
  sessions_[sessionId] = session;
  resultBuffers_[sessionId] = {};
  AppLogger::asr().info(fmt::format("✅ AppleSpeech session started: {}, locale: {}", id8(sessionId), config.language));
}

void AppleSpeechAdapter::handleResult(const AsrResult& result) {
  auto converted = SpeechRecognitionSession::recognitionResult(result);
  // A result of a session that is gone re-creates its buffer; the next start of that id
  // replaces it.
  resultBuffers_[result.streamId].push_back(converted);
  if (result.isPartial.value_or(false)) {
    AppLogger::asr().debug(fmt::format("💬 AppleSpeech partial result: '{}'", UnicodeText::prefix(result.text, 30)));
  } else {
    AppLogger::asr().notice(fmt::format("📍 AppleSpeech FINAL result: '{}', confidence: {:.2f}",
                                        UnicodeText::prefix(result.text, 50), result.confidence.value_or(0.0)));
  }
}

void AppleSpeechAdapter::cleanupSession(const std::string& sessionId) {
  sessions_.erase(sessionId);
  resultBuffers_.erase(sessionId);
  AppLogger::asr().debug(fmt::format("🧹 AppleSpeech session cleaned up: {}", id8(sessionId)));
}

awaitable<std::vector<RecognitionResult>> AppleSpeechAdapter::pushAudio(std::string sessionId,
                                                                       std::vector<uint8_t> data) {
  return onQueue(queue_, retaining(shared_from_this(), doPushAudio(std::move(sessionId), std::move(data))));
}

awaitable<std::vector<RecognitionResult>> AppleSpeechAdapter::doPushAudio(std::string sessionId,
                                                                         std::vector<uint8_t> data) {
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(sessionId);
  auto session = found->second;
  co_await session->appendAudio(makePCMBuffer(data, 16000, 1));
  auto results = std::exchange(resultBuffers_[sessionId], {});
  AppLogger::asr().debug(
      fmt::format("📤 AppleSpeech pushed {} bytes, returning {} results", data.size(), results.size()));
  co_return results;
}

awaitable<FinalizeResult> AppleSpeechAdapter::finalize(std::string sessionId, double timeoutSeconds) {
  return onQueue(queue_, retaining(shared_from_this(), doFinalize(std::move(sessionId), timeoutSeconds)));
}

awaitable<FinalizeResult> AppleSpeechAdapter::doFinalize(std::string sessionId, double timeoutSeconds) {
  const auto startedAt = std::chrono::steady_clock::now();
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(sessionId);
  auto session = found->second;
  AppLogger::asr().debug(fmt::format("🔚 Finalizing AppleSpeech session: {}, timeout: {}s", id8(sessionId), timeoutSeconds));
  co_await session->finish();
  const bool finalReceived = co_await session->awaitFinalOrTimeout(timeoutSeconds);
  if (finalReceived) {
    // Let result hops already queued here (the final's among them) land first.
    co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
  }
  std::vector<RecognitionResult> results;
  if (auto buffer = resultBuffers_.find(sessionId); buffer != resultBuffers_.end()) results = std::move(buffer->second);
  const double duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  // The session goes in every outcome; dropping it stops its recognition.
  if (auto current = sessions_.find(sessionId); current != sessions_.end() && current->second == session) {
    cleanupSession(sessionId);
  }

  if (finalReceived) {
    AppLogger::asr().notice(
        fmt::format("✅ AppleSpeech finalized complete: {} results, duration: {:.2f}s", results.size(), duration));
    co_return FinalizeResult::complete(std::move(results), EngineType::appleSpeech);
  }
  if (!results.empty()) {
    AppLogger::asr().warning(fmt::format("⚠️ AppleSpeech finalized partial: timeout after {:.2f}s, {} partial results",
                                         duration, results.size()));
    co_return FinalizeResult::partial(fmt::format("Timeout waiting for final result after {:.1f}s", duration),
                                      std::move(results), EngineType::appleSpeech);
  }
  const auto error =
      SharedError::asrRecognitionFailed(fmt::format("No results received within {:.1f}s", timeoutSeconds));
  AppLogger::asr().error("❌ AppleSpeech finalized failed: no results", error);
  co_return FinalizeResult::failed(std::make_exception_ptr(error), EngineType::appleSpeech);
}

awaitable<void> AppleSpeechAdapter::cancel(std::string sessionId) {
  return onQueue(queue_, retaining(shared_from_this(), doCancel(std::move(sessionId))));
}

awaitable<void> AppleSpeechAdapter::doCancel(std::string sessionId) {
  const auto found = sessions_.find(sessionId);
  if (found == sessions_.end()) {
    AppLogger::asr().warning(fmt::format("⚠️ Cancel called on non-existent session: {}", id8(sessionId)));
    co_return;
  }
  auto session = found->second;
  co_await session->cancel();
  if (auto current = sessions_.find(sessionId); current != sessions_.end() && current->second == session) {
    cleanupSession(sessionId);
  }
  AppLogger::asr().info(fmt::format("🚫 AppleSpeech session cancelled: {}", id8(sessionId)));
}

}  // namespace parlix
