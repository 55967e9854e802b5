// The deterministic test engine.
#include "Tympan/Testing/TestEngine.h"

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "Shared/Foundation/SharedError.h"

namespace parlix {

TestEngine::TestEngine(asio::any_io_executor executor, EngineType engineType, TestEngineBehavior behavior,
                       std::shared_ptr<TestEngineJournal> journal)
    : queue_(std::move(executor), "com.tovan.parlix.asr.test-engine." + std::string(EngineTypes::rawValue(engineType))),
      engineType_(engineType),
      behavior_(std::move(behavior)),
      journal_(std::move(journal)) {}

std::optional<std::string> TestEngine::wordFor(std::span<const uint8_t> pcm) {
  bool silent = true;
  uint32_t hash = 2166136261u;
  for (uint8_t byte : pcm) {
    silent = silent && byte == 0;
    hash = (hash ^ byte) * 16777619u;
  }
  if (silent) return std::nullopt;
  return fmt::format("w{:04x}", hash & 0xffffu);
}

std::string TestEngine::transcriptFor(const std::vector<std::vector<uint8_t>>& chunks) {
  std::string out;
  for (const auto& chunk : chunks) {
    if (auto word = wordFor(chunk)) out += (out.empty() ? "" : " ") + *word;
  }
  return out;
}

awaitable<void> TestEngine::sleepMs(int64_t milliseconds) {
  if (milliseconds <= 0) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, std::chrono::milliseconds(milliseconds));
  co_await timer.async_wait(use_awaitable);
}

RecognitionResult TestEngine::makeResult(const std::string& streamId, const Session& session, bool isFinal) const {
  RecognitionResult r;
  r.id = Uuid::random();
  r.streamId = streamId;
  for (const auto& word : session.words) r.text += (r.text.empty() ? "" : " ") + word;
  r.isFinal = isFinal;
  r.isUtteranceFinal = isFinal;
  r.engineType = engineType_;
  r.confidence = 0.9;
  r.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  r.audioStartTime = 0.0;
  r.audioEndTime = session.sampleRate > 0 ? static_cast<double>(session.samples) / static_cast<double>(session.sampleRate) : 0.0;
  return r;
}

awaitable<bool> TestEngine::isAvailable() { co_return behavior_.available; }

awaitable<void> TestEngine::startSession(std::string streamId, int64_t sampleRate, int64_t) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId, int64_t sampleRate) -> awaitable<void> {
    self->journal_->record(self->engineType_, "start", streamId);
    co_await self->sleepMs(self->behavior_.startDelayMs);
    if (self->behavior_.failStart) std::rethrow_exception(self->behavior_.failStart->make(self->engineType_));
    Session session;
    session.sampleRate = sampleRate;
    self->sessions_[streamId] = std::move(session);
  };
  co_await onQueue(queue_, body(shared_from_this(), std::move(streamId), sampleRate));
}

awaitable<std::vector<RecognitionResult>> TestEngine::processAudio(std::string streamId, std::vector<uint8_t> pcmData) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId,
                 std::vector<uint8_t> pcm) -> awaitable<std::vector<RecognitionResult>> {
    const auto word = wordFor(pcm);
    self->journal_->record(self->engineType_, "process", streamId, word.value_or(""));
    co_await self->sleepMs(self->behavior_.processDelayMs);
    auto it = self->sessions_.find(streamId);
    if (it == self->sessions_.end() || it->second.closed) throw SharedError::streamNotFound(streamId);
    Session& session = it->second;
    const int64_t index = session.chunks++;
    if (self->behavior_.failProcess && index >= self->behavior_.failProcessFromChunk) {
      std::rethrow_exception(self->behavior_.failProcess->make(self->engineType_));
    }
    session.samples += static_cast<int64_t>(pcm.size() / 2);
    if (!word || self->behavior_.silent) co_return std::vector<RecognitionResult>{};
    session.words.push_back(*word);
    co_return std::vector<RecognitionResult>{self->makeResult(streamId, session, false)};
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(streamId), std::move(pcmData)));
}

awaitable<void> TestEngine::endSession(std::string streamId) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId) -> awaitable<void> {
    self->journal_->record(self->engineType_, "end", streamId);
    if (auto it = self->sessions_.find(streamId); it != self->sessions_.end()) it->second.closed = true;
    co_return;
  };
  co_await onQueue(queue_, body(shared_from_this(), std::move(streamId)));
}

