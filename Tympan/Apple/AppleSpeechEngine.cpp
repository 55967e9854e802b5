// The speech service's single-engine path on the platform recogniser.
#include "Tympan/Apple/AppleSpeechEngine.h"

#include <chrono>

#include <fmt/format.h>

#include "Shared/Foundation/AppLogger.h"
#include "Shared/Foundation/SharedError.h"
#include "Tympan/Apple/PCMBufferConversion.h"
#include "Tympan/Apple/Retaining.h"
#include "Tympan/Apple/SessionLimit.h"

namespace parlix {

std::shared_ptr<AppleSpeechEngine> AppleSpeechEngine::make(asio::any_io_executor executor, std::string defaultLocale,
                                                           int maxConcurrentSessions, SpeechRecognizerSource source,
                                                           double evictionIdleSeconds) {
  return std::shared_ptr<AppleSpeechEngine>(new AppleSpeechEngine(
      std::move(executor), std::move(defaultLocale), maxConcurrentSessions, std::move(source), evictionIdleSeconds));
}

AppleSpeechEngine::AppleSpeechEngine(asio::any_io_executor executor, std::string defaultLocale,
                                     int maxConcurrentSessions, SpeechRecognizerSource source,
                                     double evictionIdleSeconds)
    : queue_(std::move(executor), "com.tovan.parlix.asr.apple-speech-engine"),
      defaultLocale_(std::move(defaultLocale)),
      maxConcurrentSessions_(maxConcurrentSessions),
      source_(std::move(source)),
      evictionIdleSeconds_(evictionIdleSeconds) {
  AppLogger::asr().info("AppleSpeechEngine initialized with locale: " + defaultLocale_);
}

size_t AppleSpeechEngine::sessionCount() const {
  return queue_.sync([this] { return sessions_.size(); });
}

awaitable<void> AppleSpeechEngine::startSession(std::string streamId, std::string locale,
                                                std::optional<AppleSpeechAdvancedOptions> advancedOptions) {
  return onQueue(queue_, retaining(shared_from_this(), doStartSession(std::move(streamId), std::move(locale),
                                                                      std::move(advancedOptions))));
}

awaitable<void> AppleSpeechEngine::doStartSession(std::string streamId, std::string locale,
                                                  std::optional<AppleSpeechAdvancedOptions> advancedOptions) {
  if (sessions_.count(streamId) != 0) throw SharedError::streamAlreadyExists(streamId);
  if (static_cast<int>(sessions_.size()) >= maxConcurrentSessions_) {
    static constexpr SessionLimitTexts kTexts{"⚠️ AppleSpeech: Max concurrent sessions reached (",
                                              "🧹 Force cleaning stale session: "};
    const std::function<void(const std::string&)> forget = [this](const std::string& id) { cleanupSession(id); };
    co_await makeRoomForSession(sessions_, maxConcurrentSessions_, evictionIdleSeconds_, kTexts, streamId, forget);
    if (sessions_.count(streamId) != 0) throw SharedError::streamAlreadyExists(streamId);
  }
  if (source_.authorizationStatus() != platform::SpeechAuthorizationStatus::authorized) {
    throw SharedError::asrPermissionDenied("Speech recognition not authorized");
  }
  auto session =
      SpeechRecognitionSession::make(queue_.executor().get_inner_executor(), streamId, locale, advancedOptions, source_);
  sessions_[streamId] = session;
  resultBuffer_[streamId] = {};

  auto callback = [weak = weak_from_this(), queue = queue_](const AsrResult& result) {
    queue.post([weak, result] {
      if (auto engine = weak.lock()) engine->bufferResult(result);
    });
  };
  co_await session->start(std::move(callback));
  AppLogger::asr().info("AppleSpeechEngine session started: " + streamId);
}

void AppleSpeechEngine::bufferResult(const AsrResult& result) {
  // A result of a stream that is gone re-creates its buffer; the next start of that id
  // or a clean-up empties it.
  resultBuffer_[result.streamId].push_back(result);
  AppLogger::asr().debug(fmt::format("Result buffered for {}: partial={}", result.streamId, result.isPartial.value_or(false)));
}

RecognitionResult AppleSpeechEngine::makeRecognitionResult(const AsrResult& result) const {
  return SpeechRecognitionSession::recognitionResult(result);
}

std::vector<RecognitionResult> AppleSpeechEngine::takeBuffered(const std::string& streamId) {
  std::vector<RecognitionResult> out;
  const auto found = resultBuffer_.find(streamId);
  if (found == resultBuffer_.end()) return out;
  for (const auto& result : found->second) out.push_back(makeRecognitionResult(result));
  found->second.clear();
  return out;
}

void AppleSpeechEngine::cleanupSession(const std::string& streamId) {
  sessions_.erase(streamId);
  resultBuffer_.erase(streamId);
  AppLogger::asr().debug("Session cleaned up: " + streamId);
}

awaitable<std::vector<RecognitionResult>> AppleSpeechEngine::processAudio(
    std::string streamId, std::vector<uint8_t> pcmData, std::string locale,
    std::optional<AppleSpeechAdvancedOptions> advancedOptions) {
  return onQueue(queue_, retaining(shared_from_this(), doProcessAudio(std::move(streamId), std::move(pcmData),
                                                                      std::move(locale), std::move(advancedOptions))));
}

awaitable<std::vector<RecognitionResult>> AppleSpeechEngine::doProcessAudio(
    std::string streamId, std::vector<uint8_t> pcmData, std::string locale,
    std::optional<AppleSpeechAdvancedOptions> advancedOptions) {
  if (sessions_.count(streamId) == 0) {
    co_await doStartSession(streamId, std::move(locale), std::move(advancedOptions));
  }
  const auto found = sessions_.find(streamId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(streamId);
  auto session = found->second;
  auto buffer = makePCMBuffer(pcmData, 16000, 1);
  co_await session->appendAudio(std::move(buffer));
  auto results = takeBuffered(streamId);
  AppLogger::asr().debug(
      fmt::format("AppleSpeechEngine processed {} bytes, returning {} results", pcmData.size(), results.size()));
  co_return results;
}

awaitable<std::vector<RecognitionResult>> AppleSpeechEngine::finalizeSession(std::string streamId) {
  auto body = [](std::shared_ptr<AppleSpeechEngine> self, std::string streamId)
      -> awaitable<std::vector<RecognitionResult>> {
    const auto found = self->sessions_.find(streamId);
    if (found == self->sessions_.end()) co_return std::vector<RecognitionResult>{};
    auto session = found->second;
    co_await session->finish();
    asio::steady_timer grace(co_await asio::this_coro::executor, kFinalizeGrace);
    try {
      co_await grace.async_wait(use_awaitable);
    } catch (const boost::system::system_error&) {
      // An interrupted grace only shortens the wait.
    }
    auto results = self->takeBuffered(streamId);
    self->cleanupSession(streamId);
    AppLogger::asr().info(fmt::format("AppleSpeechEngine session finalized with {} results: {}", results.size(), streamId));
    co_return results;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(streamId)));
}

awaitable<std::vector<RecognitionResult>> AppleSpeechEngine::finalizeAndDrain(std::string streamId) {
  return onQueue(queue_, retaining(shared_from_this(), doFinalizeAndDrain(std::move(streamId))));
}

awaitable<std::vector<RecognitionResult>> AppleSpeechEngine::doFinalizeAndDrain(std::string streamId) {
  const auto found = sessions_.find(streamId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(streamId);
  auto session = found->second;
  co_await session->finish();
  asio::steady_timer grace(co_await asio::this_coro::executor, kDrainGrace);
  co_await grace.async_wait(use_awaitable);  // a cancelled caller leaves the session registered
  auto results = takeBuffered(streamId);
  if (sessions_.count(streamId) != 0 && sessions_[streamId] == session) cleanupSession(streamId);
  AppLogger::asr().info(
      fmt::format("AppleSpeechEngine session finalized with {} buffered results: {}", results.size(), streamId));
  co_return results;
}

awaitable<void> AppleSpeechEngine::cancelSession(std::string streamId) {
  return onQueue(queue_, retaining(shared_from_this(), doCancelSession(std::move(streamId))));
}

awaitable<void> AppleSpeechEngine::doCancelSession(std::string streamId) {
  const auto found = sessions_.find(streamId);
  if (found == sessions_.end()) throw SharedError::streamNotFound(streamId);
  auto session = found->second;
  co_await session->cancel();
  if (sessions_.count(streamId) != 0 && sessions_[streamId] == session) cleanupSession(streamId);
  AppLogger::asr().info("AppleSpeechEngine session cancelled: " + streamId);
}

awaitable<void> AppleSpeechEngine::cleanupStaleSessions(double seconds) {
  auto body = [](std::shared_ptr<AppleSpeechEngine> self, double seconds) -> awaitable<void> {
    const auto snapshot = self->sessions_;
    std::vector<std::string> stale;
    for (const auto& [streamId, session] : snapshot) {
      if (co_await session->isStale(seconds)) stale.push_back(streamId);
    }
    for (const auto& streamId : stale) {
      AppLogger::asr().warning("Cleaning up stale AppleSpeech session: " + streamId);
      try {
        co_await self->doCancelSession(streamId);
      } catch (const std::exception&) {
        // Gone meanwhile: nothing left to clean.
      }
    }
  };
  return onQueue(queue_, body(shared_from_this(), seconds));
}

awaitable<std::vector<AsrResult>> AppleSpeechEngine::recognize(std::string streamId, std::vector<uint8_t> pcmData,
                                                              bool isLast, std::string locale,
                                                              std::optional<AppleSpeechAdvancedOptions> advancedOptions) {
  auto body = [](std::shared_ptr<AppleSpeechEngine> self, std::string streamId, std::vector<uint8_t> pcmData,
                 bool isLast, std::string locale,
                 std::optional<AppleSpeechAdvancedOptions> advancedOptions) -> awaitable<std::vector<AsrResult>> {
    std::vector<RecognitionResult> collected;
    if (!pcmData.empty()) {
      collected = co_await self->doProcessAudio(streamId, std::move(pcmData), std::move(locale), std::move(advancedOptions));
    }
    if (isLast) {
      auto rest = co_await self->doFinalizeAndDrain(streamId);
      collected.insert(collected.end(), rest.begin(), rest.end());
    }
    std::vector<AsrResult> out;
    out.reserve(collected.size());
    for (const auto& result : collected) out.push_back(result.toAsrResult());
    co_return out;
  };
  return onQueue(queue_, body(shared_from_this(), std::move(streamId), std::move(pcmData), isLast, std::move(locale),
                              std::move(advancedOptions)));
}

}  // namespace parlix