awaitable<void> TestEngine::cancelSession(std::string streamId) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId) -> awaitable<void> {
    self->journal_->record(self->engineType_, "cancel", streamId);
    if (self->behavior_.keepsSessionOnCancel) co_return;
    if (auto it = self->sessions_.find(streamId); it != self->sessions_.end()) it->second.closed = true;
    co_return;
  };
  co_await onQueue(queue_, body(shared_from_this(), std::move(streamId)));
}

awaitable<void> TestEngine::setStreamConfig(std::optional<EngineStreamConfig> config, std::string streamId) {
  // Only the key's length is kept: a journal is no place for a key.
  journal_->record(engineType_, "streamConfig", std::move(streamId),
                   config ? std::to_string(config->apiKey.size()) : std::string("none"));
  co_return;
}

awaitable<void> TestEngine::setAdvancedConfig(std::optional<ASRAdvancedConfig> config, std::string streamId) {
  journal_->record(engineType_, "advancedConfig", std::move(streamId), config ? "present" : "none");
  co_return;
}

awaitable<void> TestEngine::setGlobalConfig(std::optional<GlobalASRConfig> config, std::string streamId) {
  journal_->record(engineType_, "globalConfig", std::move(streamId), config ? config->primaryLanguage : "none");
  co_return;
}

awaitable<FinalizeResult> TestEngine::finalizeSession(std::string sessionId, double timeoutSeconds) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId, double timeout) -> awaitable<FinalizeResult> {
    self->journal_->record(self->engineType_, "finalize", streamId, fmt::format("{:.3f}", timeout));
    const auto limitMs = static_cast<int64_t>(timeout * 1000.0);
    const bool timesOut = self->behavior_.finalizeDelayMs > limitMs;
    co_await self->sleepMs(timesOut ? limitMs : self->behavior_.finalizeDelayMs);
    if (self->behavior_.failFinalize) std::rethrow_exception(self->behavior_.failFinalize->make(self->engineType_));
    const EngineType type = self->engineType_;
    auto it = self->sessions_.find(streamId);
    if (it == self->sessions_.end()) {
      co_return FinalizeResult::failed(std::make_exception_ptr(SharedError::streamNotFound(streamId)), type);
    }
    if (self->behavior_.finalizeFailedStatus) {
      co_return FinalizeResult::failed(self->behavior_.finalizeFailedStatus->make(type), type);
    }
    std::vector<RecognitionResult> results;
    if (!it->second.words.empty()) results.push_back(self->makeResult(streamId, it->second, true));
    it->second.closed = true;
    if (timesOut) co_return FinalizeResult::partial("timeout", std::move(results), type);
    if (self->behavior_.finalizePartialReason) {
      co_return FinalizeResult::partial(*self->behavior_.finalizePartialReason, std::move(results), type);
    }
    co_return FinalizeResult::complete(std::move(results), type);
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(sessionId), timeoutSeconds));
}

awaitable<void> TestEngine::sendFinalize(std::string sessionId) {
  journal_->record(engineType_, "sendFinalize", sessionId);
  if (behavior_.failSendFinalize) std::rethrow_exception(behavior_.failSendFinalize->make(engineType_));
  co_return;
}

awaitable<void> TestEngine::preloadRuntime() {
  journal_->record(engineType_, "preload", "");
  co_await sleepMs(behavior_.preloadDelayMs);
  if (behavior_.failPreload) std::rethrow_exception(behavior_.failPreload->make(engineType_));
}

awaitable<void> TestEngine::shutdownRuntime() {
  journal_->record(engineType_, "shutdown", "");
  co_return;
}

awaitable<std::optional<Uuid>> TestEngine::sessionIdentity(std::string sessionId) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId) -> awaitable<std::optional<Uuid>> {
    const auto it = self->sessions_.find(streamId);
    if (it == self->sessions_.end()) co_return std::nullopt;
    co_return it->second.identity;
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(sessionId)));
}

awaitable<bool> TestEngine::releaseSession(std::string sessionId, std::optional<Uuid> identity) {
  auto body = [](std::shared_ptr<TestEngine> self, std::string streamId, std::optional<Uuid> identity) -> awaitable<bool> {
    const auto it = self->sessions_.find(streamId);
    const std::optional<Uuid> held = it == self->sessions_.end() ? std::nullopt : std::optional(it->second.identity);
    if (held == identity) {
      if (it != self->sessions_.end()) {
        self->journal_->record(self->engineType_, "release", streamId);
        self->sessions_.erase(it);
      }
      co_return true;
    }
    co_return !held;
  };
  co_return co_await onQueue(queue_, body(shared_from_this(), std::move(sessionId), identity));
}

}  // namespace parlix
